/*
 * Stores which clips are right answers for a query and reads those marks back as lists, groups and
 * counts. A mark is one row per query text and clip. Readers that share kLiveJoin leave out clips
 * with deleted_at set, while truth_clip_ids and count_truth_queries read the marks alone and keep
 * them. The grouping readers build their groups in one pass and depend on the sort order of their
 * SQL.
 */
#include "sinav/gercek.h"

#include "db/each_row.h"
#include "dil_kaydi/unicode.h"
#include "runtime/try.h"

namespace corvak::sinav {
namespace {

// Begins with a space and already holds a WHERE, so callers put their columns in front and go on
// with AND or ORDER BY.
constexpr std::string_view kLiveJoin =
    " FROM arama_gercegi g JOIN files f ON f.id = g.file_id WHERE f.deleted_at IS NULL";

}  // namespace

db::SqlResult<void> mark_truth(db::Connection& db, std::string_view sorgu, std::int64_t clip_id,
                               bool dogru, const std::optional<std::string>& istek,
                               std::int64_t created_at) {
  // Removing a mark that does not exist is no error; istek and created_at play no part here.
  if (!dogru)
    return db.execute("DELETE FROM arama_gercegi WHERE sorgu = ?1 AND file_id = ?2", sorgu,
                      clip_id);
  // Only istek is updated on a conflict. A mark made at 100 with a record and made again at 200
  // without one keeps both 100 and its record.
  return db.execute(
      "INSERT INTO arama_gercegi (sorgu, file_id, created_at, istek) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(sorgu, file_id) DO UPDATE SET istek = COALESCE(excluded.istek, istek)",
      sorgu, clip_id, created_at, istek);
}

db::SqlResult<std::vector<std::int64_t>> truth_clip_ids(db::Connection& db,
                                                        std::string_view query) {
  auto stmt = db.prepare("SELECT file_id FROM arama_gercegi WHERE sorgu = ?1");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  // Trimmed here, unlike in mark_truth, which takes its text as already trimmed.
  CORVAK_TRY(stmt->bind(1, dil_kaydi::unicode::trim_white(query)));
  return db::first_column_int64s(*stmt);
}

db::SqlResult<std::vector<TruthEntry>> read_truth_list(db::Connection& db) {
  auto stmt = db.prepare("SELECT g.sorgu, g.file_id" + std::string(kLiveJoin) +
                         " ORDER BY g.sorgu, g.created_at");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  std::vector<TruthEntry> entries;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(std::move(more).error());
    if (!*more) return entries;
    std::string sorgu = stmt->column_text(0);
    // Compares with the last entry only, which is enough because rows come sorted by query: (a,1),
    // (a,2), (b,3) give a with 1 and 2, then b with 3.
    if (entries.empty() || entries.back().sorgu != sorgu) entries.push_back({std::move(sorgu), {}});
    entries.back().klipler.push_back(stmt->column_int64(1));
  }
}

db::SqlResult<std::vector<RecordedTruth>> read_recorded_truths(db::Connection& db) {
  auto stmt = db.prepare("SELECT g.sorgu, g.istek, g.file_id" + std::string(kLiveJoin) +
                         " AND g.istek IS NOT NULL ORDER BY g.sorgu, g.istek, g.created_at");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  std::vector<RecordedTruth> groups;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(std::move(more).error());
    if (!*more) return groups;
    std::string sorgu = stmt->column_text(0);
    std::string istek = stmt->column_text(1);
    // A new group starts when either text changes, so one query marked under two records gives two
    // neighbouring groups. The ORDER BY must keep both columns in front of created_at, or groups
    // would split.
    if (groups.empty() || groups.back().sorgu != sorgu || groups.back().istek != istek)
      groups.push_back({std::move(sorgu), std::move(istek), {}});
    groups.back().klipler.push_back(stmt->column_int64(2));
  }
}

// A query whose marked clips are all deleted counts here but not in count_live_truth_queries.
db::SqlResult<std::int64_t> count_truth_queries(db::Connection& db) {
  return db.query_int64("SELECT COUNT(DISTINCT sorgu) FROM arama_gercegi");
}

db::SqlResult<std::int64_t> count_live_truth_queries(db::Connection& db) {
  return db.query_int64("SELECT COUNT(DISTINCT g.sorgu)" + std::string(kLiveJoin));
}

// One mark without a record is enough, so a query that also has recorded marks counts here and
// appears in read_recorded_truths as well.
db::SqlResult<std::int64_t> count_legacy_truth_queries(db::Connection& db) {
  return db.query_int64("SELECT COUNT(DISTINCT g.sorgu)" + std::string(kLiveJoin) +
                        " AND g.istek IS NULL");
}

}  // namespace corvak::sinav
