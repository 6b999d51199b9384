/*
 * Reverts one recorded group of actions and reports what was undone. undo_group reads the group's
 * live rows from eylemler, opens a savepoint and hands them to revert, which first finds the clips
 * edited since and then passes the remaining rows to Engine::handle. handle picks the reversal by
 * the row's tur, with onceki holding the earlier value and sonraki what the action left. Rows run
 * in ascending id, since a recreated collection must exist before its members return. An error
 * rolls the whole group back, while a reversal that no longer applies only raises the skipped
 * count.
 */
#include "komut/katalog/undo_engine.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "cekim_listesi.h"
#include "db/change_notification.h"
#include "db/savepoint.h"
#include "db/search_rows.h"
#include "db/settings.h"
#include "komut/katalog/annotations.h"
#include "komut/katalog/decisions.h"
#include "komut/katalog/statements.h"
#include "runtime/log.h"

namespace corvak::katalog {
namespace {

using db::SqlResult;
using OptId = std::optional<std::int64_t>;
using OptText = std::optional<std::string>;

// One row of eylemler. The meaning of its fields depends on tur: onceki is a plain value for a
// note, a tag name for tag, a collection id as text for collection and a snapshot for a deleted
// list. koleksiyon_id holds a shot list's id for kutucuk_sil and cekim_listesi_sil.
struct Row {
  std::int64_t id = 0;
  OptId file_id;
  OptId koleksiyon_id;
  std::string tur;
  OptText onceki;
  OptText sonraki;
};

// Done also covers rows with nothing to act on, such as a note row without a file_id. Skipped is
// counted in atlanan; neither stops the group.
enum class Outcome { Done, Skipped };

// Accepts a text only when all of it is a decimal number that fits 64 bits: "42" gives 42, while
// "42a", " 42", an empty text and an overflowing number give nothing.
std::optional<std::int64_t> whole_number(const OptText& text) {
  if (!text || text->empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* end = text->data() + text->size();
  auto [at, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc() || at != end) return std::nullopt;
  return value;
}

// A blank text and none are the same value here.
OptText comparable(const OptText& text) {
  if (!text) return std::nullopt;
  std::string t = trim_text(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

// Picks the lowest of 1 to 9 that no collection uses: with 1, 2 and 4 taken it gives 3, and with
// all nine taken MIN over no rows gives NULL. The IS NOT NULL filter matters because NOT IN
// against a list holding a NULL is never true, so no number would be found free.
constexpr std::string_view kFreeSlot =
    "(SELECT MIN(n) FROM (SELECT 1 AS n UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 "
    "UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT "
    "9) WHERE n NOT IN (SELECT yuva FROM collections WHERE yuva IS NOT NULL))";

// Carries what one undo needs across its rows: prepared statements, collections that came back
// under a new id, and clips returned to the library. Use one engine per group, and call it inside
// a savepoint, as it opens none itself.
class Engine {
 public:
  Engine(db::Connection& db, std::int64_t grup, std::int64_t now) : db_(db), grup_(grup), now_(now) {}

  SqlResult<std::unordered_set<std::int64_t>> changed_later(const std::vector<Row>& rows);
  SqlResult<Outcome> handle(const Row& row);
  const Ids& brought_back() const { return brought_back_; }

 private:
  // Statements prepared once per undo, so a group of thousands of rows
  // compiles each statement once.
  SqlResult<db::Statement*> statement(std::string_view sql) {
    // The cache is keyed by a view of the SQL, not a copy, so the text must outlive the engine:
    // pass literals or static strings, not a string built on the spot.
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
      auto made = db_.prepare(sql);
      if (!made) return std::unexpected(made.error());
      it = cache_.emplace(sql, std::move(*made)).first;
    }
    // A cached statement may still stand on a row, as text_of steps once and stops, and SQLite
    // refuses new bindings until it is reset. The pointer returned stays valid when the map grows,
    // because unordered_map does not move its elements.
    it->second.reset();
    return &it->second;
  }
  template <class... Args>
  SqlResult<void> run(std::string_view sql, const Args&... args) {
    auto stmt = statement(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = (*stmt)->bind_all(args...); !bound) return bound;
    return (*stmt)->run();
  }
  // The first row's first column; none when there is no row or it is NULL.
  template <class... Args>
  SqlResult<OptText> text_of(std::string_view sql, const Args&... args) {
    auto stmt = statement(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = (*stmt)->bind_all(args...); !bound) return std::unexpected(bound.error());
    auto row = (*stmt)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return OptText{};
    return (*stmt)->column_optional_text(0);
  }
  template <class... Args>
  SqlResult<bool> truth(std::string_view sql, const Args&... args) {
    auto value = text_of(sql, args...);
    if (!value) return std::unexpected(value.error());
    // A NULL or a missing row is false, just like "0", so a condition that SQLite evaluates to
    // NULL reads as not met.
    return *value && *value != "0";
  }

  SqlResult<Outcome> tag(const Row& row);
  SqlResult<Outcome> collection(const Row& row, std::int64_t collection_id);
  SqlResult<Outcome> put_back(std::int64_t file_id, std::int64_t collection_id);
  SqlResult<Outcome> recreate_collection(const Row& row);
  SqlResult<Outcome> scene(const Row& row);
  SqlResult<bool> reference_exists(const SlotReference& ref);
  SqlResult<Outcome> slot_placement(const Row& row);
  SqlResult<std::optional<std::int64_t>> restorable_clip(OptId file_id, OptId liste_id);
  SqlResult<Outcome> restore_slot(const Row& row);
  SqlResult<Outcome> restore_list(const Row& row);
  SqlResult<Outcome> bring_back(const Row& row);
  SqlResult<Outcome> recall_setting(const Row& row);

  db::Connection& db_;
  std::int64_t grup_;
  std::int64_t now_;
  std::unordered_map<std::string_view, db::Statement> cache_;
  std::unordered_map<std::int64_t, std::int64_t> recreated_;  // old collection id -> new
  Ids brought_back_;
};

// Finds clips whose note, title, rating or state no longer equals what the action left in sonraki.
// If the action turned a note from "a" into "b" and it now reads "c", the clip's id is returned
// and revert skips all its rows in the group. It must run before the first handle call, which
// overwrites the values compared here.
SqlResult<std::unordered_set<std::int64_t>> Engine::changed_later(const std::vector<Row>& rows) {
  static const std::unordered_map<std::string_view, std::string_view> kCurrent = {
      {"note", "SELECT note FROM files WHERE id = ?1"},
      {"rating",
       "SELECT value FROM decisions WHERE file_id = ?1 AND kind = 'rating' ORDER BY id DESC LIMIT "
       "1"},
      {"state",
       "SELECT value FROM decisions WHERE file_id = ?1 AND kind = 'state' ORDER BY id DESC LIMIT "
       "1"},
      {"title", "SELECT title FROM files WHERE id = ?1"},
  };
  std::unordered_set<std::int64_t> changed;
  for (const Row& row : rows) {
    if (!row.file_id) continue;
    auto query = kCurrent.find(row.tur);
    if (query == kCurrent.end()) continue;
    auto current = text_of(query->second, *row.file_id);
    if (!current) return std::unexpected(current.error());
    if (comparable(*current) != comparable(row.sonraki)) changed.insert(*row.file_id);
  }
  return changed;
}

SqlResult<Outcome> Engine::handle(const Row& row) {
  const std::string& tur = row.tur;
  auto done = [](SqlResult<void> r) -> SqlResult<Outcome> {
    if (!r) return std::unexpected(r.error());
    return Outcome::Done;
  };
  if (tur == "state" || tur == "rating") {
    if (!row.file_id) return Outcome::Done;
    // Decisions are appended, not edited: the newest id is the current one, so the earlier value
    // is inserted as a new row. With no earlier value the new row holds NULL, which supersedes the
    // action's decision.
    const OptText value = row.onceki && !row.onceki->empty() ? row.onceki : std::nullopt;
    return done(
        run("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (?1, ?2, ?3, ?4)",
            *row.file_id, tur, value, now_));
  }
  if (tur == "note" || tur == "title") {
    if (!row.file_id) return Outcome::Done;
    return done(run(tur == "note" ? "UPDATE files SET note = ?2 WHERE id = ?1"
                                  : "UPDATE files SET title = ?2 WHERE id = ?1",
                    *row.file_id, row.onceki));
  }
  if (tur == "tag") return tag(row);
  if (tur == "collection") {
    auto id = whole_number(row.onceki);
    if (!row.file_id || !id || *id < 1) return Outcome::Done;
    return collection(row, *id);
  }
  if (tur == "collection_create") {
    if (!row.koleksiyon_id) return Outcome::Done;
    return done(run("DELETE FROM collections WHERE id = ?1", *row.koleksiyon_id));
  }
  if (tur == "collection_rename") {
    if (!row.koleksiyon_id || !row.onceki) return Outcome::Done;
    // Another collection may have taken the old name meanwhile. The check ignores ASCII case, and
    // id <> ?2 keeps the collection from blocking itself, so "trip" can go back to "Trip".
    auto taken = truth(
        "SELECT COUNT(*) > 0 FROM collections WHERE name = ?1 COLLATE NOCASE AND id <> ?2",
        *row.onceki, *row.koleksiyon_id);
    if (!taken) return std::unexpected(taken.error());
    if (*taken) return Outcome::Skipped;
    return done(run("UPDATE collections SET name = ?2 WHERE id = ?1", *row.koleksiyon_id,
                    *row.onceki));
  }
  if (tur == "collection_delete") {
    if (!row.koleksiyon_id || !row.onceki) return Outcome::Done;
    return recreate_collection(row);
  }
  if (tur == "collection_delete_member") {
    auto id = whole_number(row.onceki);
    if (!row.file_id || !id) return Outcome::Done;
    // Member rows name the collection's old id. If recreated_ holds 7 -> 12, a row saying 7 goes
    // into 12, so the collection_delete row must come earlier in the group.
    auto mapped = recreated_.find(*id);
    return put_back(*row.file_id, mapped == recreated_.end() ? *id : mapped->second);
  }
  if (tur == "scene") return row.file_id ? scene(row) : SqlResult<Outcome>(Outcome::Done);
  if (tur == "kutucuk") return row.file_id ? slot_placement(row) : SqlResult<Outcome>(Outcome::Done);
  if (tur == "kutucuk_sil")
    return row.koleksiyon_id ? restore_slot(row) : SqlResult<Outcome>(Outcome::Done);
  if (tur == "cekim_listesi_sil")
    return row.koleksiyon_id ? restore_list(row) : SqlResult<Outcome>(Outcome::Done);
  if (tur == "kutuphaneden_cikar")
    return row.file_id ? bring_back(row) : SqlResult<Outcome>(Outcome::Done);
  if (tur == "recall_tanima") return recall_setting(row);
  // An unknown kind is skipped and not treated as an error, so the group's other rows can still be
  // undone.
  write_log_line(kLogError, "geri alma: bilinmeyen eylem türü '" + tur + "' atlandı (grup " +
                                std::to_string(grup_) + ")");
  return Outcome::Skipped;
}

// A sonraki of "1" means the action added the tag, so undo takes it off the clip but leaves the
// tag itself in tags. Other values mean it was removed, and it is put back.
SqlResult<Outcome> Engine::tag(const Row& row) {
  if (!row.file_id || !row.onceki) return Outcome::Done;
  if (row.sonraki == "1") {
    if (auto r = run("DELETE FROM file_tags WHERE file_id = ?1 AND tag_id = (SELECT id FROM tags "
                     "WHERE name = ?2)",
                     *row.file_id, *row.onceki);
        !r) {
      return std::unexpected(r.error());
    }
    return Outcome::Done;
  }
  // The source follows the "0:" prefix: "0:abc" restores the tag with source abc. A bare "0:" or a
  // text without the prefix falls back to manual.
  std::string source = "manual";
  if (row.sonraki && row.sonraki->size() > 2 && row.sonraki->starts_with("0:"))
    source = row.sonraki->substr(2);
  // The tag's own row may be gone by now, and the subselect in the next statement would then find
  // no id, so the name is added first.
  if (auto r = run("INSERT OR IGNORE INTO tags (name) VALUES (?1)", *row.onceki); !r)
    return std::unexpected(r.error());
  if (auto r = run("INSERT OR IGNORE INTO file_tags (file_id, tag_id, source) VALUES (?1, (SELECT "
                   "id FROM tags WHERE name = ?2), ?3)",
                   *row.file_id, *row.onceki, source);
      !r) {
    return std::unexpected(r.error());
  }
  return Outcome::Done;
}

SqlResult<Outcome> Engine::collection(const Row& row, std::int64_t collection_id) {
  if (row.sonraki == "1") {
    if (auto r = run("DELETE FROM collection_items WHERE file_id = ?1 AND collection_id = ?2",
                     *row.file_id, collection_id);
        !r) {
      return std::unexpected(r.error());
    }
    return Outcome::Done;
  }
  return put_back(*row.file_id, collection_id);
}

// Puts a clip at the end of a collection, not at its former place: sort_order becomes one above
// the highest, or 1 when the collection is empty. Skipped means the collection no longer exists.
SqlResult<Outcome> Engine::put_back(std::int64_t file_id, std::int64_t collection_id) {
  auto exists = truth("SELECT COUNT(*) > 0 FROM collections WHERE id = ?1", collection_id);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return Outcome::Skipped;
  if (auto r = run("INSERT OR IGNORE INTO collection_items (collection_id, file_id, sort_order) "
                   "VALUES (?1, ?2, (SELECT COALESCE(MAX(sort_order), 0) + 1 FROM "
                   "collection_items WHERE collection_id = ?1))",
                   collection_id, file_id);
      !r) {
    return std::unexpected(r.error());
  }
  return Outcome::Done;
}

// Brings a collection back under its old id and name when both are free. Otherwise it gets a new
// id and a numbered name, and the change of id goes into recreated_ for the member rows that
// follow. In both cases created_at is the time of the undo.
SqlResult<Outcome> Engine::recreate_collection(const Row& row) {
  const std::int64_t old_id = *row.koleksiyon_id;
  const std::string& name = *row.onceki;
  auto id_taken = truth("SELECT COUNT(*) > 0 FROM collections WHERE id = ?1", old_id);
  if (!id_taken) return std::unexpected(id_taken.error());
  constexpr std::string_view kNameFree =
      "SELECT COUNT(*) = 0 FROM collections WHERE name = ?1 COLLATE NOCASE";
  if (!*id_taken) {
    auto free = truth(kNameFree, name);
    if (!free) return std::unexpected(free.error());
    if (*free) {
      // Static because the statement cache keeps only a view of this text.
      static const std::string kInsert =
          "INSERT INTO collections (id, name, created_at, yuva) VALUES (?1, ?2, ?3, " +
          std::string(kFreeSlot) + ")";
      if (auto r = run(kInsert, old_id, name, now_); !r) return std::unexpected(r.error());
      return Outcome::Done;
    }
  }
  std::string candidate;
  // Stops at the first free name: with "Trip" and "Trip 2" present it uses "Trip 3". The number is
  // added even when only the id was taken.
  for (std::int64_t n = 2;; ++n) {
    candidate = name + " " + std::to_string(n);
    auto free = truth(kNameFree, candidate);
    if (!free) return std::unexpected(free.error());
    if (*free) break;
  }
  static const std::string kInsertNew =
      "INSERT INTO collections (name, created_at, yuva) VALUES (?1, ?2, " + std::string(kFreeSlot) +
      ")";
  if (auto r = run(kInsertNew, candidate, now_); !r) return std::unexpected(r.error());
  recreated_[old_id] = db_.last_insert_rowid();
  return Outcome::Done;
}

// Reverts a change to a range within a clip. With no onceki the action created the range, so it is
// deleted by the id in sonraki. Otherwise the values in onceki are written back: as an update if
// the range still exists, or as an insert under its old id if it is gone.
SqlResult<Outcome> Engine::scene(const Row& row) {
  // A record that cannot be read is an error and not a skip, so it rolls the whole group back.
  auto unreadable = [&] {
    return std::unexpected(db::SqliteError::generic(
        "geri alma: aralık kaydı okunamadı (grup " + std::to_string(grup_) + ")"));
  };
  if (!row.onceki) {
    if (!row.sonraki) return Outcome::Done;
    auto after = read_aralik_kaydi(*row.sonraki);
    if (!after) return unreadable();
    if (auto r = run("DELETE FROM clips WHERE id = ?1 AND file_id = ?2 AND is_whole_file = 0",
                     after->id, *row.file_id);
        !r) {
      return std::unexpected(r.error());
    }
    return Outcome::Done;
  }
  auto before = read_aralik_kaydi(*row.onceki);
  if (!before) return unreadable();
  auto exists =
      truth("SELECT EXISTS(SELECT 1 FROM clips WHERE id = ?1 AND is_whole_file = 0)", before->id);
  if (!exists) return std::unexpected(exists.error());
  SqlResult<void> written =
      *exists ? run("UPDATE clips SET start_ms = ?2, end_ms = ?3, title = ?4, note = ?5 WHERE id = "
                    "?1 AND file_id = ?6 AND is_whole_file = 0",
                    before->id, before->start_ms, before->end_ms, before->title, before->note,
                    *row.file_id)
              : run("INSERT INTO clips (id, file_id, start_ms, end_ms, is_whole_file, title, note) "
                    "VALUES (?1, ?2, ?3, ?4, 0, ?5, ?6)",
                    before->id, *row.file_id, before->start_ms, before->end_ms, before->title,
                    before->note);
  if (!written) return std::unexpected(written.error());
  return Outcome::Done;
}

// Tells whether the recorded slot still exists. SQLite can give a deleted row's id to a new row,
// so a reference that carries the list's id and created_at must match both; one without them is
// matched by slot id alone.
SqlResult<bool> Engine::reference_exists(const SlotReference& ref) {
  if (ref.liste_id && ref.liste_created_at) {
    return truth(
        "SELECT EXISTS(SELECT 1 FROM cekim_kutucuklari k JOIN cekim_listeleri l ON l.id = "
        "k.liste_id WHERE k.id = ?1 AND l.id = ?2 AND l.created_at = ?3)",
        ref.slot_id, *ref.liste_id, *ref.liste_created_at);
  }
  return truth("SELECT EXISTS(SELECT 1 FROM cekim_kutucuklari WHERE id = ?1)", ref.slot_id);
}

// Undoes a clip's move between slots: sonraki names the slot it entered, onceki the one it left,
// and either may be absent. If the entered slot is gone the row counts as skipped, yet the clip is
// still put back where it came from.
SqlResult<Outcome> Engine::slot_placement(const Row& row) {
  const std::int64_t clip = *row.file_id;
  Outcome outcome = Outcome::Done;
  if (auto entered = read_slot_reference(row.sonraki)) {
    auto exists = reference_exists(*entered);
    if (!exists) return std::unexpected(exists.error());
    if (*exists) {
      // Testing file_id empties the slot only while this clip stands in it, so another clip placed
      // there since stays.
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
    if (auto r = run("UPDATE cekim_kutucuklari SET file_id = ?2 WHERE id = ?1", left->slot_id, clip);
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
  // Without COALESCE a clip with no state decision would compare NULL with 'reject', truth would
  // return false, and the slot would come back empty. With no liste_id, IS matches only slots that
  // have no list, so placements in other lists do not count.
  auto ok = truth(
      "SELECT EXISTS(SELECT 1 FROM files WHERE id = ?1) AND COALESCE((SELECT value FROM decisions "
      "WHERE file_id = ?1 AND kind = 'state' ORDER BY id DESC LIMIT 1), '') <> 'reject' AND NOT "
      "EXISTS(SELECT 1 FROM cekim_kutucuklari WHERE liste_id IS ?2 AND file_id = ?1)",
      *file_id, liste_id);
  if (!ok) return std::unexpected(ok.error());
  return *ok ? file_id : OptId{};
}

// Puts a deleted slot back into its list, which must still match by id and created_at. If its clip
// may not return, the slot comes back empty.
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
  // Makes room first: in a list numbered 1, 2, 3, a slot returning at 2 pushes the last two to 3
  // and 4.
  if (auto r = run("UPDATE cekim_kutucuklari SET sira = sira + 1 WHERE liste_id = ?1 AND sira >= ?2",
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
  // Zero means OR IGNORE dropped the insert, for instance because the old id is in use; the slot
  // then gets a new id. The count belongs to the latest write, so no other write may come between.
  if (db_.changes() == 0) {
    if (auto r = run("INSERT INTO cekim_kutucuklari (liste_id, sira, ad, file_id) VALUES (?1, ?2, "
                     "?3, ?4)",
                     liste, snapshot->sira, snapshot->ad, *clip);
        !r) {
      return std::unexpected(r.error());
    }
  }
  if (auto r = renumber_slots(db_, liste); !r) return std::unexpected(r.error());
  return Outcome::Done;
}

// Rebuilds a deleted shot list and its slots from the snapshot in onceki, keeping old ids where
// they are free. created_at comes from the snapshot and not from now_, because slot references and
// slot snapshots recognise a list by id and created_at together.
SqlResult<Outcome> Engine::restore_list(const Row& row) {
  if (!row.onceki) return Outcome::Done;
  auto snapshot = read_liste_fotografi(*row.onceki);
  if (!snapshot) return Outcome::Done;
  const std::int64_t old_id = *row.koleksiyon_id;
  auto name = unique_shot_list_name(db_, snapshot->ad, old_id);
  if (!name) return std::unexpected(name.error());
  if (auto r = run("INSERT OR IGNORE INTO cekim_listeleri (id, ad, sira, created_at, sablon) VALUES "
                   "(?1, ?2, ?3, ?4, ?5)",
                   old_id, *name, snapshot->sira, snapshot->created_at, snapshot->sablon);
      !r) {
    return std::unexpected(r.error());
  }
  std::int64_t liste = old_id;
  // When the old id could not be used, the list is inserted under a new one, and liste must switch
  // to it before the slots are written.
  if (db_.changes() == 0) {
    auto fresh = unique_shot_list_name(db_, snapshot->ad, std::nullopt);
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
    auto clip = restorable_clip(slot.file_id, std::nullopt);
    if (!clip) return std::unexpected(clip.error());
    if (auto r = run("INSERT OR IGNORE INTO cekim_kutucuklari (id, liste_id, sira, ad, file_id) "
                     "VALUES (?1, ?2, ?3, ?4, ?5)",
                     slot.id, liste, slot.sira, slot.ad, *clip);
        !r) {
      return std::unexpected(r.error());
    }
    if (db_.changes() == 0) {
      if (auto r = run("INSERT INTO cekim_kutucuklari (liste_id, sira, ad, file_id) VALUES (?1, "
                       "?2, ?3, ?4)",
                       liste, slot.sira, slot.ad, *clip);
          !r) {
        return std::unexpected(r.error());
      }
    }
  }
  if (auto r = renumber_slots(db_, liste); !r) return std::unexpected(r.error());
  return Outcome::Done;
}

// Clears deleted_at only while it equals the time stored in sonraki, so a clip removed again
// later, or already back, is left alone. An unreadable time is bound as NULL, which equals
// nothing, and the row is skipped. Clips listed in trashed stay out too.
SqlResult<Outcome> Engine::bring_back(const Row& row) {
  if (auto r = run("UPDATE files SET deleted_at = NULL WHERE id = ?1 AND deleted_at = ?2 AND NOT "
                   "EXISTS (SELECT 1 FROM trashed WHERE file_id = ?1)",
                   *row.file_id, whole_number(row.sonraki));
      !r) {
    return std::unexpected(r.error());
  }
  if (db_.changes() == 0) return Outcome::Skipped;
  brought_back_.push_back(*row.file_id);
  return Outcome::Done;
}

// Restores the setting only while it holds the value the action left; after a later change the row
// is skipped. With no onceki the value becomes "0", and the upsert also covers a key that is not
// stored.
SqlResult<Outcome> Engine::recall_setting(const Row& row) {
  constexpr std::string_view kKey = "recall.tanima.kapali";
  if (db::read_setting(db_, kKey) != row.sonraki) return Outcome::Skipped;
  if (auto r = run("INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE "
                   "SET value = excluded.value",
                   kKey, row.onceki.value_or("0"));
      !r) {
    return std::unexpected(r.error());
  }
  return Outcome::Done;
}

SqlResult<std::vector<Row>> read_live_rows(db::Connection& db, std::int64_t grup) {
  std::vector<Row> rows;
  auto read = db.prepare(
      "SELECT id, file_id, koleksiyon_id, tur, onceki, sonraki FROM eylemler WHERE grup = ?1 AND "
      "undone_at IS NULL AND " +
      live_undo_condition("eylemler.") + " ORDER BY id");
  if (!read) return std::unexpected(read.error());
  if (auto bound = read->bind(1, grup); !bound) return std::unexpected(bound.error());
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
  auto changed = engine.changed_later(rows);
  if (!changed) return std::unexpected(changed.error());
  for (const Row& row : rows) {
    // A clip changed since is left out entirely, and each of its rows counts: one with two rows
    // adds 2 to atlanan.
    if (row.file_id && changed->contains(*row.file_id)) {
      ++result.atlanan;
      continue;
    }
    auto outcome = engine.handle(row);
    if (!outcome) return std::unexpected(outcome.error());
    if (*outcome == Outcome::Skipped) ++result.atlanan;
  }
  // Skipped rows are marked along with the others, so a second undo of the group does not try them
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
  // A clip with several rows appears once per row in result.ids; only the copy for the search
  // refresh is reduced to distinct ids. Clips whose reversal handle skipped are listed too.
  for (const Row& row : rows) {
    if (row.file_id && !changed->contains(*row.file_id)) result.ids.push_back(*row.file_id);
  }
  if (!result.ids.empty()) {
    Ids distinct = result.ids;
    std::ranges::sort(distinct);
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    if (auto refreshed = db::refresh_search_rows(db, distinct); !refreshed)
      return std::unexpected(refreshed.error());
  }
  Ids collections;
  for (const Row& row : rows) {
    // Undoing a rename affects clips that have no row in the group, so the present members of the
    // collections named by these rows are refreshed as well.
    if (row.tur.starts_with("collection") && row.koleksiyon_id)
      collections.push_back(*row.koleksiyon_id);
  }
  if (!collections.empty()) {
    auto members = db.prepare("SELECT DISTINCT file_id FROM collection_items WHERE collection_id IN (" +
                              id_list_text(collections) + ")");
    if (!members) return std::unexpected(members.error());
    Ids clips;
    if (auto listed =
            each_row(*members, [&](db::Statement& s) { clips.push_back(s.column_int64(0)); });
        !listed) {
      return listed;
    }
    if (!clips.empty()) {
      if (auto refreshed = db::refresh_search_rows(db, clips); !refreshed)
        return std::unexpected(refreshed.error());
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

// Undoes one group as a unit. A group without live rows, such as one already undone, gives an
// empty optional and not an error, and nothing is written.
std::expected<std::optional<UndoResult>, std::string> undo_group(db::Connection& db,
                                                                 std::int64_t grup,
                                                                 std::int64_t now) {
  auto rows = read_live_rows(db, grup);
  if (!rows) return std::unexpected(rows.error().message);
  if (rows->empty()) return std::optional<UndoResult>{};
  // Counts the distinct clips whose rows fail the live condition and so stay out of this undo;
  // rows without a file_id do not count. It must run before revert, which can mark some of these
  // rows as undone.
  auto copte = db.query_int64(
      "SELECT COUNT(DISTINCT file_id) FROM eylemler WHERE grup = ?1 AND undone_at IS NULL AND NOT " +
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
  // Recorded only after the release, so clips whose return was rolled back are not announced.
  if (!brought_back.empty()) db::record_changed_file_ids(brought_back);
  // Counts rows, not clips: 5 rows with 2 skipped give 3. Rows that had nothing to act on count as
  // undone.
  result.adet = static_cast<std::int64_t>(rows->size()) - result.atlanan;
  return result;
}

}  // namespace corvak::katalog
