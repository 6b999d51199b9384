/*
 * Chooses which group of eylemler rows to undo, hands it to undo_group, and summarises live groups
 * for display. A row is live while undone_at is NULL and live_undo_condition holds for it; the
 * newest group is the highest grup that has such a row. The table is the only state the calls
 * share, so each call reads it afresh. When undo_group fails, its error goes to the log and
 * close_undo_group marks the group's live rows, which lets the next search reach the group below.
 */
#include "katalog/undo_commands.h"

#include <sqlite3.h>

#include <algorithm>

#include "katalog/statements.h"
#include "runtime/error_text.h"
#include "runtime/log.h"

namespace corvak::katalog {
namespace {

// With kFailedSkipped the group has been closed and won't be offered again; with kChangedLater
// nothing was written and the group stays open.
constexpr std::string_view kFailedSkipped = "error.backend.undo_failed_skipped";
constexpr std::string_view kChangedLater = "error.backend.undo_step_changed_later";

// Needs a grouped query whose eylemler alias is e. Values 'x','x' give 'x'; 'x' and NULL count as
// two values and give NULL. If every sonraki is NULL, the distinct count is 1 but MIN is NULL, so
// the outer COALESCE turns it into an empty string.
constexpr std::string_view kCommonValue =
    "CASE WHEN COUNT(DISTINCT COALESCE(e.sonraki, '')) = 1 THEN COALESCE(MIN(e.sonraki), '') END";

// The kind comes from the live row with the lowest id, and only rows of that kind are counted: ids
// 20, 21, 22 of kinds a, b, a in group 7 give 7, a, 2. GROUP BY matters when nothing is live: the
// query then yields no row, where a bare aggregate would yield one with a count of 0.
std::string peek_sql() {
  const std::string live = live_undo_condition("eylemler.");
  return "WITH son_grup AS (SELECT MAX(grup) AS g FROM eylemler WHERE undone_at IS NULL AND " +
         live +
         "), birincil AS (SELECT tur FROM eylemler WHERE grup = (SELECT g FROM son_grup) AND "
         "undone_at IS NULL AND " +
         live + " ORDER BY id LIMIT 1) SELECT (SELECT g FROM son_grup), e.tur, COUNT(*), " +
         std::string(kCommonValue) +
         " FROM eylemler e WHERE e.grup = (SELECT g FROM son_grup) AND e.undone_at IS NULL AND "
         "e.tur = (SELECT tur FROM birincil) AND " +
         live_undo_condition("e.") + " GROUP BY e.tur";
}

// LIMIT and OFFSET apply to distinct groups before their rows are joined, so a page counts groups
// however many rows each has. The live condition is repeated for each alias so that the page, the
// kind and the count agree on which rows exist.
std::string history_sql() {
  return "WITH gruplar AS (SELECT DISTINCT grup FROM eylemler WHERE undone_at IS NULL AND " +
         live_undo_condition("eylemler.") +
         " ORDER BY grup DESC LIMIT ?1 OFFSET ?2), birincil AS (SELECT g.grup, (SELECT e.tur FROM "
         "eylemler e WHERE e.grup = g.grup AND e.undone_at IS NULL AND " +
         live_undo_condition("e.") +
         " ORDER BY e.id LIMIT 1) AS tur FROM gruplar g) SELECT e.grup, e.tur, COUNT(*), " +
         std::string(kCommonValue) +
         " FROM eylemler e JOIN birincil b ON b.grup = e.grup AND b.tur = e.tur WHERE e.undone_at "
         "IS NULL AND " +
         live_undo_condition("e.") + " GROUP BY e.grup, e.tur ORDER BY e.grup DESC";
}

// The closing after a failed undo: the command's error, or the closing's own.
template <typename T>
std::expected<T, std::string> closed_after_failure(db::Connection& db, std::int64_t grup,
                                                   std::int64_t now) {
  // The answer is an error on every path. Whether any row was closed isn't looked at; only a
  // failed UPDATE replaces the usual message.
  auto closed = close_undo_group(db, grup, now);
  if (!closed) return std::unexpected(closed.error().message);
  return std::unexpected(error_key_message(kFailedSkipped));
}

}  // namespace

nlohmann::ordered_json to_json(const UndoToResult& r) {
  nlohmann::ordered_json j;
  j["adim"] = r.adim;
  j["ids"] = r.ids;
  j["atlanan"] = r.atlanan;
  j["basarisiz"] = r.basarisiz;
  j["copte"] = r.copte;
  return j;
}

db::SqlResult<std::optional<std::int64_t>> newest_live_undo_group(db::Connection& db) {
  // MAX over no rows still returns one row holding NULL, so "nothing live" normally reaches the
  // caller through the optional column read.
  auto read = db.prepare("SELECT MAX(grup) FROM eylemler WHERE undone_at IS NULL AND " +
                         live_undo_condition("eylemler."));
  if (!read) return std::unexpected(read.error());
  auto row = read->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::int64_t>{};
  return read->column_optional_int64(0);
}

db::SqlResult<bool> close_undo_group(db::Connection& db, std::int64_t grup, std::int64_t now) {
  // Uses the same condition as newest_live_undo_group, so a group closed here can't be picked
  // there again. Rows outside the condition keep their NULL undone_at.
  auto closed = db.execute(
      "UPDATE eylemler SET undone_at = ?2 WHERE grup = ?1 AND undone_at IS "
      "NULL AND " +
          live_undo_condition("eylemler."),
      grup, now);
  if (!closed) return std::unexpected(closed.error());
  return db.changes() > 0;
}

db::SqlResult<UndoGroupSummary> read_undo_history_row(const db::Statement& row) {
  // SQLite converts mismatched columns silently, a NULL count to 0 for example, so the types are
  // checked before reading. Column 3 may be NULL because kCommonValue gives that when values
  // differ.
  if (row.column_type(0) != SQLITE_INTEGER || row.column_type(1) != SQLITE_TEXT ||
      row.column_type(2) != SQLITE_INTEGER ||
      (row.column_type(3) != SQLITE_TEXT && row.column_type(3) != SQLITE_NULL)) {
    return std::unexpected(db::SqliteError::generic("undo history row of unexpected types"));
  }
  return UndoGroupSummary{row.column_int64(0), row.column_text(1), row.column_int64(2),
                          row.column_optional_text(3)};
}

db::SqlResult<bool> undo_group_superseded(db::Connection& db, std::int64_t grup) {
  // A shared koleksiyon_id means the same item only within one family. Id 5 under
  // 'collection_delete_member' is family k and doesn't match id 5 under 'kutucuk_sil', which is
  // family l.
  constexpr std::string_view kFamily =
      "CASE WHEN {}.tur LIKE 'collection%' THEN 'k' WHEN {}.tur IN ('cekim_listesi_sil', "
      "'kutucuk_sil') THEN 'l' ELSE {}.tur END";
  auto family = [&](const std::string& p) {
    std::string out(kFamily);
    // Fills all three placeholders with the alias. The alias must not contain "{}" itself, or the
    // loop would never end.
    for (std::size_t at; (at = out.find("{}")) != std::string::npos;) out.replace(at, 2, p);
    return out;
  };
  // A shared clip counts whatever the two kinds are, while a shared koleksiyon_id also needs equal
  // families. A group without open rows answers false.
  auto found = db.query_int64(
      "SELECT EXISTS(SELECT 1 FROM eylemler e JOIN eylemler s ON s.grup > e.grup AND s.undone_at "
      "IS NULL WHERE e.grup = ?1 AND e.undone_at IS NULL AND ((e.file_id IS NOT NULL AND "
      "s.file_id = e.file_id) OR (e.koleksiyon_id IS NOT NULL AND s.koleksiyon_id = "
      "e.koleksiyon_id AND " +
          family("e") + " = " + family("s") + ")))",
      grup);
  if (!found) return std::unexpected(found.error());
  return *found != 0;
}

std::optional<UndoGroupSummary> undo_peek(db::Connection& db) {
  auto read = db.prepare(peek_sql());
  if (!read) return std::nullopt;
  auto row = read->step();
  if (!row || !*row) return std::nullopt;
  auto summary = read_undo_history_row(*read);
  if (!summary) return std::nullopt;
  return *summary;
}

std::expected<std::optional<UndoResult>, std::string> undo_last(db::Connection& db,
                                                                std::int64_t now) {
  auto newest = newest_live_undo_group(db);
  if (!newest) return std::unexpected(newest.error().message);
  if (!*newest) return std::optional<UndoResult>{};
  auto undone = undo_group(db, **newest, now);
  if (undone) return undone;
  // Logged before closing because the caller receives only the general message; the underlying
  // error text survives nowhere else.
  write_log_line(kLogError, "geri alma düştü, adım " + std::to_string(**newest) +
                                " atlanıyor: " + undone.error());
  return closed_after_failure<std::optional<UndoResult>>(db, **newest, now);
}

std::expected<std::vector<UndoGroupSummary>, std::string> undo_history(db::Connection& db,
                                                                       std::int64_t limit,
                                                                       std::int64_t offset) {
  auto read = db.prepare(history_sql());
  if (!read) return std::unexpected(read.error().message);
  // A limit of 0 becomes 1 and 1000 becomes 200. A negative LIMIT would mean no limit to SQLite,
  // so the lower bound matters too.
  if (auto bound = read->bind_all(std::clamp<std::int64_t>(limit, 1, 200),
                                  std::max<std::int64_t>(offset, 0));
      !bound) {
    return std::unexpected(bound.error().message);
  }
  std::vector<UndoGroupSummary> out;
  for (;;) {
    auto row = read->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) return out;
    auto summary = read_undo_history_row(*read);
    if (!summary) return std::unexpected(summary.error().message);
    out.push_back(std::move(*summary));
  }
}

