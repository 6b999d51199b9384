/*
 * Moves defect results between the analysis and the SQLite catalogue. A pass first reads
 * candidates, then writes each measured clip back through a savepoint that wraps the delete, the
 * inserts and the version mark. Rows and files carry the same version constant, and the reader
 * filters on it, so rows of another version stay invisible.
 */
#include "defo/store.h"

#include "db/savepoint.h"
#include "makine/coverage.h"
#include "runtime/try.h"

namespace corvak::defo {

// These texts are what the reader compares against, so a change here must be made in defect_ranges
// too.
const char* defect_kind_text(defo::analiz::DefectKind kind) {
  return kind == defo::analiz::DefectKind::Bulanik ? "bulanik" : "sarsinti";
}

DefectCandidate read_defect_candidate(const db::Statement& row) {
  return DefectCandidate{row.column_int64(0), row.column_text(1), row.column_int64(2)};
}

db::SqlResult<std::vector<DefectCandidate>> defect_candidates(
    db::Connection& db, const std::vector<std::string>& unreachable_roots,
    const std::vector<std::int64_t>& unreachable_ids) {
  auto where = makine::defect_candidates_query(unreachable_roots, unreachable_ids);
  if (!where) return std::unexpected(db::SqliteError::generic(where.error()));
  // A clip without captured_at is ordered by its mtime, and the id settles ties. The limit is ?3
  // because the version and the longest clip length are bound ahead of it.
  auto stmt = db.prepare("SELECT f.id, f.path, f.duration_ms FROM files f\nWHERE " + *where +
                         "\nORDER BY COALESCE(f.captured_at, f.mtime) ASC, f.id ASC\nLIMIT ?3");
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(
      stmt->bind_all(makine::kDefectVersion, makine::kDefectLongestClipMs, kDefectClipsPerPass));
  std::vector<DefectCandidate> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    rows.push_back(read_defect_candidate(*stmt));
  }
  return rows;
}

namespace {
db::SqlResult<void> replace_rows(db::Connection& db, std::int64_t file_id,
                                 const std::vector<defo::analiz::DefectRange>& ranges) {
  // Deleting first means a repeated analysis does not pile up rows. An early return from here on
  // leaves the work half done, so the caller must hold a savepoint.
  if (auto d = db.execute("DELETE FROM defolar WHERE file_id = ?1", file_id); !d) return d;
  for (const auto& r : ranges)
    if (auto i = db.execute("INSERT INTO defolar (file_id, bas_ms, son_ms, tur, guc, surum) VALUES "
                            "(?1, ?2, ?3, ?4, ?5, ?6)",
                            file_id, r.bas_ms, r.son_ms, defect_kind_text(r.tur), r.guc,
                            makine::kDefectVersion);
        !i)
      return i;
  return db.execute("UPDATE files SET defo_surumu = ?2 WHERE id = ?1", file_id,
                    makine::kDefectVersion);
}
}  // namespace

db::SqlResult<void> store_defects(db::Connection& db, std::int64_t file_id,
                                  const std::vector<defo::analiz::DefectRange>& ranges) {
  if (auto open = db::open_savepoint(db); !open) return open;
  // The write's own error is returned, not the outcome of the rollback.
  if (auto written = replace_rows(db, file_id, ranges); !written) {
    db::rollback_savepoint(db);
    return written;
  }
  return db::release_savepoint(db);
}

db::SqlResult<std::vector<defo::analiz::DefectRange>> defect_ranges(db::Connection& db,
                                                                    std::int64_t file_id) {
  auto stmt = db.prepare(
      "SELECT bas_ms, son_ms, tur, guc FROM defolar WHERE file_id = ?1 AND surum = ?2 ORDER BY "
      "bas_ms, son_ms");
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind_all(file_id, makine::kDefectVersion));
  std::vector<defo::analiz::DefectRange> out;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    const std::string kind = stmt->column_text(2);
    // An unknown kind is skipped; without this check the conditional below would turn it into
    // Sarsinti.
    if (kind != "bulanik" && kind != "sarsinti") continue;
    out.push_back({stmt->column_int64(0), stmt->column_int64(1), stmt->column_double(3),
                   kind == "bulanik" ? defo::analiz::DefectKind::Bulanik
                                     : defo::analiz::DefectKind::Sarsinti});
  }
  return out;
}

}  // namespace corvak::defo
