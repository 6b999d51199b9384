/*
 * Reads the shot lists and offers the small slot operations that larger commands are built from:
 * finding a free name, looking up, filling, deleting and renumbering slots. Nothing here takes a
 * lock, and database errors are passed back to the caller as values. The reader loads the lists
 * first and then runs one prepared slot query per list. Deleting combines the lookup, the removal
 * and the renumbering in a savepoint, while the other writers open none of their own, so a caller
 * that needs several of them as one unit has to supply it.
 */
#include "cekim_listesi/cekim_listesi.h"

#include "db/each_row.h"
#include "db/savepoint.h"
#include "runtime/json_fields.h"
#include "runtime/try.h"

namespace corvak::cekim_listesi {
namespace {

using db::each_row;

// Fills one list from the shared slot statement. The reset comes first because the statement may
// still stand at the end of the previous list's rows, and SQLite refuses to bind a statement that
// is in the middle of a run.
db::SqlResult<void> read_slots(db::Statement& stmt, ShotList& list) {
  stmt.reset();
  if (auto bound = stmt.bind(1, list.id); !bound) return bound;
  return each_row(stmt, [&](db::Statement& s) {
    ShotListSlot slot{s.column_int64(0), s.column_int64(1), s.column_text(2),
                      s.column_optional_int64(3), std::nullopt};
    // Column 4 is the display name, which is null when the join found no file row and the clip is
    // therefore gone. The slot keeps its file_id in that case.
    if (slot.file_id && s.column_optional_text(4)) {
      slot.klip = SlotClip{s.column_text(4),
                           s.column_optional_int64(5),
                           s.column_optional_text(6),
                           s.column_optional_text(7),
                           s.column_optional_int64(8),
                           s.column_optional_int64(9),
                           s.column_optional_int64(10),
                           s.column_optional_int64(11)};
    }
    list.kutucuklar.push_back(std::move(slot));
  });
}

}  // namespace

// Both statements must succeed for a result to come back; an error in one list's slots discards
// the lists already read.
db::SqlResult<std::vector<ShotList>> read_shot_lists(db::Connection& db) {
  std::vector<ShotList> lists;
  auto read_lists =
      db.prepare("SELECT id, ad, sira, sablon FROM cekim_listeleri ORDER BY sira, id");
  if (!read_lists) return std::unexpected(read_lists.error());
  auto listed = each_row(*read_lists, [&](db::Statement& s) {
    lists.push_back(
        {s.column_int64(0), s.column_text(1), s.column_int64(2), s.column_optional_text(3), {}});
  });
  if (!listed) return std::unexpected(listed.error());
  // Prepared once and bound anew for each list. NULLIF turns a title that is empty after trimming
  // into null, so COALESCE moves on to the file name; otherwise the trimmed title is used, and "
  // Dawn " is shown as "Dawn".
  auto slots = db.prepare(
      "SELECT k.id, k.sira, k.ad, k.file_id, COALESCE(NULLIF(TRIM(f.title), ''), f.file_name), "
      "f.duration_ms, f.thumb_path, f.atlas_path, f.atlas_hucre_w, f.atlas_hucre_h, f.atlas_sutun, "
      "f.atlas_hucre_sayisi FROM cekim_kutucuklari k LEFT JOIN files f ON f.id = k.file_id WHERE "
      "k.liste_id = ?1 ORDER BY k.sira, k.id");
  if (!slots) return std::unexpected(slots.error());
  for (auto& list : lists) {
    CORVAK_TRY(read_slots(*slots, list));
  }
  return lists;
}

nlohmann::ordered_json to_json(const std::vector<ShotList>& lists) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& list : lists) {
    nlohmann::ordered_json slots = nlohmann::ordered_json::array();
    for (const auto& slot : list.kutucuklar) {
      nlohmann::ordered_json klip = nullptr;
      if (slot.klip) {
        const auto& c = *slot.klip;
        klip = {{"ad", c.ad},
                {"duration_ms", c.duration_ms},
                {"thumb_path", c.thumb_path},
                {"atlas_path", c.atlas_path},
                {"atlas_hucre_w", c.atlas_hucre_w},
                {"atlas_hucre_h", c.atlas_hucre_h},
                {"atlas_sutun", c.atlas_sutun},
                {"atlas_hucre_sayisi", c.atlas_hucre_sayisi}};
      }
      slots.push_back({{"id", slot.id},
                       {"sira", slot.sira},
                       {"ad", slot.ad},
                       {"file_id", slot.file_id},
                       {"klip", std::move(klip)}});
    }
    out.push_back({{"id", list.id},
                   {"ad", list.ad},
                   {"sira", list.sira},
                   {"sablon", list.sablon},
                   {"kutucuklar", std::move(slots)}});
  }
  return out;
}

