/*
 * Reads the clips still open to repeat grouping with a single query, as a list sorted by id.
 */
#include "tekrar/hashed_clips.h"

#include <string>

#include "db/each_row.h"

namespace corvak::tekrar {

db::SqlResult<std::vector<HashedClip>> undecided_hashed_clips(db::Connection& db) {
  // Only the newest state row counts, so a clip whose latest value is empty is undecided again.
  auto stmt = db.prepare(
      "SELECT f.id, f.dhash, f.sharpness FROM files f WHERE f.deleted_at IS NULL AND f.dhash IS "
      "NOT NULL AND COALESCE((SELECT d.value FROM decisions d WHERE d.file_id = f.id AND d.kind = "
      "'state' ORDER BY d.id DESC LIMIT 1), '') = '' ORDER BY f.id");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<HashedClip> out;
  auto read = db::each_row(*stmt, [&](db::Statement& r) {
    // SQLite integers are signed; the cast keeps the bits, so a stored -1 becomes 64 set bits.
    out.push_back({r.column_int64(0), static_cast<std::uint64_t>(r.column_int64(1)),
                   r.column_optional_double(2)});
  });
  if (!read) return std::unexpected(read.error());
  return out;
}

}  // namespace corvak::tekrar
