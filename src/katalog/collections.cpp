/*
 * Keeps collections, their members and their slots in step with the undo rows and the search rows.
 * The edits open a savepoint or run inside durable_edit, read the old values first, then write,
 * and return an error's text when a step fails. Names are compared in folded form in C++ but
 * stored trimmed as typed. Functions returning SqlResult are the building blocks; those returning
 * a string error wrap them for the commands.
 */
#include "katalog/collections.h"

#include <set>

#include "db/savepoint.h"
#include "db/search_rows.h"
#include "katalog/annotations.h"
#include "katalog/decisions.h"
#include "katalog/statements.h"
#include "katalog/undo_log.h"
#include "runtime/error_text.h"
#include "runtime/log.h"
#include "runtime/try.h"

namespace corvak::katalog {
namespace {

constexpr std::string_view kDuplicateName = "error.backend.duplicate_collection_name";

// Gathers the ids into a vector before returning, so callers can change the tables afterwards
// without an open read. The order is unspecified, and an unknown collection gives an empty list.
db::SqlResult<std::vector<std::int64_t>> members_of(db::Connection& db,
                                                    std::int64_t collection_id) {
  std::vector<std::int64_t> members;
  auto read = db.prepare("SELECT file_id FROM collection_items WHERE collection_id = ?1");
  if (!read) return std::unexpected(read.error());
  CORVAK_TRY(read->bind(1, collection_id));
  auto done = each_row(*read, [&](db::Statement& row) { members.push_back(row.column_int64(0)); });
  if (!done) return std::unexpected(done.error());
  return members;
}

// The stored name; none when the collection does not exist.
db::SqlResult<std::optional<std::string>> name_of(db::Connection& db, std::int64_t collection_id) {
  return db.query_optional_text("SELECT name FROM collections WHERE id = ?1", collection_id);
}

db::SqlResult<void> refresh(db::Connection& db, const Ids& ids) {
  CORVAK_TRY(db::refresh_search_rows(db, ids));
  return {};
}

}  // namespace

// Folding happens in C++, not in SQL, so each call reads the whole table. " TRIP " finds a
// collection stored as "Trip".
db::SqlResult<std::optional<std::int64_t>> find_collection_by_folded_name(
    db::Connection& db, std::string_view name, std::optional<std::int64_t> except) {
  auto all = db.prepare("SELECT id, name FROM collections");
  if (!all) return std::unexpected(all.error());
  const std::string folded = fold_tag_name(name);
  std::optional<std::int64_t> found;
  auto done = each_row(*all, [&](db::Statement& row) {
    const std::int64_t id = row.column_int64(0);
    // An empty except equals no id, so nothing is left out then. After the first match the
    // remaining rows are stepped through but ignored.
    if (found || id == except) return;
    if (fold_tag_name(row.column_text(1)) == folded) found = id;
  });
  if (!done) return std::unexpected(done.error());
  return found;
}

db::SqlResult<std::pair<std::int64_t, bool>> find_or_create_collection(
    db::Connection& db, std::string_view name, std::int64_t created_at,
    std::optional<std::int64_t> preferred_slot) {
  const std::string trimmed = trim_text(name);
  auto existing = find_collection_by_folded_name(db, trimmed, std::nullopt);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return std::pair{**existing, false};
  // The CASE gives NULL when the preferred slot is missing, outside 1 to 9 or taken, and COALESCE
  // then falls back to the lowest free one. With 1, 2 and 4 taken, a wish for 7 gets 7 and a wish
  // for 4 gets 3. With all nine taken the collection is made without a slot. The IS NOT NULL
  // filters matter: a single NULL in a NOT IN list keeps the test from ever being true, so one
  // collection without a slot would make every slot look taken.
  auto inserted = db.execute(
      "INSERT OR IGNORE INTO collections (name, created_at, yuva) VALUES (?1, ?2, COALESCE( CASE "
      "WHEN ?3 BETWEEN 1 AND 9 AND ?3 NOT IN (SELECT yuva FROM collections WHERE yuva IS NOT "
      "NULL) THEN ?3 END, (SELECT MIN(n) FROM (SELECT 1 AS n UNION ALL SELECT 2 UNION ALL SELECT "
      "3 UNION ALL SELECT 4 UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL "
      "SELECT 8 UNION ALL SELECT 9) WHERE n NOT IN (SELECT yuva FROM collections WHERE yuva IS "
      "NOT NULL))))",
      trimmed, created_at, preferred_slot);
  if (!inserted) return std::unexpected(inserted.error());
  // An ignored insert changes no rows, so this tells a new collection from one already there; the
  // id is then read by name in both cases.
  const bool created = db.changes() > 0;
  auto id = db.query_int64("SELECT id FROM collections WHERE name = ?1", trimmed);
  if (!id) return std::unexpected(id.error());
  return std::pair{*id, created};
}

// Two kinds of nothing stay apart here: an unknown collection is an error, while an existing one
// without a slot succeeds with an empty value.
db::SqlResult<std::optional<std::int64_t>> collection_slot(db::Connection& db,
                                                           std::int64_t collection_id) {
  auto read = db.prepare("SELECT yuva FROM collections WHERE id = ?1");
  if (!read) return std::unexpected(read.error());
  CORVAK_TRY(read->bind(1, collection_id));
  auto row = read->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(db::SqliteError::generic("Query returned no rows"));
  return read->column_optional_int64(0);
}

db::SqlResult<void> set_collection_item(db::Connection& db, std::int64_t collection_id,
                                        const Ids& ids, bool member) {
  auto done = in_savepoint(db, [&]() -> db::SqlResult<void> {
    // The position is worked out anew for each inserted row: 1 in an empty collection, 6 after
    // positions 1, 2 and 5. Removal leaves gaps, and the next insert still goes after the highest
    // position.
    auto change = db.prepare(
        member ? "INSERT OR IGNORE INTO collection_items (collection_id, file_id, sort_order) "
                 "VALUES (?1, ?2, (SELECT COALESCE(MAX(sort_order), 0) + 1 FROM "
                 "collection_items WHERE collection_id = ?1))"
               : "DELETE FROM collection_items WHERE collection_id = ?1 AND file_id = ?2");
    if (!change) return std::unexpected(change.error());
    for (const std::int64_t id : ids) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // reset comes before each bind.
      change->reset();
      if (auto bound = change->bind_all(collection_id, id); !bound) return bound;
      if (auto ran = change->run(); !ran) return ran;
    }
    return {};
  });
  if (!done) return done;
  // Runs after the inner savepoint has ended, so a failure here does not take the membership rows
  // back by itself. A caller that needs both or neither holds a savepoint of its own, as
  // set_collection_membership does.
  return refresh(db, ids);
}