// Tries the plain name first, then numbered ones, until the query finds no other holder. With
// "Day" and "day 2" taken, "Day" gives "Day 3", since NOCASE treats "day 2" and "Day 2" as equal.
// The name is only looked up, not reserved, so the caller must keep the connection locked until it
// has written it.
db::SqlResult<std::string> unique_shot_list_name(db::Connection& db, std::string_view name,
                                                 std::optional<std::int64_t> except) {
  // IS NOT also compares with null: when `except` is empty, each row's id differs from null and
  // all lists count as holders. With <> the comparison would yield null and no name would ever
  // seem taken.
  auto taken = db.prepare(
      "SELECT EXISTS(SELECT 1 FROM cekim_listeleri WHERE ad = ?1 COLLATE NOCASE AND id IS NOT "
      "?2)");
  if (!taken) return std::unexpected(taken.error());
  std::string candidate(name);
  for (std::int64_t n = 2;; ++n) {
    taken->reset();
    CORVAK_TRY(taken->bind_all(candidate, except));
    auto row = taken->step();
    if (!row) return std::unexpected(row.error());
    if (*row && taken->column_int64(0) == 0) return candidate;
    // Built from the original name each time, so suffixes do not pile up as in "Day 2 3".
    candidate = std::string(name) + " " + std::to_string(n);
  }
}

// Closes gaps and resolves ties: slots at 1, 2, 2 and 5 become 1, 2, 3 and 4, the two at 2 ordered
// by id. A list without slots is left as it is. The updates run one by one, so a failure midway
// leaves some rows renumbered unless the caller rolls back.
db::SqlResult<void> renumber_slots(db::Connection& db, std::int64_t liste_id) {
  auto read = db.prepare("SELECT id FROM cekim_kutucuklari WHERE liste_id = ?1 ORDER BY sira, id");
  if (!read) return std::unexpected(read.error());
  if (auto bound = read->bind(1, liste_id); !bound) return bound;
  // The ids are collected before the first update, because changing sira while a query ordered by
  // sira is still being stepped could disturb its walk.
  std::vector<std::int64_t> ids;
  if (auto listed = each_row(*read, [&](db::Statement& s) { ids.push_back(s.column_int64(0)); });
      !listed) {
    return listed;
  }
  auto number = db.prepare("UPDATE cekim_kutucuklari SET sira = ?2 WHERE id = ?1");
  if (!number) return std::unexpected(number.error());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    number->reset();
    if (auto bound = number->bind_all(ids[i], static_cast<std::int64_t>(i + 1)); !bound)
      return bound;
    if (auto ran = number->run(); !ran) return ran;
  }
  return {};
}

// The outer result carries database errors and the inner optional a missing slot, so callers must
// test both before using the values.
db::SqlResult<std::optional<SlotListAndClip>> slot_list_and_clip(db::Connection& db,
                                                                 std::int64_t slot_id) {
  auto read = db.prepare("SELECT liste_id, file_id FROM cekim_kutucuklari WHERE id = ?1");
  if (!read) return std::unexpected(read.error());
  CORVAK_TRY(read->bind(1, slot_id));
  auto row = read->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<SlotListAndClip>{};
  return SlotListAndClip{read->column_int64(0), read->column_optional_int64(1)};
}

db::SqlResult<std::pair<std::int64_t, std::int64_t>> shot_list_created_at(db::Connection& db,
                                                                          std::int64_t liste_id) {
  auto created = db.query_int64("SELECT created_at FROM cekim_listeleri WHERE id = ?1", liste_id);
  if (!created) return std::unexpected(created.error());
  return std::pair{liste_id, *created};
}

db::SqlResult<std::int64_t> slot_position(db::Connection& db, std::int64_t slot_id) {
  return db.query_int64("SELECT sira FROM cekim_kutucuklari WHERE id = ?1", slot_id);
}

db::SqlResult<bool> clip_in_shot_list(db::Connection& db, std::int64_t liste_id,
                                      std::int64_t file_id) {
  auto found = db.query_int64(
      "SELECT EXISTS(SELECT 1 FROM cekim_kutucuklari WHERE liste_id = ?1 AND file_id = ?2)",
      liste_id, file_id);
  if (!found) return std::unexpected(found.error());
  return *found != 0;
}

// Passing no clip stores null and so empties the slot. An id that matches no slot updates nothing
// and is not an error.
db::SqlResult<void> set_slot_clip(db::Connection& db, std::int64_t slot_id,
                                  std::optional<std::int64_t> file_id) {
  return db.execute("UPDATE cekim_kutucuklari SET file_id = ?2 WHERE id = ?1", slot_id, file_id);
}

db::SqlResult<std::optional<SlotListAndClip>> delete_shot_list_slot(db::Connection& db,
                                                                    std::int64_t slot_id) {
  CORVAK_TRY(db::open_savepoint(db));
  // Undoes the savepoint before handing on the error, so a failed renumbering also brings the
  // deleted slot back.
  auto fail = [&](db::SqliteError error) -> db::SqlResult<std::optional<SlotListAndClip>> {
    db::rollback_savepoint(db);
    return std::unexpected(std::move(error));
  };
  // Read before the delete, since the list id is needed for renumbering and both values are
  // returned after the row is gone.
  auto slot = slot_list_and_clip(db, slot_id);
  if (!slot) return fail(slot.error());
  // For an unknown slot nothing is changed; the savepoint is still released below and an empty
  // optional returned.
  if (*slot) {
    if (auto gone = db.execute("DELETE FROM cekim_kutucuklari WHERE id = ?1", slot_id); !gone)
      return fail(gone.error());
    if (auto numbered = renumber_slots(db, (*slot)->liste_id); !numbered)
      return fail(numbered.error());
  }
  CORVAK_TRY(db::release_savepoint(db));
  return *slot;
}

}  // namespace corvak::cekim_listesi
