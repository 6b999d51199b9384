#pragma once
// Small read-only views of the catalogue for the browsing screens: capture
// days, short clips of an import, the newest id, copies of one clip best
// first, and the library totals. All take the locked catalogue connection.
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "runtime/json_fields.h"
#include "search/facets.h"

namespace corvak::katalog {

// One sidebar group; date groups never carry `an` or `yuva`.
using GroupRow = search::FilterChip;

// Capture days of the live clips, newest first, as groups with id 0.
db::SqlResult<std::vector<GroupRow>> date_groups(db::Connection& db);

// Live clips shorter than 2000 ms whose id is above `after_id`.
db::SqlResult<std::int64_t> short_clip_count(db::Connection& db, std::int64_t after_id);

// The highest file id, removed files included; 0 for an empty catalogue.
db::SqlResult<std::int64_t> last_file_id(db::Connection& db);

// The live files holding the same media as the clip, best copy first (off a
// card 4, in a collection or exported 2, kept or maybe 1; ties by lower id).
// Empty unless there are at least two.
db::SqlResult<std::vector<std::int64_t>> duplicate_group(db::Connection& db, std::int64_t id);

struct LibraryTotals {
  std::int64_t count = 0, total_size = 0, total_duration_ms = 0, thumbs = 0, acilamayan = 0,
               klasorlenen = 0, teslim = 0, kararsiz = 0, reddedilen = 0, sirada = 0, noted = 0,
               tagged = 0;
  bool operator==(const LibraryTotals&) const = default;
};
CORVAK_JSON_WRITER(LibraryTotals, count, total_size, total_duration_ms, thumbs, acilamayan,
                   klasorlenen, teslim, kararsiz, reddedilen, sirada, noted, tagged)

// Over live files, three statements under the caller's one hold of the lock.
// A failure of any of them is the answer: the five buckets must add up to
// `count`, so no part is answered alone.
db::SqlResult<LibraryTotals> library_totals(db::Connection& db);

}  // namespace corvak::katalog
