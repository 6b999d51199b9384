/*
 * Reads and writes the note column of `files` and stores note changes as rows of `eylemler`, on a
 * connection the caller holds. Each writer runs in a savepoint, so a failure at one row undoes
 * that whole call and returns the error. The writers do not call each other, and the old notes for
 * an undo record have to be read before set_file_note replaces them.
 */
#include "dosya_notu.h"

#include "db/savepoint.h"
#include "db/search_rows.h"

namespace corvak {

db::SqlResult<std::map<std::int64_t, std::optional<std::string>>> read_notes_by_ids(
    db::Connection& db, std::span<const std::int64_t> ids) {
  std::map<std::int64_t, std::optional<std::string>> notes;
  if (ids.empty()) return notes;
  auto read = db.prepare("SELECT note FROM files WHERE id = ?1");
  if (!read) return std::unexpected(read.error());
  for (const std::int64_t id : ids) {
    // One statement serves all ids; SQLite refuses a new binding until the previous run is reset.
    read->reset();
    if (auto bound = read->bind(1, id); !bound) return std::unexpected(bound.error());
    auto row = read->step();
    if (!row) return std::unexpected(row.error());
    // An id without a row stays out of the map, while a row with a NULL note gets an entry holding
    // none.
    if (*row) notes[id] = read->column_optional_text(0);
  }
  return notes;
}

db::SqlResult<void> set_file_note(db::Connection& db, std::span<const std::int64_t> ids,
                                  const std::optional<std::string>& note) {
  if (auto opened = db::open_savepoint(db); !opened) return opened;
  auto fail = [&](db::SqliteError error) -> db::SqlResult<void> {
    db::rollback_savepoint(db);
    return std::unexpected(std::move(error));
  };
  for (const std::int64_t id : ids) {
    if (auto set = db.execute("UPDATE files SET note = ?1 WHERE id = ?2", note, id); !set)
      return fail(set.error());
  }
  // Refreshed inside the savepoint, so a failure here takes the new notes back as well.
  if (auto refreshed = db::refresh_search_rows(db, ids); !refreshed) return fail(refreshed.error());
  return db::release_savepoint(db);
}

db::SqlResult<void> write_file_undo_record(db::Connection& db, std::string_view tur,
                                           std::span<const FileUndoEntry> entries,
                                           std::int64_t created_at) {
  if (entries.empty()) return {};
  if (auto opened = db::open_savepoint(db); !opened) return opened;
  auto fail = [&](db::SqliteError error) -> db::SqlResult<void> {
    db::rollback_savepoint(db);
    return std::unexpected(std::move(error));
  };
  // All entries of the call share this number: 1 in an empty table, 8 when the highest is 7.
  auto group = db.query_int64("SELECT COALESCE(MAX(grup), 0) + 1 FROM eylemler");
  if (!group) return fail(group.error());
  for (const auto& entry : entries) {
    auto written = db.execute(
        "INSERT INTO eylemler (grup, tur, file_id, onceki, sonraki, created_at) VALUES (?1, ?2, "
        "?3, ?4, ?5, ?6)",
        *group, tur, entry.file_id, entry.onceki, entry.sonraki, created_at);
    if (!written) return fail(written.error());
  }
  return db::release_savepoint(db);
}

}  // namespace corvak
