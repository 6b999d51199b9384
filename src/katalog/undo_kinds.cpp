/*
 * Turns a logged action back into database writes: handle picks the reversal by the row's tur and
 * most kinds end in one or two statements run through the engine's statement cache. Done also
 * covers rows with nothing to write, Skipped means the target is gone, taken or changed, and a
 * database error is passed up to the caller. Rows of one group share state through the engine: a
 * collection recreated under a new id is remembered in recreated_, so its collection_delete row
 * must be handled before its member rows. changed_later only reads, and handle does not consult
 * its result.
 */
#include "katalog/undo_kinds.h"

#include <charconv>

#include "db/settings.h"
#include "katalog/annotations.h"
#include "runtime/log.h"
#include "runtime/try.h"

namespace corvak::katalog::undo_detail {
namespace {

// Lowest yuva from 1 to 9 that no collection holds: with 1, 2 and 4 taken it gives 3, with all
// nine taken MIN over no rows gives NULL. The IS NOT NULL filter matters, because a single NULL in
// the list would make NOT IN true for no number.
constexpr std::string_view kFreeSlot =
    "(SELECT MIN(n) FROM (SELECT 1 AS n UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 "
    "UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT "
    "9) WHERE n NOT IN (SELECT yuva FROM collections WHERE yuva IS NOT NULL))";

}  // namespace

// The whole text must be one decimal number that fits 64 bits: "12" and "-3" pass, while "12a", "
// 12", "+12" and an overflowing number give none.
std::optional<std::int64_t> whole_number(const OptText& text) {
  if (!text || text->empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* end = text->data() + text->size();
  auto [at, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc() || at != end) return std::nullopt;
  return value;
}

OptText comparable(const OptText& text) {
  if (!text) return std::nullopt;
  std::string t = trim_text(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

SqlResult<std::unordered_set<std::int64_t>> Engine::changed_later(const std::vector<Row>& rows) {
  // Kinds missing from this table are never reported as changed. Ratings and states keep a history
  // in decisions, so the row with the highest id is the current value.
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
    // The logged after-value is what the item should still hold. If the row says "4" and the
    // rating is now "5", the clip goes into the set, once for the clip and not per kind.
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
    // An empty before-value is stored as NULL. The old value is added as a new decision, not
    // written over the last one, so it becomes current by having the highest id.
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
    // For this kind onceki holds the collection's id as text; anything that is not a number of at
    // least 1 leaves the row without effect.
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
    // NOCASE makes "Yaz" clash with "yaz" in another collection. Leaving out the collection's own
    // id still lets a rename that changed only the case be reverted.
    auto taken =
        truth("SELECT COUNT(*) > 0 FROM collections WHERE name = ?1 COLLATE NOCASE AND id <> ?2",
              *row.onceki, *row.koleksiyon_id);
    if (!taken) return std::unexpected(taken.error());
    if (*taken) return Outcome::Skipped;
    return done(
        run("UPDATE collections SET name = ?2 WHERE id = ?1", *row.koleksiyon_id, *row.onceki));
  }
  if (tur == "collection_delete") {
    if (!row.koleksiyon_id || !row.onceki) return Outcome::Done;
    return recreate_collection(row);
  }
  if (tur == "collection_delete_member") {
    auto id = whole_number(row.onceki);
    if (!row.file_id || !id) return Outcome::Done;
    // Member rows name the deleted collection's old id. If collection 7 had to come back as 12,
    // the map sends its members to 12; without an entry the old id is used as it stands.
    auto mapped = recreated_.find(*id);
    return put_back(*row.file_id, mapped == recreated_.end() ? *id : mapped->second);
  }
  // The handlers from here on dereference file_id or koleksiyon_id without checking, so the test
  // has to happen before the call.
  if (tur == "scene") return row.file_id ? scene(row) : SqlResult<Outcome>(Outcome::Done);
  if (tur == "kutucuk")
    return row.file_id ? slot_placement(row) : SqlResult<Outcome>(Outcome::Done);
  if (tur == "kutucuk_sil")
    return row.koleksiyon_id ? restore_slot(row) : SqlResult<Outcome>(Outcome::Done);
  if (tur == "cekim_listesi_sil")
    return row.koleksiyon_id ? restore_list(row) : SqlResult<Outcome>(Outcome::Done);
  if (tur == "kutuphaneden_cikar")
    return row.file_id ? bring_back(row) : SqlResult<Outcome>(Outcome::Done);
  if (tur == "recall_tanima") return recall_setting(row);
  // An unknown kind is logged and counted as skipped, not returned as an error, so it does not
  // stop the rest of the group.
  write_log_line(kLogError, "geri alma: bilinmeyen eylem türü '" + tur + "' atlandı (grup " +
                                std::to_string(grup_) + ")");
  return Outcome::Skipped;
}

SqlResult<Outcome> Engine::tag(const Row& row) {
  if (!row.file_id || !row.onceki) return Outcome::Done;
  // "1" means the tag was put on, so the link is removed while the tag's name stays in tags. Any
  // other value, or none, means it was taken off and goes back on.
  if (row.sonraki == "1") {
    if (auto r = run("DELETE FROM file_tags WHERE file_id = ?1 AND tag_id = (SELECT id FROM tags "
                     "WHERE name = ?2)",
                     *row.file_id, *row.onceki);
        !r) {
      return std::unexpected(r.error());
    }
    return Outcome::Done;
  }
  std::string source = "manual";
  // The text after "0:" is the link's former source: "0:abc" gives "abc". A bare "0" or "0:" keeps
  // "manual".
  if (row.sonraki && row.sonraki->size() > 2 && row.sonraki->starts_with("0:"))
    source = row.sonraki->substr(2);
  // The tag may have disappeared since, and the next statement looks up its id by name, so the
  // name has to exist first.
  CORVAK_TRY(run("INSERT OR IGNORE INTO tags (name) VALUES (?1)", *row.onceki));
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

SqlResult<Outcome> Engine::put_back(std::int64_t file_id, std::int64_t collection_id) {
  auto exists = truth("SELECT COUNT(*) > 0 FROM collections WHERE id = ?1", collection_id);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return Outcome::Skipped;
  // The clip goes to the end of the collection, not to its former position: after a highest
  // sort_order of 5 it gets 6, in an empty collection 1. A row that clashes with an existing one
  // is ignored and still counts as Done.
  if (auto r = run("INSERT OR IGNORE INTO collection_items (collection_id, file_id, sort_order) "
                   "VALUES (?1, ?2, (SELECT COALESCE(MAX(sort_order), 0) + 1 FROM "
                   "collection_items WHERE collection_id = ?1))",
                   collection_id, file_id);
      !r) {
    return std::unexpected(r.error());
  }
  return Outcome::Done;
}

// The old id and name are reused only when both are free. Otherwise the collection gets a new id
// and the first free numbered name, "Yaz 2", then "Yaz 3", even if only the id was taken.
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
      // Static because the statement cache keys on a view of the SQL text; a local string would
      // leave a dangling key behind.
      static const std::string kInsert =
          "INSERT INTO collections (id, name, created_at, yuva) VALUES (?1, ?2, ?3, " +
          std::string(kFreeSlot) + ")";
      CORVAK_TRY(run(kInsert, old_id, name, now_));
      return Outcome::Done;
    }
  }
  std::string candidate;
  for (std::int64_t n = 2;; ++n) {
    candidate = name + " " + std::to_string(n);
    auto free = truth(kNameFree, candidate);
    if (!free) return std::unexpected(free.error());
    if (*free) break;
  }
  static const std::string kInsertNew =
      "INSERT INTO collections (name, created_at, yuva) VALUES (?1, ?2, " + std::string(kFreeSlot) +
      ")";
  CORVAK_TRY(run(kInsertNew, candidate, now_));
  // Must directly follow the insert, since a later insert on the connection would change the rowid
  // returned here.
  recreated_[old_id] = db_.last_insert_rowid();
  return Outcome::Done;
}

SqlResult<Outcome> Engine::scene(const Row& row) {
  auto unreadable = [&] {
    return std::unexpected(db::SqliteError::generic("geri alma: aralık kaydı okunamadı (grup " +
                                                    std::to_string(grup_) + ")"));
  };
  // No before-value means the action created the range, so reverting deletes it. The is_whole_file
  // condition keeps the row that stands for the entire file out of reach.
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
  // Unlike the shot-list kinds, an unreadable snapshot here is an error, not a skip.
  if (!before) return unreadable();
  auto exists =
      truth("SELECT EXISTS(SELECT 1 FROM clips WHERE id = ?1 AND is_whole_file = 0)", before->id);
  if (!exists) return std::unexpected(exists.error());
  // A range that still exists is set back in place; a deleted one is inserted again under its old
  // id.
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

SqlResult<Outcome> Engine::bring_back(const Row& row) {
  // The deletion stamp must be the logged one. A file removed at 1000, brought back and removed
  // again at 2000 no longer matches the first row. A missing or unreadable stamp binds NULL, which
  // equals nothing, so that row is skipped too.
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

SqlResult<Outcome> Engine::recall_setting(const Row& row) {
  constexpr std::string_view kKey = "recall.tanima.kapali";
  // The setting is reverted only while it still holds the value this action wrote; a later change
  // wins.
  if (db::read_setting(db_, kKey) != row.sonraki) return Outcome::Skipped;
  if (auto r = run("INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE "
                   "SET value = excluded.value",
                   kKey, row.onceki.value_or("0"));
      !r) {
    return std::unexpected(r.error());
  }
  return Outcome::Done;
}

}  // namespace corvak::katalog::undo_detail