std::expected<void, std::string> set_collection_membership(db::Connection& db,
                                                           std::int64_t collection_id,
                                                           const Ids& ids, bool member,
                                                           std::int64_t now) {
  if (auto opened = db::open_savepoint(db); !opened) return std::unexpected(opened.error().message);
  // Once the savepoint is open, each failure before the release must leave through here, or the
  // savepoint would stay open with half the change in it.
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    db::rollback_savepoint(db);
    return std::unexpected(std::move(text));
  };
  // Clips set aside or rejected lose that state on joining a collection.
  std::vector<std::pair<std::int64_t, std::string>> cleared;
  if (member) {
    // The old states are read before anything is written, since the undo rows need the value each
    // clip had. Clips with no state or another one are left alone.
    auto states = file_state_flags(db, ids);
    if (!states) return fail(states.error().message);
    for (const std::int64_t id : ids) {
      auto it = states->find(id);
      if (it != states->end() && (it->second == "maybe" || it->second == "reject"))
        cleared.emplace_back(id, *it->second);
    }
  }
  auto memberships = collection_memberships(db, ids);
  if (!memberships) return fail(memberships.error().message);
  std::set<std::int64_t> already;
  for (const auto& [file, collection] : *memberships)
    if (collection == collection_id) already.insert(file);
  std::vector<std::int64_t> changing;
  std::set<std::int64_t> seen;
  // Keeps only clips whose membership really changes, each once, so undo cannot remove a clip that
  // was a member beforehand. For ids 5, 7, 7, 9 with 7 already in the collection, adding changes 5
  // and 9, and removing changes only 7.
  for (const std::int64_t id : ids) {
    if (!seen.insert(id).second) continue;
    if (already.contains(id) != member) changing.push_back(id);
  }
  if (!changing.empty()) {
    if (auto set = set_collection_item(db, collection_id, changing, member); !set)
      return fail(set.error().message);
  }
  // Does not depend on the list of changing clips: a clip that is already a member but still
  // "maybe" or "reject" loses that state too. The state is cleared by adding a decision without a
  // value.
  if (!cleared.empty()) {
    std::vector<std::int64_t> cleared_ids;
    for (const auto& entry : cleared) cleared_ids.push_back(entry.first);
    if (auto decided = insert_decision(db, cleared_ids, "state", std::nullopt, now); !decided)
      return fail(decided.error().message);
  }
  std::vector<UndoRecord> rows;
  // Adding clip 5 to collection 12 records "collection", "12", "1" and 5; removing it records "0"
  // in place of "1".
  for (const std::int64_t id : changing)
    rows.push_back({"collection", std::to_string(collection_id), member ? "1" : "0", id});
  for (const auto& [id, state] : cleared) rows.push_back({"state", state, std::nullopt, id});
  if (auto written = write_undo_group(db, rows, now); !written) {
    write_log_line(kLogError,
                   "set_in_collection geri alma kaydı yazılamadı: " + written.error().message);
    return fail(written.error().message);
  }
  if (auto released = db::release_savepoint_durably(db); !released)
    return std::unexpected(released.error().message);
  return {};
}

