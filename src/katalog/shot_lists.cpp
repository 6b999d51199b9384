/*
 * Edits shot lists and their slots, and records undo data for deletions and clip placements. Edits
 * of several statements run in in_edit, which rolls everything back if the work inside fails, so a
 * change and its undo row stand or fall together. Placing clips uses two levels: an inner edit for
 * the moves, and an outer one that also writes the undo group and is released durably.
 * place_clip_in_slot is the shared step and opens no savepoint itself, so its callers must supply
 * one.
 */
#include "katalog/shot_lists.h"

#include <algorithm>
#include <unordered_set>

#include "cekim_listesi/cekim_listesi.h"
#include "db/savepoint.h"
#include "katalog/annotations.h"
#include "katalog/statements.h"
#include "katalog/undo_log.h"
#include "runtime/error_text.h"
#include "runtime/log.h"
#include "runtime/try.h"

namespace corvak::katalog {
namespace {

template <typename T>
using Answer = std::expected<T, std::string>;

// Reduces a database error to its message, since Answer carries plain text where the db calls
// carry SqliteError.
std::unexpected<std::string> text(const db::SqliteError& error) {
  return std::unexpected(error.message);
}

// Chooses how in_edit ends its savepoint. The edits that place a clip or empty a slot ask for
// Durable at their outermost level; edits nested inside them are Plain, because their work is not
// final until the outer one is released.
enum class Release { Plain, Durable };

// The work inside "SAVEPOINT corvak_islem": any failure rolls all of it back.
template <typename T, typename F>
Answer<T> in_edit(db::Connection& db, Release release, F&& work) {
  // Edits may nest under the same savepoint name, because SQLite applies a rollback or release to
  // the innermost savepoint of that name. An inner failure thus undoes the inner work alone; it is
  // the outer work's returned error that undoes the rest.
  if (auto opened = db::open_savepoint(db); !opened) return text(opened.error());
  Answer<T> done = work();
  if (!done) {
    db::rollback_savepoint(db);
    return done;
  }
  auto released =
      release == Release::Durable ? db::release_savepoint_durably(db) : db::release_savepoint(db);
  if (!released) return text(released.error());
  return done;
}

// A `cekim_listesi_sil` or `kutucuk_sil` row in a group of its own.
db::SqlResult<void> write_list_undo_row(db::Connection& db, std::string_view tur,
                                        std::int64_t liste_id, const std::string& snapshot,
                                        std::int64_t now) {
  // `snapshot` is the JSON of what is about to be deleted and goes into `onceki`. The caller must
  // write it in the same edit as the deletion, or an undo row could exist for something that was
  // never deleted.
  return db.execute(
      "INSERT INTO eylemler (grup, tur, koleksiyon_id, onceki, created_at) VALUES (?1, ?2, ?3, "
      "?4, ?5)",
      next_undo_group(db), tur, liste_id, snapshot, now);
}

// Slots with the same `sira` are ordered by id, so the result is the same on each call even when
// numbers repeat.
db::SqlResult<std::vector<std::int64_t>> slot_ids_in_order(db::Connection& db,
                                                           std::int64_t liste_id) {
  std::vector<std::int64_t> ids;
  auto read = db.prepare("SELECT id FROM cekim_kutucuklari WHERE liste_id = ?1 ORDER BY sira, id");
  if (!read) return std::unexpected(read.error());
  CORVAK_TRY(read->bind(1, liste_id));
  if (auto listed = each_row(*read, [&](db::Statement& s) { ids.push_back(s.column_int64(0)); });
      !listed) {
    return std::unexpected(listed.error());
  }
  return ids;
}

// Absent and blank both become none, which is stored as NULL, so the column does not hold an empty
// text.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string t = trim_text(*value);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

// A blank name falls back to "Liste" instead of failing, unlike in rename_shot_list. List and
// slots are created in one edit, so a slot that cannot be inserted leaves no half-filled list
// behind.
Answer<std::int64_t> create_shot_list(db::Connection& db, std::string_view ad,
                                      std::span<const std::string> kutucuklar,
                                      const std::optional<std::string>& sablon, std::int64_t now) {
  std::string base = trim_text(ad);
  if (base.empty()) base = "Liste";
  auto id = in_edit<std::int64_t>(db, Release::Plain, [&]() -> Answer<std::int64_t> {
    // Looked up inside the same edit as the insert that uses it.
    auto name = cekim_listesi::unique_shot_list_name(db, base, std::nullopt);
    if (!name) return text(name.error());
    // The new list goes last: one more than the largest `sira`, or 1 when there are no lists,
    // since MAX over no rows is NULL and COALESCE turns it into 0.
    auto made = db.execute(
        "INSERT INTO cekim_listeleri (ad, sira, created_at) VALUES (?1, (SELECT "
        "COALESCE(MAX(sira), "
        "0) + 1 FROM cekim_listeleri), ?2)",
        *name, now);
    if (!made) return text(made.error());
    // Must be read before the slots go in, because each slot insert replaces the connection's last
    // row id.
    const std::int64_t liste = db.last_insert_rowid();
    auto insert =
        db.prepare("INSERT INTO cekim_kutucuklari (liste_id, sira, ad) VALUES (?1, ?2, ?3)");
    if (!insert) return text(insert.error());
    std::int64_t sira = 0;
    for (const auto& slot_name : kutucuklar) {
      std::string slot = trim_text(slot_name);
      // Blank names are skipped before the number is raised, so they leave no gap: "A", " ", "B"
      // become slots 1 and 2.
      if (slot.empty()) continue;
      insert->reset();
      if (auto bound = insert->bind_all(liste, ++sira, slot); !bound) return text(bound.error());
      if (auto ran = insert->run(); !ran) return text(ran.error());
    }
    return liste;
  });
  if (!id) return id;
  // Written after the commit: a template that cannot be stored costs only the label.
  if (auto stored = db.execute("UPDATE cekim_listeleri SET sablon = ?2 WHERE id = ?1", *id,
                               trimmed_or_none(sablon));
      !stored) {
    write_log_line(kLogWarning, "çekim listesinin şablonu yazılamadı: " + stored.error().message);
  }
  return id;
}

// Returns the name that was stored, which can differ from the one asked for when
// unique_shot_list_name had to change it; callers should show the returned one.
Answer<std::string> rename_shot_list(db::Connection& db, std::int64_t id, std::string_view ad) {
  const std::string wanted = trim_text(ad);
  if (wanted.empty()) return std::unexpected(std::string("boş liste adı"));
  auto name = cekim_listesi::unique_shot_list_name(db, wanted, id);
  if (!name) return text(name.error());
  if (auto renamed = db.execute("UPDATE cekim_listeleri SET ad = ?2 WHERE id = ?1", id, *name);
      !renamed) {
    return text(renamed.error());
  }
  return *name;
}

// Records the list with its slots, then deletes it, in one edit. An id without a row leaves no
// undo row, and the call still succeeds.
Answer<void> delete_shot_list(db::Connection& db, std::int64_t id, std::int64_t now) {
  return in_edit<void>(db, Release::Plain, [&]() -> Answer<void> {
    auto read =
        db.prepare("SELECT ad, sira, created_at, sablon FROM cekim_listeleri WHERE id = ?1");
    if (!read) return text(read.error());
    if (auto bound = read->bind(1, id); !bound) return text(bound.error());
    auto row = read->step();
    if (!row) return text(row.error());
    if (*row) {
      // Filled by position, so the order must match the SELECT above: name, `sira`, creation time,
      // template. The slots start empty and are added below, with their ids and clips.
      ListeFotografi snapshot{read->column_text(0),
                              read->column_int64(1),
                              read->column_int64(2),
                              read->column_optional_text(3),
                              {}};
      auto slots = db.prepare(
          "SELECT id, sira, ad, file_id FROM cekim_kutucuklari WHERE liste_id = ?1 ORDER BY sira, "
          "id");
      if (!slots) return text(slots.error());
      if (auto bound = slots->bind(1, id); !bound) return text(bound.error());
      auto listed = each_row(*slots, [&](db::Statement& s) {
        snapshot.kutucuklar.push_back(
            {s.column_int64(0), s.column_int64(1), s.column_text(2), s.column_optional_int64(3)});
      });
      if (!listed) return text(listed.error());
      // Written before the DELETE; if that fails, the edit takes this row back too.
      if (auto written =
              write_list_undo_row(db, "cekim_listesi_sil", id, to_json_text(snapshot), now);
          !written) {
        return text(written.error());
      }
    }
    auto gone = in_savepoint(
        db, [&] { return db.execute("DELETE FROM cekim_listeleri WHERE id = ?1", id); });
    if (!gone) return text(gone.error());
    return {};
  });
}

// A blank name becomes a dash here, while rename_slot refuses one. The number is the list's
// largest plus one, not the count of slots: a list left with slots 1 and 3 gets 4.
Answer<std::int64_t> add_slot(db::Connection& db, std::int64_t liste, std::string_view ad) {
  std::string name = trim_text(ad);
  if (name.empty()) name = "\u2014";
  auto added = db.execute(
      "INSERT INTO cekim_kutucuklari (liste_id, sira, ad) VALUES (?1, (SELECT COALESCE(MAX(sira), "
      "0) + 1 FROM cekim_kutucuklari WHERE liste_id = ?1), ?2)",
      liste, name);
  if (!added) return text(added.error());
  return db.last_insert_rowid();
}

Answer<void> rename_slot(db::Connection& db, std::int64_t id, std::string_view ad) {
  const std::string name = trim_text(ad);
  if (name.empty()) return std::unexpected(std::string("boş kutucuk adı"));
  if (auto renamed = db.execute("UPDATE cekim_kutucuklari SET ad = ?2 WHERE id = ?1", id, name);
      !renamed) {
    return text(renamed.error());
  }
  return {};
}

// Records the slot with its clip, then deletes it. The join supplies the list's creation time for
// the snapshot, and slot_move records carry that value as well.
Answer<void> delete_slot(db::Connection& db, std::int64_t id, std::int64_t now) {
  return in_edit<void>(db, Release::Plain, [&]() -> Answer<void> {
    auto read = db.prepare(
        "SELECT k.liste_id, k.sira, k.ad, k.file_id, l.created_at FROM cekim_kutucuklari k JOIN "
        "cekim_listeleri l ON l.id = k.liste_id WHERE k.id = ?1");
    if (!read) return text(read.error());
    if (auto bound = read->bind(1, id); !bound) return text(bound.error());
    auto row = read->step();
    if (!row) return text(row.error());
    if (!*row) return {};  // nothing to delete, and so nothing to record
    const std::int64_t liste = read->column_int64(0);
    // The order here is not the SELECT's: the list's creation time, column 4, goes second,
    // straight after the slot id.
    const KutucukFotografi snapshot{id, read->column_int64(4), read->column_int64(1),
                                    read->column_text(2), read->column_optional_int64(3)};
    if (auto written = write_list_undo_row(db, "kutucuk_sil", liste, to_json_text(snapshot), now);
        !written) {
      return text(written.error());
    }
    if (auto deleted = cekim_listesi::delete_shot_list_slot(db, id); !deleted)
      return text(deleted.error());
    return {};
  });
}

// `sira` is the wanted place counted from 1. The whole list is renumbered from 1 upwards, which
// also closes gaps and separates equal numbers. An unknown slot is a quiet success.
Answer<void> move_slot(db::Connection& db, std::int64_t id, std::int64_t sira) {
  return in_edit<void>(db, Release::Plain, [&]() -> Answer<void> {
    auto slot = cekim_listesi::slot_list_and_clip(db, id);
    if (!slot) return text(slot.error());
    if (!*slot) return {};
    auto order = slot_ids_in_order(db, (*slot)->liste_id);
    if (!order) return text(order.error());
    // The slot is taken out first, so the place is counted among the others. Moving A to 3 in A,
    // B, C, D leaves B, C, D; `at` is 2, and the result is B, C, A, D.
    std::erase(*order, id);
    // Clamped to the list, which keeps the insert iterator valid: 0 puts the slot first, and 99 in
    // a list of four gives 3, the end.
    const auto at = std::min<std::int64_t>(std::max<std::int64_t>(sira - 1, 0),
                                           static_cast<std::int64_t>(order->size()));
    order->insert(order->begin() + at, id);
    auto number = db.prepare("UPDATE cekim_kutucuklari SET sira = ?2 WHERE id = ?1");
    if (!number) return text(number.error());
    for (std::size_t i = 0; i < order->size(); ++i) {
      number->reset();
      if (auto bound = number->bind_all((*order)[i], static_cast<std::int64_t>(i + 1)); !bound)
        return text(bound.error());
      if (auto ran = number->run(); !ran) return text(ran.error());
    }
    return {};
  });
}

// Three outcomes besides an error: none when the slot does not exist, an empty list when the clip
// is already there, otherwise one or two moves. A clip from another slot of the same list changes
// places with the one held here; a clip new to the list pushes the held one out. Several updates
// may run, so a failure midway needs the caller's savepoint to undo the earlier ones.
db::SqlResult<std::optional<std::vector<SlotMove>>> place_clip_in_slot(db::Connection& db,
                                                                       std::int64_t slot_id,
                                                                       std::int64_t file_id) {
  using Result = db::SqlResult<std::optional<std::vector<SlotMove>>>;
  auto target = cekim_listesi::slot_list_and_clip(db, slot_id);
  if (!target) return std::unexpected(target.error());
  if (!*target) return Result(std::nullopt);
  const std::int64_t liste = (*target)->liste_id;
  const std::optional<std::int64_t> held = (*target)->file_id;
  auto created = cekim_listesi::shot_list_created_at(db, liste);
  if (!created) return std::unexpected(created.error());
  const std::int64_t created_at = created->second;
  auto read = db.prepare("SELECT id FROM cekim_kutucuklari WHERE liste_id = ?1 AND file_id = ?2");
  if (!read) return std::unexpected(read.error());
  CORVAK_TRY(read->bind_all(liste, file_id));
  auto row = read->step();
  if (!row) return std::unexpected(row.error());
  const std::optional<std::int64_t> old =
      *row ? std::optional<std::int64_t>(read->column_int64(0)) : std::nullopt;
  std::vector<SlotMove> moves;
  // An empty `old` never equals a slot id, so this is met only when the clip already sits in the
  // target.
  if (old == slot_id) return Result(std::move(moves));
  // The unique index allows the clip only once per list.
  if (old) {
    CORVAK_TRY(cekim_listesi::set_slot_clip(db, *old, std::nullopt));
  }
  CORVAK_TRY(cekim_listesi::set_slot_clip(db, slot_id, file_id));
  // A move is: from slot, to slot, clip, list, list's creation time. With clip 5 in slot 10 and
  // clip 7 in slot 11, placing 7 in 10 gives {11, 10, 7} and then {10, 11, 5}. Had 7 not been in
  // the list, they would be {none, 10, 7} and {10, none, 5}.
  moves.push_back({old, slot_id, file_id, liste, created_at});
  if (held && *held != file_id) {
    if (old) {
      // Has to follow the update of the target: until then the held clip is still in it, and
      // writing it here first would put it in the list twice.
      CORVAK_TRY(cekim_listesi::set_slot_clip(db, *old, *held));
    }
    moves.push_back({slot_id, old, *held, liste, created_at});
  }
  return Result(std::move(moves));
}

// Turns the moves into one undo group. A failure is logged here and also returned, and the callers
// in this file pass it on, which rolls the placement back.
db::SqlResult<std::int64_t> write_slot_undo_group(db::Connection& db,
                                                  std::span<const SlotMove> moves,
                                                  std::int64_t now) {
  std::vector<FileUndoValue> rows;
  rows.reserve(moves.size());
  for (const auto& move : moves) {
    UndoRecord r = slot_move_undo_record(move);
    rows.push_back({std::move(r.onceki), std::move(r.sonraki), r.file_id});
  }
  auto written = write_file_undo_record(db, "kutucuk", rows, now);
  if (!written)
    write_log_line(kLogError,
                   "çekim listesi geri alma kaydı yazılamadı: " + written.error().message);
  return written;
}

// Places one clip and records it as one undo step. An unknown slot is an error here, unlike in
// move_slot or empty_slot, because the clip would have nowhere to go.
Answer<void> put_clip_in_slot(db::Connection& db, std::int64_t slot_id, std::int64_t file_id,
                              std::int64_t now) {
  return in_edit<void>(db, Release::Durable, [&]() -> Answer<void> {
    std::vector<SlotMove> moves;
    // `moves` lives outside the inner edit because the undo group is written after that edit is
    // released. If that write fails, the outer edit still undoes the placement.
    Answer<void> placed = in_edit<void>(db, Release::Plain, [&]() -> Answer<void> {
      auto done = place_clip_in_slot(db, slot_id, file_id);
      if (!done) return text(done.error());
      if (!*done) return std::unexpected(error_key_message(kListSlotMissing));
      moves = std::move(**done);
      return {};
    });
    if (!placed) return placed;
    if (auto written = write_slot_undo_group(db, moves, now); !written)
      return text(written.error());
    return {};
  });
}

// The first clip that is not rejected takes the target slot; the others fill the list's empty
// slots after it. Dropping A, B, C, D on slot 2 with 3 and 5 empty puts A in 2, B in 3 and C in 5,
// and counts D in `yerlesmeyen`. Existing clips are displaced by the first one only.
Answer<SlotDrop> drop_clips_on_slot(db::Connection& db, std::int64_t slot_id, const Ids& ids,
                                    std::int64_t now) {
  // Repeats are dropped with the first order kept, since the order decides which clip gets which
  // slot and the rejected ones are counted singly.
  Ids unique;
  std::unordered_set<std::int64_t> seen;
  for (const std::int64_t id : ids)
    if (seen.insert(id).second) unique.push_back(id);
  return in_edit<SlotDrop>(db, Release::Durable, [&]() -> Answer<SlotDrop> {
    SlotDrop drop;
    // An empty request succeeds before the slot is looked up, so it does so even for an unknown
    // slot.
    if (unique.empty()) return drop;
    std::vector<SlotMove> moves;
    Answer<void> placed = in_edit<void>(db, Release::Plain, [&]() -> Answer<void> {
      auto target = cekim_listesi::slot_list_and_clip(db, slot_id);
      if (!target) return text(target.error());
      if (!*target) return std::unexpected(error_key_message(kListSlotMissing));
      const std::int64_t liste = (*target)->liste_id;
      auto created = cekim_listesi::shot_list_created_at(db, liste);
      if (!created) return text(created.error());
      auto position = cekim_listesi::slot_position(db, slot_id);
      if (!position) return text(position.error());
      auto states = file_state_flags(db, unique);
      if (!states) return text(states.error());
      Ids placing;
      for (const std::int64_t id : unique) {
        auto state = states->find(id);
        // Only "reject" keeps a clip out; a clip with another state, or absent from the map, is
        // placed.
        if (state != states->end() && state->second == "reject")
          ++drop.reddedilen;
        else
          placing.push_back(id);
      }
      if (placing.empty()) return {};
      auto first = place_clip_in_slot(db, slot_id, placing.front());
      if (!first) return text(first.error());
      // The inner optional holds a value here because the same edit has already found the slot
      // above.
      moves = std::move(**first);
      // Read after the first placement, so a later slot that the first clip has just left empty is
      // offered to the next clips. Slots before the target are not used even when empty.
      auto empty = db.prepare(
          "SELECT id FROM cekim_kutucuklari WHERE liste_id = ?1 AND sira > ?2 AND file_id IS NULL "
          "ORDER BY sira");
      if (!empty) return text(empty.error());
      if (auto bound = empty->bind_all(liste, *position); !bound) return text(bound.error());
      std::vector<std::int64_t> free_slots;
      if (auto listed =
              each_row(*empty, [&](db::Statement& s) { free_slots.push_back(s.column_int64(0)); });
          !listed) {
        return text(listed.error());
      }
      std::size_t next = 0;
      for (std::size_t i = 1; i < placing.size(); ++i) {
        auto inside = cekim_listesi::clip_in_shot_list(db, liste, placing[i]);
        if (!inside) return text(inside.error());
        // A clip already in the list keeps its slot: it uses up no free slot and is not counted as
        // unplaced. This is checked clip by clip, and before the test for free slots, so it holds
        // even when none is left.
        if (*inside) continue;
        if (next == free_slots.size()) {
          ++drop.yerlesmeyen;
          continue;
        }
        if (auto put = cekim_listesi::set_slot_clip(db, free_slots[next], placing[i]); !put)
          return text(put.error());
        moves.push_back({std::nullopt, free_slots[next], placing[i], liste, created->second});
        ++next;
      }
      return {};
    });
    // The inner answer has no value type, so its error is moved into a new one of the outer type;
    // the counts gathered so far are lost with it.
    if (!placed) return std::unexpected(std::move(placed).error());
    if (auto written = write_slot_undo_group(db, moves, now); !written)
      return text(written.error());
    return drop;
  });
}

// An unknown or already empty slot is a success that writes no undo row.
Answer<void> empty_slot(db::Connection& db, std::int64_t slot_id, std::int64_t now) {
  return in_edit<void>(db, Release::Durable, [&]() -> Answer<void> {
    auto slot = cekim_listesi::slot_list_and_clip(db, slot_id);
    if (!slot) return text(slot.error());
    if (!*slot || !(*slot)->file_id) return {};
    auto created = cekim_listesi::shot_list_created_at(db, (*slot)->liste_id);
    if (!created) return text(created.error());
    if (auto emptied = cekim_listesi::set_slot_clip(db, slot_id, std::nullopt); !emptied)
      return text(emptied.error());
    // `slot` was read before the update, so it still holds the clip that was taken out. The move
    // has no destination, which is how leaving the list is recorded.
    const SlotMove move{slot_id, std::nullopt, *(*slot)->file_id, (*slot)->liste_id,
                        created->second};
    if (auto written = write_slot_undo_group(db, std::span(&move, 1), now); !written)
      return text(written.error());
    return {};
  });
}

}  // namespace corvak::katalog
