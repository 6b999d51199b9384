#pragma once
// The user's ranges inside a clip (scenes): rows of `clips` that are not the
// whole-file row. Every change leaves one 'scene' undo row whose snapshots are
// the undo log's range records. Every function takes a connection the caller
// holds; none of them ever touches the whole-file row.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "katalog/undo_log.h"

namespace corvak::link {

using katalog::AralikKaydi;

// One range as the listing answers it.
struct ClipRange {
  std::int64_t id = 0;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::optional<std::string> title;
  std::optional<std::string> note;
  bool operator==(const ClipRange&) const = default;
};
nlohmann::ordered_json to_json(const ClipRange& range);

// Reversed ends are swapped; the pair is kept inside 0..duration, or only
// above 0 when the duration is unknown.
std::pair<std::int64_t, std::int64_t> clamp_range(std::int64_t a, std::int64_t b,
                                                  std::optional<std::int64_t> duration_ms);

// A NULL end reads as the start; no such range is the no-row error.
db::SqlResult<AralikKaydi> read_clip_range(db::Connection& db, std::int64_t id);
std::string clip_range_json(const AralikKaydi& record);

// Ordered by start, then id; title and note as stored.
db::SqlResult<std::vector<ClipRange>> clip_ranges(db::Connection& db, std::int64_t file_id);
// The same for the companion bridge, with title and note trimmed and a blank
// one read as absent.
db::SqlResult<std::vector<ClipRange>> read_clip_ranges_of_file(db::Connection& db,
                                                               std::int64_t file_id);

// One 'scene' row in a group of its own.
db::SqlResult<void> write_scene_undo_record(db::Connection& db, std::int64_t file_id,
                                            const std::optional<AralikKaydi>& before,
                                            const std::optional<AralikKaydi>& after,
                                            std::int64_t now);

db::SqlResult<std::int64_t> insert_clip_range_with_undo(db::Connection& db, std::int64_t file_id,
                                                        std::int64_t start_ms, std::int64_t end_ms,
                                                        std::int64_t now);
// Refreshes the file's search rows after the delete; a failing refresh is dropped.
db::SqlResult<void> remove_clip_range_with_undo(db::Connection& db, std::int64_t id,
                                                std::int64_t now);

// The companion's range with its text; the undo row of the insert carries
// the text too. A failure after the insert leaves the range in place.
std::expected<std::int64_t, std::string> write_clip_range_text(
    db::Connection& db, std::int64_t file_id, std::int64_t start_ms, std::int64_t end_ms,
    const std::optional<std::string>& title, const std::optional<std::string>& note,
    std::int64_t now);

// The no-row error unless the range exists and belongs to the file.
db::SqlResult<void> range_belongs_to_file(db::Connection& db, std::int64_t id,
                                          std::int64_t file_id);
db::SqlResult<std::pair<std::int64_t, std::int64_t>> clamp_range_to_duration(db::Connection& db,
                                                                             std::int64_t id,
                                                                             std::int64_t start_ms,
                                                                             std::int64_t end_ms);
db::SqlResult<void> move_clip_range(db::Connection& db, std::int64_t id, std::int64_t start_ms,
                                    std::int64_t end_ms);

// The page's edits. Nothing is written (no undo row either) when the range
// already holds the clamped times, or the trimmed title and note.
db::SqlResult<void> update_clip_range(db::Connection& db, std::int64_t id, std::int64_t file_id,
                                      std::int64_t start_ms, std::int64_t end_ms, std::int64_t now);
db::SqlResult<void> update_clip_range_details(db::Connection& db, std::int64_t id,
                                              std::int64_t file_id, std::string_view title,
                                              std::string_view note, std::int64_t now);
db::SqlResult<void> delete_clip_range(db::Connection& db, std::int64_t id, std::int64_t file_id,
                                      std::int64_t now);

}  // namespace corvak::link
