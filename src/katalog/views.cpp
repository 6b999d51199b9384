/*
 * Answers the browsing screens with SELECT statements alone, so nothing here changes the
 * catalogue. Lists and counts are stepped row by row, and a failed step drops what was gathered
 * rather than pass on a partial answer. Copies are ranked inside SQL by a score built as text, and
 * the totals fill one struct from three statements, with the last bucket worked out from the other
 * numbers.
 */
#include "katalog/views.h"

#include <string>

#include "katalog/scopes.h"
#include "runtime/try.h"
#include "search/capture_days.h"

namespace corvak::katalog {

db::SqlResult<std::vector<GroupRow>> date_groups(db::Connection& db) {
  auto days = search::count_clips_per_day(db);
  if (!days) return std::unexpected(std::move(days).error());
  std::vector<GroupRow> out;
  out.reserve(days->size());
  for (auto& day : *days)
    out.push_back(GroupRow{.id = 0, .name = std::move(day.name), .label = "", .count = day.count});
  return out;
}

// The SQL picks the short clips and the loop compares ids: with after_id 40, short clips 38, 41
// and 57 give 2. A clip without a duration is left out.
db::SqlResult<std::int64_t> short_clip_count(db::Connection& db, std::int64_t after_id) {
  auto stmt = db.prepare(
      "SELECT id FROM files WHERE deleted_at IS NULL AND duration_ms IS NOT NULL AND duration_ms < "
      "2000 ORDER BY duration_ms");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  std::int64_t count = 0;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) break;
    if (stmt->column_int64(0) > after_id) ++count;
  }
  return count;
}

db::SqlResult<std::int64_t> last_file_id(db::Connection& db) {
  return db.query_int64("SELECT COALESCE(MAX(id), 0) FROM files");
}

namespace {

// The text names the outer files table, so the query using it must read files without an alias.
// Being off a card outweighs the other points together: an exported 'maybe' clip on a card scores
// 2 + 1 = 3, a plain one elsewhere 4.
std::string copy_score_sql() {
  // The decision row with the highest id counts; a clip without one reads as '' and earns no
  // point.
  const std::string state =
      "COALESCE((SELECT d.value FROM decisions d WHERE d.file_id = files.id AND d.kind = 'state' "
      "ORDER BY d.id DESC LIMIT 1), '')";
  // The folder is compared with its slash: for yol /m/A the first 5 characters must be /m/A/, so
  // /m/A/x matches and /m/AB/x does not.
  return "((CASE WHEN EXISTS (SELECT 1 FROM birimler bk WHERE bk.tur = 'kart' AND "
         "substr(files.path, 1, length(bk.yol) + 1) = bk.yol || '/') THEN 0 ELSE 4 END) + (CASE "
         "WHEN EXISTS (SELECT 1 FROM collection_items cp WHERE cp.file_id = files.id) OR EXISTS "
         "(SELECT 1 FROM export_items ep WHERE ep.file_id = files.id) THEN 2 ELSE 0 END) + (CASE "
         "WHEN " +
         state + " IN ('keep', 'maybe') THEN 1 ELSE 0 END))";
}

}  // namespace

db::SqlResult<std::vector<std::int64_t>> duplicate_group(db::Connection& db, std::int64_t id) {
  auto content = db.query_optional_text(
      "SELECT content_id FROM files WHERE id = ?1 AND deleted_at IS NULL", id);
  if (!content || !*content) return std::vector<std::int64_t>{};
  auto stmt =
      db.prepare("SELECT id FROM files WHERE deleted_at IS NULL AND content_id = ?1 ORDER BY " +
                 copy_score_sql() + "  DESC, id ASC LIMIT ?2");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  // A negative LIMIT means no limit in SQLite, so the whole group comes back.
  CORVAK_TRY(stmt->bind_all(**content, std::int64_t{-1}));
  std::vector<std::int64_t> ids;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) break;
    ids.push_back(stmt->column_int64(0));
  }
  // The clip matches its own content_id, so a single id means there is no copy.
  if (ids.size() < 2) ids.clear();
  return ids;
}

namespace {

// Runs a one-row query and hands each column to the targets in order.
db::SqlResult<void> read_counts(db::Connection& db, const std::string& sql,
                                std::initializer_list<std::int64_t*> targets) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row).error());
  if (!*row) return {};
  int column = 0;
  // Targets must stand in the order of the SELECT's columns; a NULL column is stored as 0.
  for (std::int64_t* target : targets) *target = stmt->column_optional_int64(column++).value_or(0);
  return {};
}

}  // namespace

db::SqlResult<LibraryTotals> library_totals(db::Connection& db) {
  LibraryTotals t;
  auto first = read_counts(
      db,
      "SELECT COUNT(*), COALESCE(SUM(size), 0), COALESCE(SUM(duration_ms), 0), COUNT(thumb_path), "
      "COALESCE(SUM(CASE WHEN yetenek_onizleme = 0 THEN 1 ELSE 0 END), 0) FROM files WHERE "
      "deleted_at IS NULL",
      {&t.count, &t.total_size, &t.total_duration_ms, &t.thumbs, &t.acilamayan});
  if (!first) return std::unexpected(std::move(first).error());

  // All or nothing: a count read while another failed would no longer add up.
  auto second =
      read_counts(db,
                  "SELECT (SELECT COUNT(*) FROM files WHERE deleted_at IS NULL AND note IS "
                  "NOT NULL AND TRIM(note) <> ''), (SELECT COUNT(DISTINCT ft.file_id) FROM "
                  "file_tags ft JOIN files f ON f.id = ft.file_id WHERE f.deleted_at IS NULL)",
                  {&t.noted, &t.tagged});
  if (!second) return std::unexpected(std::move(second).error());

  // A clip is counted under the first that fits: rejected, maybe, in a folder, exported. Without
  // COALESCE(karar, '') the NOT IN test would be NULL for clips with no decision, and SUM would
  // pass over them.
  const std::string sql =
      "WITH son AS (SELECT f.id AS fid, " + std::string(current_state_sql) + " AS karar, (" +
      std::string(foldered_sql) + ") AS klasorde, " + std::string(exported_sql) +
      " AS teslim FROM files f WHERE f.deleted_at IS NULL) SELECT COALESCE(SUM(karar = "
      "'reject'), 0), COALESCE(SUM(karar = 'maybe'), 0), COALESCE(SUM(klasorde AND "
      "COALESCE(karar, '') NOT IN ('reject', 'maybe')), 0), COALESCE(SUM(teslim AND NOT klasorde "
      "AND COALESCE(karar, '') NOT IN ('reject', 'maybe')), 0) FROM son";
  auto third = read_counts(db, sql, {&t.reddedilen, &t.kararsiz, &t.klasorlenen, &t.teslim});
  if (!third) return std::unexpected(std::move(third).error());
  // The rest: 10 clips with 2 rejected, 1 maybe, 3 in folders and 1 exported leave 3.
  t.sirada = t.count - t.reddedilen - t.kararsiz - t.klasorlenen - t.teslim;
  return t;
}

}  // namespace corvak::katalog
