/*
 * Finds the files whose atlas still needs a face measure, counts the progress and stores the
 * results. The listing and the pending count share one WHERE text, so they agree on what is due.
 * Storing checks the file against the candidate as it was listed, so a measure taken from an
 * outdated atlas is not recorded.
 */
#include "yuz/face_store.h"

#include "makine/bookkeeping.h"
#include "makine/failures.h"
#include "runtime/try.h"

namespace corvak::yuz {

// The text needs the files table under the alias `f` and the face version bound at ?1. A measure
// of another version does not count as done, so raising kFaceVersion makes those files due again.
// NULL sizes or counts fail the comparisons and keep a file out.
std::expected<std::string, std::string> face_candidates_where(
    const std::vector<std::int64_t>& left_out) {
  auto failures = makine::failure_limit_clause("yuz", "f");
  if (!failures) return failures;
  return "f.deleted_at IS NULL AND f.atlas_path IS NOT NULL\n"
         "AND f.atlas_hucre_w > 0 AND f.atlas_hucre_h > 0 AND f.atlas_sutun BETWEEN 1 AND 4\n"
         "AND f.atlas_hucre_sayisi BETWEEN 1 AND 16\n"
         "AND NOT EXISTS (SELECT 1 FROM yuz_olcumleri y WHERE y.file_id = f.id AND y.surum = ?1)\n"
         "AND " +
         *failures + " " + makine::exclusion_clause({}, left_out);
}

// Reads by position, so the order must match the SELECT list in face_candidates.
FaceCandidate read_face_candidate(const db::Statement& row) {
  return FaceCandidate{row.column_int64(0), row.column_text(1),  row.column_int64(2),
                       row.column_int64(3), row.column_int64(4), row.column_int64(5),
                       row.column_int64(6), row.column_int64(7)};
}

namespace {
// Any SQL passed here must use ?1 for the face version.
db::SqlResult<db::Statement> prepared(db::Connection& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return stmt;
  CORVAK_TRY(stmt->bind(1, kFaceVersion));
  return stmt;
}

db::SqliteError clause_error(const std::string& text) { return db::SqliteError::generic(text); }
}  // namespace

// Oldest first by capture time, or by modification time where that is NULL, with the id settling
// ties. Stored files drop out of the condition, so the next call goes on with the rest.
db::SqlResult<std::vector<FaceCandidate>> face_candidates(
    db::Connection& db, const std::vector<std::int64_t>& left_out) {
  auto where = face_candidates_where(left_out);
  if (!where) return std::unexpected(clause_error(where.error()));
  auto stmt =
      prepared(db,
               "SELECT f.id, f.atlas_path, f.atlas_hucre_w, f.atlas_hucre_h, f.atlas_sutun, "
               "f.atlas_hucre_sayisi, f.size, f.mtime\nFROM files f WHERE " +
                   *where + "\nORDER BY COALESCE(f.captured_at, f.mtime) ASC, f.id ASC LIMIT " +
                   std::to_string(kFacesPerPass));
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<FaceCandidate> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    rows.push_back(read_face_candidate(*stmt));
  }
  return rows;
}

// Returns done and total: 30 pending and 70 measured give {70, 100}. Unmeasured files that the
// shared condition filters out are in neither number.
db::SqlResult<std::pair<std::uint64_t, std::uint64_t>> count_face_progress(
    db::Connection& db, const std::vector<std::int64_t>& left_out) {
  auto where = face_candidates_where(left_out);
  if (!where) return std::unexpected(clause_error(where.error()));
  std::uint64_t counts[2] = {0, 0};
  const std::string statements[2] = {"SELECT COUNT(*) FROM files f WHERE " + *where,
                                     "SELECT COUNT(*) FROM yuz_olcumleri y JOIN files f ON f.id = "
                                     "y.file_id WHERE f.deleted_at IS NULL "
                                     "AND y.surum = ?1"};
  for (int i = 0; i < 2; ++i) {
    auto stmt = prepared(db, statements[i]);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (*row)
      counts[i] = static_cast<std::uint64_t>(std::max<std::int64_t>(stmt->column_int64(0), 0));
  }
  const auto [pending, done] = counts;
  return std::pair{done, done + pending};
}

db::SqlResult<bool> store_face_measure(db::Connection& db, const FaceCandidate& c, const Olcum& m) {
  // The SELECT yields a row only while the file is undeleted and its atlas, size and mtime equal
  // the candidate's. The conflict branch overwrites a measure of an earlier version, since a file
  // has one row.
  auto stmt = db.prepare(
      "INSERT INTO yuz_olcumleri (file_id, max_faces, max_face_ratio, surum)\n"
      "SELECT id, ?2, ?3, ?4 FROM files WHERE id = ?1 AND deleted_at IS NULL\n"
      "AND atlas_path = ?5 AND atlas_hucre_w = ?6 AND atlas_hucre_h = ?7\n"
      "AND atlas_sutun = ?8 AND atlas_hucre_sayisi = ?9 AND size = ?10 AND mtime = ?11\n"
      "ON CONFLICT(file_id) DO UPDATE SET max_faces = excluded.max_faces,\n"
      "max_face_ratio = excluded.max_face_ratio, surum = excluded.surum");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all(c.id, static_cast<std::int64_t>(m.max_faces), m.max_face_ratio,
                              kFaceVersion, c.atlas_path, c.atlas_hucre_w, c.atlas_hucre_h,
                              c.atlas_sutun, c.atlas_hucre_sayisi, c.size, c.mtime);
      !b)
    return std::unexpected(b.error());
  CORVAK_TRY(stmt->run());
  // One row for an insert or an update; false means the file changed or went away since it was
  // listed, and nothing was written.
  return db.changes() == 1;
}

// Having no entry for this file and channel is not an error, and entries of other channels stay.
db::SqlResult<void> clear_channel_failure(db::Connection& db, std::int64_t file_id,
                                          std::string_view channel) {
  return db.execute("DELETE FROM cozum_hatasi WHERE file_id = ?1 AND kanal = ?2", file_id, channel);
}

}  // namespace corvak::yuz