// The caller picks the group number, and the collection row and all its member rows carry it.
db::SqlResult<void> delete_collection_with_undo(db::Connection& db, std::int64_t collection_id,
                                                std::int64_t group, std::int64_t now) {
  auto name = name_of(db, collection_id);
  const std::optional<std::string> found = name ? *name : std::nullopt;
  // The undo rows, the deletion and the search rows are one unit: a deletion
  // that fails must not leave a live group for a collection that still exists.
  return in_savepoint(db, [&]() -> db::SqlResult<void> {
    if (found) {
      auto members = members_of(db, collection_id);
      if (!members) return std::unexpected(members.error());
      if (auto written = db.execute(
              "INSERT INTO eylemler (grup, tur, koleksiyon_id, onceki, created_at) VALUES (?1, "
              "'collection_delete', ?2, ?3, ?4)",
              group, collection_id, *found, now);
          !written) {
        return written;
      }
      // Here onceki holds the collection's id as text, whereas in the collection_delete row it
      // holds the name and the id has its own column.
      auto member_row = db.prepare(
          "INSERT INTO eylemler (grup, tur, file_id, onceki, created_at) VALUES (?1, "
          "'collection_delete_member', ?2, ?3, ?4)");
      if (!member_row) return std::unexpected(member_row.error());
      const std::string collection_text = std::to_string(collection_id);
      for (const std::int64_t file : *members) {
        member_row->reset();
        if (auto bound = member_row->bind_all(group, file, collection_text, now); !bound)
          return bound;
        if (auto ran = member_row->run(); !ran) return ran;
      }
    }
    // The ids for the search refresh have to be collected before the DELETE, because the
    // memberships may be gone after it.
    auto members = members_of(db, collection_id);
    if (!members) return std::unexpected(members.error());
    if (auto deleted = db.execute("DELETE FROM collections WHERE id = ?1", collection_id); !deleted)
      return deleted;
    return refresh(db, *members);
  });
}

