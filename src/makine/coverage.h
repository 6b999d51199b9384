#pragma once
// How far the library is analysed: the coverage counts (clips with
// transcripts, screen text and frame vectors of the current model), the
// capability report of the search channels, and the candidate conditions the
// analysis status counts with. Functions taking a connection expect the
// caller to hold the catalogue lock, or a read connection beside it
// (app/read_beside.h); none of them waits on a model lock, so
// the parts installed are read before that lock is taken (`read_installed_parts`).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/file_rows.h"
#include "db/sqlite.h"
#include "makine/channel_state.h"

namespace corvak::makine {

// The clause that holds while a clip can still get a preview; `prefix` is
// empty or a table alias with its dot ("f.").
std::string preview_condition(std::string_view prefix);

// The first column of the first row of a statement without parameters.
db::SqlResult<std::int64_t> query_single_count(db::Connection& db, std::string_view sql);
// Live clips that can still get a preview (`preview_condition`).
db::SqlResult<std::uint64_t> eligible_file_count(db::Connection& db);
// Live clips with moments of the kind.
db::SqlResult<std::uint64_t> files_with_moments(db::Connection& db, std::string_view kind);
// Live clips with embeddings of the model.
db::SqlResult<std::uint64_t> files_with_embeddings(db::Connection& db, std::string_view model_id);

// The connection's total changes less those the search facet counter made in
// its temporary tables (`discount_catalogue_changes`).
std::uint64_t catalogue_change_count(db::Connection& db);
void discount_catalogue_changes(db::Connection& db, std::uint64_t changes);

struct LibraryCoverageCounts {
  std::uint64_t transcript_files = 0, eligible_files = 0, ocr_files = 0, visual_files = 0;
  bool operator==(const LibraryCoverageCounts&) const = default;
};
// What kept counts know the catalogue's state by: the live connection and
// the changes made through it, read while its lock is held.
struct CatalogueMark {
  const db::Connection* live = nullptr;
  std::uint64_t changes = 0;
};
CatalogueMark catalogue_mark(db::Connection& live);

// Every count afresh, without the kept ones (a count that failed is 0).
LibraryCoverageCounts count_library_coverage(db::Connection& db, std::string_view model_id);
// Recounts only when the catalogue moved; `fast` reuses a count under 2 s old.
LibraryCoverageCounts library_coverage(db::Connection& db, bool fast);
// The same, counted on a read connection (app::read_beside_lock) whose
// snapshot began when `mark` was read of the live one.
LibraryCoverageCounts library_coverage(db::Connection& read, bool fast, const CatalogueMark& mark);

// What is installed, read without any catalogue lock held (the model checks
// wait for the model locks a download holds).
struct InstalledParts {
  std::optional<std::filesystem::path> whisper_program;
  bool ocr_program = false;
  bool embedder_program = false;
  bool speech_model = false;
  bool visual_model = false;
  bool vad_model = false;
};
InstalledParts read_installed_parts();
// whisper-cli, else whisper-cpp, among the helper programs.
std::optional<std::filesystem::path> find_whisper_program();

struct ChannelCapability {
  std::uint64_t analyzed = 0, total = 0;
  bool enabled = false, available = false, searchable = false;
};
struct CapabilityReport {
  ChannelCapability core_text, speech, ocr, visual;
};
CapabilityReport installed_capabilities(db::Connection& db, const LibraryCoverageCounts& coverage,
                                        const InstalledParts& parts);

// The machine snapshot's library block ("kutuphane"): per channel what the
// library offers, what waits, what is done and what is skipped. Kept 3 s for
// one catalogue generation.
LibraryCoverage library_block(db::Connection& db, std::uint64_t generation);
// (waiting, blocked) among the candidates; the set-aside ones go into
// `unreachable` when the channel is switched on.
std::pair<std::uint64_t, std::uint64_t> split_channel_backlog(
    db::Connection& db, std::set<std::int64_t>& unreachable, std::string_view channel, bool on,
    const std::vector<std::int64_t>& candidates);
std::uint64_t count_given_up_clips(db::Connection& db, std::string_view channel);
// Tests only.
void reset_library_block_cache();

// The channel's state word is "calisiyor" or "aciliyor".
bool channel_is_active(std::string_view channel);
bool channel_state_known(std::string_view channel);

// The catalogue's source rows through the process-wide answer of
// platform/volumes.h (kept for 2000 ms).
std::vector<std::string> unreachable_volume_roots(const std::vector<db::SourceRow>& sources);

// The defect worker's candidate condition over `files` (alias f); binds ?1 the
// defect version text and ?2 the longest clip in ms.
std::expected<std::string, std::string> defect_candidates_query(
    const std::vector<std::string>& unreachable_roots, const std::vector<std::int64_t>& ids);
inline constexpr std::string_view kDefectVersion = "2";
inline constexpr std::int64_t kDefectLongestClipMs = 1'800'000;

// Live clips with a measured level and previewable media without a current
// sound trace (id, path), oldest capture first.
db::SqlResult<std::vector<std::pair<std::int64_t, std::string>>> sound_trace_candidates(
    db::Connection& db);
inline constexpr std::int64_t kSoundTraceVersion = 4;

}  // namespace corvak::makine
