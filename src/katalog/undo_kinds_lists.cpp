// The shot-list kinds of the undo engine: slot placements, deleted slots and
// deleted lists, each checked against the list's creation time so a list
// that reuses an id is never filled by an older row.
#include "katalog/undo_kinds.h"

#include "cekim_listesi/cekim_listesi.h"
#include "runtime/try.h"

namespace corvak::katalog::undo_detail {

// A full reference must still find the slot in the same list with the same creation time. For slot
// 12 in list 3 created at 1000, a newer list 3 created at 2000 does not match.
SqlResult<bool> Engine::reference_exists(const SlotReference& ref) {
  if (ref.liste_id && ref.liste_created_at) {
    return truth(
        "SELECT EXISTS(SELECT 1 FROM cekim_kutucuklari k JOIN cekim_listeleri l ON l.id = "
        "k.liste_id WHERE k.id = ?1 AND l.id = ?2 AND l.created_at = ?3)",
        ref.slot_id, *ref.liste_id, *ref.liste_created_at);
  }
  // A reference without list details can only be checked by the slot's id.
  return truth("SELECT EXISTS(SELECT 1 FROM cekim_kutucuklari WHERE id = ?1)", ref.slot_id);
}

// Works in two halves: the clip leaves the slot it had entered, then returns to the one it had
// left. A missing or unreadable reference drops its half, so a first placement is just cleared.
SqlResult<Outcome> Engine::slot_placement(const Row& row) {
  const std::int64_t clip = *row.file_id;
  Outcome outcome = Outcome::Done;
  if (auto entered = read_slot_reference(row.sonraki)) {
    auto exists = reference_exists(*entered);
    if (!exists) return std::unexpected(exists.error());
    if (*exists) {
      // The file_id condition leaves the slot alone if another clip stands there by now.
      if (auto r = run("UPDATE cekim_kutucuklari SET file_id = NULL WHERE id = ?1 AND file_id = ?2",
                       entered->slot_id, clip);
          !r) {
        return std::unexpected(r.error());
      }
    } else {
      outcome = Outcome::Skipped;
    }
  }
  if (auto left = read_slot_reference(row.onceki)) {
    auto exists = reference_exists(*left);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return Outcome::Skipped;
    // One slot per clip and list: the clip leaves wherever it stands in that list first.
    if (auto r = run("UPDATE cekim_kutucuklari SET file_id = NULL WHERE file_id = ?2 AND id <> ?1 "
                     "AND liste_id = (SELECT liste_id FROM cekim_kutucuklari WHERE id = ?1)",
                     left->slot_id, clip);
        !r) {
      return std::unexpected(r.error());
    }
    if (auto r =
            run("UPDATE cekim_kutucuklari SET file_id = ?2 WHERE id = ?1", left->slot_id, clip);
        !r) {
      return std::unexpected(r.error());
    }
  }
  return outcome;
}

// The clip a restored slot may hold again: it exists, is not rejected, and
// (for a slot put back into a living list) stands in no other slot of it.
SqlResult<std::optional<std::int64_t>> Engine::restorable_clip(OptId file_id, OptId liste_id) {
  if (!file_id) return OptId{};
  // COALESCE is needed for clips without any state decision: NULL <> 'reject' would be NULL, which
  // truth reads as false, and the clip would be lost from its slot. IS, unlike =, also accepts a
  // NULL list id; slots that belong to a list then do not count.
  auto ok = truth(
      "SELECT EXISTS(SELECT 1 FROM files WHERE id = ?1) AND COALESCE((SELECT value FROM decisions "
      "WHERE file_id = ?1 AND kind = 'state' ORDER BY id DESC LIMIT 1), '') <> 'reject' AND NOT "
      "EXISTS(SELECT 1 FROM cekim_kutucuklari WHERE liste_id IS ?2 AND file_id = ?1)",
      *file_id, liste_id);
  if (!ok) return std::unexpected(ok.error());
  // None is not an error: the slot is restored empty.
  return *ok ? file_id : OptId{};
}

SqlResult<Outcome> Engine::restore_slot(const Row& row) {
  if (!row.onceki) return Outcome::Skipped;
  auto snapshot = read_kutucuk_fotografi(*row.onceki);
  if (!snapshot) return Outcome::Skipped;
  const std::int64_t liste = *row.koleksiyon_id;
  auto alive =
      truth("SELECT EXISTS(SELECT 1 FROM cekim_listeleri WHERE id = ?1 AND created_at = ?2)", liste,
            snapshot->liste_created_at);
  if (!alive) return std::unexpected(alive.error());
  if (!*alive) return Outcome::Skipped;
  auto clip = restorable_clip(snapshot->file_id, liste);
  if (!clip) return std::unexpected(clip.error());
  // Opens a gap before the insert. With slots at 1, 2, 3 and a snapshot at 2, the last two move to
  // 3 and 4 and the restored slot takes 2.
  if (auto r =
          run("UPDATE cekim_kutucuklari SET sira = sira + 1 WHERE liste_id = ?1 AND sira >= ?2",
              liste, snapshot->sira);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = run("INSERT OR IGNORE INTO cekim_kutucuklari (id, liste_id, sira, ad, file_id) "
                   "VALUES (?1, ?2, ?3, ?4, ?5)",
                   snapshot->id, liste, snapshot->sira, snapshot->ad, *clip);
      !r) {
    return std::unexpected(r.error());
  }
  // Zero changes means the insert with the old id was ignored, so the slot is added under a fresh
  // id. The count belongs to the latest statement, so nothing may run between the insert and this
  // test.
  if (db_.changes() == 0) {
    if (auto r = run("INSERT INTO cekim_kutucuklari (liste_id, sira, ad, file_id) VALUES (?1, ?2, "
                     "?3, ?4)",
                     liste, snapshot->sira, snapshot->ad, *clip);
        !r) {
      return std::unexpected(r.error());
    }
  }
  // Runs after the insert, so the restored slot is part of the renumbering.
  CORVAK_TRY(cekim_listesi::renumber_slots(db_, liste));
  return Outcome::Done;
}

SqlResult<Outcome> Engine::restore_list(const Row& row) {
  if (!row.onceki) return Outcome::Done;
  auto snapshot = read_liste_fotografi(*row.onceki);
  if (!snapshot) return Outcome::Done;
  const std::int64_t old_id = *row.koleksiyon_id;
  auto name = cekim_listesi::unique_shot_list_name(db_, snapshot->ad, old_id);
  if (!name) return std::unexpected(name.error());
  // The original created_at is written back because slot references and slot snapshots compare it;
  // with a new time they would no longer recognize the list.
  if (auto r =
          run("INSERT OR IGNORE INTO cekim_listeleri (id, ad, sira, created_at, sablon) VALUES "
              "(?1, ?2, ?3, ?4, ?5)",
              old_id, *name, snapshot->sira, snapshot->created_at, snapshot->sablon);
      !r) {
    return std::unexpected(r.error());
  }
  std::int64_t liste = old_id;
  // The old id could not be used, so the list gets a new one, and from here on the slots must go
  // to liste, not old_id.
  if (db_.changes() == 0) {
    auto fresh = cekim_listesi::unique_shot_list_name(db_, snapshot->ad, std::nullopt);
    if (!fresh) return std::unexpected(fresh.error());
    if (auto r = run("INSERT INTO cekim_listeleri (ad, sira, created_at, sablon) VALUES (?1, ?2, "
                     "?3, ?4)",
                     *fresh, snapshot->sira, snapshot->created_at, snapshot->sablon);
        !r) {
      return std::unexpected(r.error());
    }
    liste = db_.last_insert_rowid();
  }
  for (const auto& slot : snapshot->kutucuklar) {
    // No list is passed, so a clip may return here even if it stands in a slot of another list.
    auto clip = restorable_clip(slot.file_id, std::nullopt);
    if (!clip) return std::unexpected(clip.error());
    if (auto r = run("INSERT OR IGNORE INTO cekim_kutucuklari (id, liste_id, sira, ad, file_id) "
                     "VALUES (?1, ?2, ?3, ?4, ?5)",
                     slot.id, liste, slot.sira, slot.ad, *clip);
        !r) {
      return std::unexpected(r.error());
    }
    // Decided per slot: one whose old id is taken gets a new id, while the others keep theirs.
    if (db_.changes() == 0) {
      if (auto r = run("INSERT INTO cekim_kutucuklari (liste_id, sira, ad, file_id) VALUES (?1, "
                       "?2, ?3, ?4)",
                       liste, slot.sira, slot.ad, *clip);
          !r) {
        return std::unexpected(r.error());
      }
    }
  }
  CORVAK_TRY(cekim_listesi::renumber_slots(db_, liste));
  return Outcome::Done;
}

}  // namespace corvak::katalog::undo_detail