db::SqlResult<std::vector<search::FilterChip>> list_collections_with_counts(db::Connection& db) {
  std::vector<search::FilterChip> out;
  // The deleted_at test sits in the join, not in a WHERE, so a collection without live members
  // stays in the list with count 0. COUNT(f.id) skips the NULLs of unmatched rows: three members,
  // one of them deleted, count as 2.
  auto read = db.prepare(
      "SELECT c.id, c.name, COUNT(f.id), c.yuva FROM collections c LEFT JOIN collection_items ci "
      "ON ci.collection_id = c.id LEFT JOIN files f ON f.id = ci.file_id AND f.deleted_at IS NULL "
      "GROUP BY c.id ORDER BY c.id");
  if (!read) return std::unexpected(read.error());
  auto done = each_row(*read, [&](db::Statement& row) {
    out.push_back({row.column_int64(0), "", row.column_text(1), row.column_int64(2), std::nullopt,
                   row.column_optional_int64(3)});
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

std::expected<std::int64_t, std::string> create_collection(db::Connection& db,
                                                           std::string_view name,
                                                           std::optional<std::int64_t> yuva,
                                                           std::int64_t now) {
  // Set from inside the lambda, because the edit itself hands back only success or an error.
  std::int64_t id = 0;
  auto done = durable_edit(db, [&]() -> db::SqlResult<void> {
    auto made = find_or_create_collection(db, name, now, yuva);
    if (!made) return std::unexpected(made.error());
    id = made->first;
    // The name was already there in folded form: its id is returned and no undo row is written,
    // since undoing would otherwise remove a collection this call did not make.
    if (!made->second) return {};
    auto written = write_collection_undo_record(db, "collection_create", id, std::nullopt,
                                                trim_text(name), now);
    if (!written) return std::unexpected(written.error());
    return {};
  });
  if (!done) return std::unexpected(std::move(done).error());
  return id;
}

std::expected<void, std::string> swap_collection_slots(db::Connection& db, std::int64_t a,
                                                       std::int64_t b) {
  if (a == b) return {};
  if (auto opened = db::open_savepoint(db); !opened) return std::unexpected(opened.error().message);
  auto work = [&]() -> db::SqlResult<void> {
    // Both slots are read before the first write, so an unknown collection fails with nothing
    // changed. With a on 2 and b on 5, both go to NULL, then a gets 5 and b gets 2. If b has no
    // slot, a ends without one and b takes a's.
    auto slot_a = collection_slot(db, a);
    if (!slot_a) return std::unexpected(slot_a.error());
    auto slot_b = collection_slot(db, b);
    if (!slot_b) return std::unexpected(slot_b.error());
    // Both cleared first, so the unique slot index holds in between.
    if (auto cleared = db.execute("UPDATE collections SET yuva = NULL WHERE id IN (?1, ?2)", a, b);
        !cleared) {
      return cleared;
    }
    if (auto set = db.execute("UPDATE collections SET yuva = ?1 WHERE id = ?2", *slot_b, a); !set)
      return set;
    return db.execute("UPDATE collections SET yuva = ?1 WHERE id = ?2", *slot_a, b);
  };
  if (auto done = work(); !done) {
    db::rollback_savepoint(db);
    return std::unexpected(done.error().message);
  }
  if (auto released = db::release_savepoint(db); !released)
    return std::unexpected(released.error().message);
  return {};
}

std::expected<void, std::string> delete_collection(db::Connection& db, std::int64_t collection_id,
                                                   std::int64_t now) {
  const std::int64_t group = next_undo_group(db);
  if (auto done = delete_collection_with_undo(db, collection_id, group, now); !done)
    return std::unexpected(done.error().message);
  return {};
}

std::expected<void, std::string> rename_collection(db::Connection& db, std::int64_t collection_id,
                                                   std::string_view name, std::int64_t now) {
  bool duplicate = false;
  auto done = durable_edit(db, [&]() -> db::SqlResult<void> {
    auto old_name = name_of(db, collection_id);
    const std::optional<std::string> before = old_name ? *old_name : std::nullopt;
    const std::string wanted = trim_text(name);
    // A blank name, like one equal to the stored name further down, ends as a success with no
    // write and no undo row.
    if (wanted.empty()) return {};
    auto stored =
        db.query_optional_text("SELECT name FROM collections WHERE id = ?1", collection_id);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::unexpected(db::SqliteError::generic("Query returned no rows"));
    if (**stored == wanted) return {};
    // The collection itself is left out of the search, so a change of letter case alone, "trip" to
    // "Trip", goes through; the equality test before it is exact and does not stop that.
    auto other = find_collection_by_folded_name(db, wanted, collection_id);
    if (!other) return std::unexpected(other.error());
    if (*other) {
      duplicate = true;
      return std::unexpected(db::SqliteError::generic(std::string(kDuplicateName)));
    }
    auto members = members_of(db, collection_id);
    if (!members) return std::unexpected(members.error());
    if (auto renamed =
            db.execute("UPDATE collections SET name = ?2 WHERE id = ?1", collection_id, wanted);
        !renamed) {
      return renamed;
    }
    // Has to follow the UPDATE, so that the members' search rows are rebuilt while the new name is
    // in place.
    if (auto refreshed = refresh(db, *members); !refreshed) return refreshed;
    auto written =
        write_collection_undo_record(db, "collection_rename", collection_id, before, wanted, now);
    if (!written) return std::unexpected(written.error());
    return {};
  });
  // The flag, not the rolled-back error's text, says the name was taken.
  if (!done && duplicate) return std::unexpected(error_key_message(kDuplicateName));
  // Passes on success and every error other than a taken name unchanged.
  return done;
}

db::SqlResult<std::vector<CollectionName>> list_collection_names(db::Connection& db) {
  auto stmt = db.prepare("SELECT id, name FROM collections ORDER BY id");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  std::vector<CollectionName> names;
  // Ends only by returning: the full list once no row is left, or the error, in which case the
  // names gathered so far are dropped.
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(std::move(more).error());
    if (!*more) return names;
    names.push_back({stmt->column_int64(0), stmt->column_text(1)});
  }
}

}  // namespace corvak::katalog
