/*
 * Reverts one group of eylemler rows as a unit. undo_group loads the live rows, then revert runs
 * inside a savepoint: it lets the Engine handle each row, marks the rows undone and refreshes the
 * search rows of the clips concerned. A failure anywhere in revert rolls all of that back, so the
 * group stays live and the caller decides what to do with it. Change notification waits until the
 * savepoint is released.
 */
#include "katalog/undo_engine.h"

#include <algorithm>

#include "db/change_notification.h"
#include "db/savepoint.h"
#include "db/search_rows.h"
#include "katalog/decisions.h"
#include "katalog/statements.h"
#include "katalog/undo_kinds.h"
#include "runtime/try.h"

namespace corvak::katalog {
namespace {

using db::SqlResult;
using undo_detail::Engine;
using undo_detail::Outcome;
using undo_detail::Row;

// Rows are copied out in id order before anything is written. That order is also the order of
// reverting, and the first row supplies the result's tur.
SqlResult<std::vector<Row>> read_live_rows(db::Connection& db, std::int64_t grup) {
  std::vector<Row> rows;
  auto read = db.prepare(
      "SELECT id, file_id, koleksiyon_id, tur, onceki, sonraki FROM eylemler WHERE grup = ?1 AND "
      "undone_at IS NULL AND " +
      live_undo_condition("eylemler.") + " ORDER BY id");
  if (!read) return std::unexpected(read.error());
  CORVAK_TRY(read->bind(1, grup));
  auto listed = each_row(*read, [&](db::Statement& s) {
    rows.push_back({s.column_int64(0), s.column_optional_int64(1), s.column_optional_int64(2),
                    s.column_text(3), s.column_optional_text(4), s.column_optional_text(5)});
  });
  if (!listed) return std::unexpected(listed.error());
  return rows;
}

// Everything inside the savepoint; the result's counts are filled in.
SqlResult<void> revert(db::Connection& db, std::int64_t grup, std::int64_t now,
                       const std::vector<Row>& rows, UndoResult& result, Ids& brought_back) {
  Engine engine(db, grup, now);
  // Worked out once for the whole group before any row is handled; the same set later decides
  // which clips are reported in result.ids.
  auto changed = engine.changed_later(rows);
  if (!changed) return std::unexpected(changed.error());
  for (const Row& row : rows) {
    // Rows without a file_id can't be skipped here and always reach the engine, which may still
    // answer Skipped.
    if (row.file_id && changed->contains(*row.file_id)) {
      ++result.atlanan;
      continue;
    }
    auto outcome = engine.handle(row);
    if (!outcome) return std::unexpected(outcome.error());
    if (*outcome == Outcome::Skipped) ++result.atlanan;
  }
  // Skipped rows are marked too; otherwise they would keep the group live and it would be offered
  // again.
  auto mark = db.prepare("UPDATE eylemler SET undone_at = ?2 WHERE id = ?1");
  if (!mark) return std::unexpected(mark.error());
  for (const Row& row : rows) {
    mark->reset();
    if (auto bound = mark->bind_all(row.id, now); !bound) return bound;
    if (auto ran = mark->run(); !ran) return ran;
  }
  // Members whose clips are out of sight now would otherwise wait for a
  // collection that was recreated without them.
  if (auto closed = db.execute(
          "UPDATE eylemler SET undone_at = ?2 WHERE grup = ?1 AND undone_at IS NULL AND tur = "
          "'collection_delete_member'",
          grup, now);
      !closed) {
    return closed;
  }
  // Holds one id per row, so a clip with two rows appears twice here, while the search refresh
  // below gets it once.
  for (const Row& row : rows) {
    if (row.file_id && !changed->contains(*row.file_id)) result.ids.push_back(*row.file_id);
  }
  if (!result.ids.empty()) {
    Ids distinct = result.ids;
    std::ranges::sort(distinct);
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    CORVAK_TRY(db::refresh_search_rows(db, distinct));
  }
  // Clips in a touched collection need fresh search rows even if the group has no row for them.
  // Membership is read after the engine has run, so it reflects the reverted state.
  Ids collections;
  for (const Row& row : rows) {
    if (row.tur.starts_with("collection") && row.koleksiyon_id)
      collections.push_back(*row.koleksiyon_id);
  }
  if (!collections.empty()) {
    auto members =
        db.prepare("SELECT DISTINCT file_id FROM collection_items WHERE collection_id IN (" +
                   id_list_text(collections) + ")");
    if (!members) return std::unexpected(members.error());
    Ids clips;
    if (auto listed =
            each_row(*members, [&](db::Statement& s) { clips.push_back(s.column_int64(0)); });
        !listed) {
      return listed;
    }
    if (!clips.empty()) {
      CORVAK_TRY(db::refresh_search_rows(db, clips));
    }
  }
  brought_back = engine.brought_back();
  return {};
}

}  // namespace

nlohmann::ordered_json to_json(const UndoResult& r) {
  nlohmann::ordered_json j;
  j["tur"] = r.tur;
  j["adet"] = r.adet;
  j["ids"] = r.ids;
  j["atlanan"] = r.atlanan;
  j["copte"] = r.copte;
  return j;
}

std::expected<std::optional<UndoResult>, std::string> undo_group(db::Connection& db,
                                                                 std::int64_t grup,
                                                                 std::int64_t now) {
  auto rows = read_live_rows(db, grup);
  if (!rows) return std::unexpected(rows.error().message);
  if (rows->empty()) return std::optional<UndoResult>{};
  // Counts clips whose open rows fail the live condition; NULL file ids don't count. This has to
  // precede revert, which also closes 'collection_delete_member' rows outside that condition and
  // would lower the number.
  auto copte = db.query_int64(
      "SELECT COUNT(DISTINCT file_id) FROM eylemler WHERE grup = ?1 AND undone_at IS NULL AND "
      "NOT " +
          live_undo_condition("eylemler."),
      grup);
  if (!copte) return std::unexpected(copte.error().message);

  UndoResult result{rows->front().tur, {}, 0, 0, *copte};
  Ids brought_back;
  if (auto opened = db::open_savepoint(db); !opened) return std::unexpected(opened.error().message);
  if (auto done = revert(db, grup, now, *rows, result, brought_back); !done) {
    db::rollback_savepoint(db);
    return std::unexpected(done.error().message);
  }
  if (auto released = db::release_savepoint(db); !released)
    return std::unexpected(released.error().message);
  // Recorded only after the release, so an undo that was rolled back announces no clips.
  if (!brought_back.empty()) db::record_changed_file_ids(brought_back);
  // Counts rows, not clips: 5 rows with 2 skipped give 3.
  result.adet = static_cast<std::int64_t>(rows->size()) - result.atlanan;
  return result;
}

}  // namespace corvak::katalog