std::expected<UndoToResult, std::string> undo_to(db::Connection& db, std::int64_t grup,
                                                 std::int64_t now) {
  UndoToResult out;
  for (;;) {
    auto newest = newest_live_undo_group(db);
    if (!newest) return std::unexpected(newest.error().message);
    // With live groups 9, 8, 5 and 3, a grup of 5 undoes 9, 8 and 5 and stops at 3. The target
    // needn't be live: 6 undoes 9 and 8 and stops at 5.
    if (!*newest || **newest < grup) break;
    auto undone = undo_group(db, **newest, now);
    if (undone) {
      // No result means the group had no live rows left when undo_group read it; going on could
      // pick the same group forever.
      if (!*undone) break;
      ++out.adim;
      out.ids.insert(out.ids.end(), (*undone)->ids.begin(), (*undone)->ids.end());
      out.atlanan += (*undone)->atlanan;
      out.copte += (*undone)->copte;
      continue;
    }
    write_log_line(kLogError, "geçmişten geri alma: adım atlanıyor: " + undone.error());
    auto closed = close_undo_group(db, **newest, now);
    if (!closed) return std::unexpected(closed.error().message);
    // Closing nothing would leave this group the newest, so the loop has to stop here as well.
    if (!*closed) break;
    ++out.basarisiz;
  }
  // One clip can appear in several groups. std::unique drops only neighbouring repeats, hence the
  // sort first.
  std::ranges::sort(out.ids);
  out.ids.erase(std::unique(out.ids.begin(), out.ids.end()), out.ids.end());
  return out;
}

std::expected<std::optional<UndoResult>, std::string> undo_chosen_group(db::Connection& db,
                                                                        std::int64_t grup,
                                                                        std::int64_t now) {
  // Must come before undo_group, since a refusal has to leave both the items and the group
  // untouched.
  auto superseded = undo_group_superseded(db, grup);
  if (!superseded) return std::unexpected(superseded.error().message);
  if (*superseded) return std::unexpected(error_key_message(kChangedLater));
  auto undone = undo_group(db, grup, now);
  if (undone) return undone;
  write_log_line(kLogError, "adım " + std::to_string(grup) +
                                " geri alınamadı, kapatılıyor: " + undone.error());
  return closed_after_failure<std::optional<UndoResult>>(db, grup, now);
}

std::expected<bool, std::string> undo_group_live(db::Connection& db, std::int64_t grup) {
  // Looks at undone_at alone, without live_undo_condition, so it can be true for a group that
  // newest_live_undo_group passes over. An unknown grup gives false.
  auto live = db.query_int64(
      "SELECT EXISTS (SELECT 1 FROM eylemler WHERE grup = ?1 AND undone_at IS NULL)", grup);
  if (!live) return std::unexpected(live.error().message);
  return *live != 0;
}

}  // namespace corvak::katalog
