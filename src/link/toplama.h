#pragma once
// The clips of a selection read once from the catalogue for the project
// writers and the data-kind report: each clip's newest exported copy, its
// facts, decisions, folders, tags, ranges, markers, defects and transcript.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "link/klip.h"

namespace corvak::link {

using CopyCheck = std::function<bool(const std::string& path)>;

inline constexpr std::string_view kDefectMarkersKey = "plugin.link.defo_isaretleri";

// A clip's newest exported copy, with the clip's file and recorded size.
struct RecordedCopy {
  std::int64_t file_id = 0;
  std::string source;
  std::int64_t size = 0;
  std::string copy;
};
// The live clips of the ids that have a copy. The copies are looked at by
// the caller, after the lock is released: they lie on cards and shares.
db::SqlResult<std::vector<RecordedCopy>> recorded_copies(db::Connection& db,
                                                         const std::vector<std::int64_t>& ids);

// The caller holds the catalogue lock for the whole call; `accept_copy` is
// asked under it, so it must not look at the disk.
db::SqlResult<LinkSelection> gather_link_clips(db::Connection& db,
                                               const std::vector<std::int64_t>& ids,
                                               std::string_view name, const CopyCheck& accept_copy);
// Clips whose copy fails the check move to `skipped` (kept sorted, no repeats).
void drop_clips_without_file(LinkSelection& selection, const CopyCheck& check);
// Whether the path's metadata can be read (links followed).
bool copy_file_exists(const std::string& path);

db::SqlResult<std::vector<LinkSentence>> transcript_segments(db::Connection& db,
                                                             std::int64_t file_id,
                                                             std::int64_t duration_ms);
db::SqlResult<std::vector<LinkDefect>> defect_ranges(db::Connection& db, std::int64_t file_id);

// What each project format keeps of the clips' data, with the clip counts.
nlohmann::ordered_json link_report(const LinkSelection& selection);

}  // namespace corvak::link
