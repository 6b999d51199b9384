#pragma once
// Repeat and retake groups: undecided clips that show the same shot twice or
// more, each group led by its sharpest member. Evidence is the picture's
// difference hash, and with visual search on, the clip's mean frame vector
// together with its capture time.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/sqlite.h"
#include "tekrar/hashed_clips.h"

namespace corvak::tekrar {

using RepeatCandidate = HashedClip;

struct RepeatGroup {
  std::vector<std::int64_t> members;  // the seed first
  std::int64_t seed = 0;
  bool operator==(const RepeatGroup&) const = default;
};

inline constexpr unsigned kRepeatHashLimit = 6;
inline constexpr float kRepeatSimilarity = 0.95f;
inline constexpr std::int64_t kRepeatWindowSeconds = 900;

struct VisualEntry {
  std::vector<float> vector;  // unit length
  std::optional<std::int64_t> captured_at;
};
struct VisualContext {
  unsigned limit = kRepeatHashLimit;
  std::unordered_map<std::int64_t, VisualEntry> entries;
};

// Seeds in rank order (sharper first, then lower id, no sharpness last);
// every later untaken candidate is tested against the seed only, so grouping
// is not transitive. Groups of one are dropped. The pair test is a template
// argument so that the compiler sees it inside the loop over all pairs:
// `cluster_repeats<dhash_within>(candidates, kRepeatHashLimit)`.
template <auto PairTest, typename Context>
std::vector<RepeatGroup> cluster_repeats(const std::vector<RepeatCandidate>& candidates,
                                         const Context& context);

inline bool dhash_within(const unsigned& limit, const RepeatCandidate& seed,
                         const RepeatCandidate& other) {
  return dhash_is_near(limit, seed.dhash, other.dhash);
}
bool repeat_pair_test(const VisualContext& context, const RepeatCandidate& seed,
                      const RepeatCandidate& other);

// Live clips' capture times; unreadable rows are left out.
db::SqlResult<std::map<std::int64_t, std::int64_t>> load_capture_times(db::Connection& db);

// The members that are in the id set, in their order.
std::vector<std::int64_t> repeat_cluster_helper(const std::vector<std::int64_t>& members,
                                                const std::set<std::int64_t>& ids);

// The first column of every row as text; a statement declaring parameters
// fails before reading. The statement is finalised in every case.
db::SqlResult<std::vector<std::string>> read_repeat_rows(db::Statement statement);

// Mean frame vectors per clip: the visual analysis's table (visual.h), or
// the source a test installed; none means the hash grouping is used.
using MeanVectorTable = std::unordered_map<std::int64_t, std::vector<float>>;
using MeanVectorSource = std::function<std::shared_ptr<const MeanVectorTable>(db::Connection& db)>;
void set_clip_mean_vectors(MeanVectorSource source);
std::shared_ptr<const MeanVectorTable> clip_mean_vectors(db::Connection& db);

// Whether the visual evidence may be used: the "visual" plugin on, the helper
// program found and the model installed. Read on the locked connection.
using VisualGate = std::function<bool(db::Connection& db)>;
bool visual_evidence_available(db::Connection& db);

// The whole grouping for the command; `with_locked` runs its argument under
// the catalogue lock, `open_extra` opens a second connection for the vectors.
struct RepeatSources {
  std::function<std::expected<void, std::string>(
      const std::function<std::expected<void, std::string>(db::Connection&)>&)>
      with_locked;
  std::function<std::expected<db::Connection, std::string>()> open_extra;
  VisualGate visual_gate = visual_evidence_available;
};
std::expected<std::vector<RepeatGroup>, std::string> repeat_groups(const RepeatSources& sources);

}  // namespace corvak::tekrar

#include "tekrar/repeats_cluster.inl"
