#pragma once
// What a plugin run reads about its clips: the clip query (transcript and
// screen text only when the plugin needs them), the chosen clips in the
// user's order with issues for those that are gone, each clip's sharpness
// rank within the run and, for plugins that look at pictures, its visually
// nearest clips of the run. Only reads.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "plugin/calistirma/request.h"
#include "sense/frame_vector_cache.h"

namespace corvak::plugin {

using RunClip = plugin::calistirma::PluginClipRow;

// One problem shown with a run's answer.
struct RunIssue {
  std::int64_t clip = 0;
  std::string name;
  std::string message;
  bool operator==(const RunIssue&) const = default;
};

// Every live clip (no ids) or the live clips among the ids, newest shot
// first; an empty id list reads nothing.
db::SqlResult<std::vector<RunClip>> load_run_clips(
    db::Connection& db, const std::optional<std::vector<std::int64_t>>& ids, bool with_transcript,
    bool with_text);

struct OrderedClips {
  std::vector<RunClip> clips;
  std::vector<std::int64_t> missing;
};
// The clips in the order of the ids; ids without a clip are missing.
OrderedClips order_clips_by_ids(std::vector<RunClip> clips, const std::vector<std::int64_t>& ids);

// Title, else file name, of each id that has a row (removed files too).
db::SqlResult<std::map<std::int64_t, std::string>> read_clip_names(
    db::Connection& db, const std::vector<std::int64_t>& ids);
std::vector<RunIssue> missing_clip_issues(const std::vector<std::int64_t>& missing,
                                          const std::map<std::int64_t, std::string>& names);

// Position among the clips that have a sharpness, smallest first, over their count.
std::map<std::int64_t, double> sharpness_ranks(const std::vector<RunClip>& clips);

// Per clip with a vector, the 12 most similar other clips of the run.
std::map<std::int64_t, std::vector<plugin::calistirma::SimilarClip>> visual_neighbours(
    std::span<const sense::FrameVectorEntry> vectors, const std::vector<std::int64_t>& clip_ids);

}  // namespace corvak::plugin
