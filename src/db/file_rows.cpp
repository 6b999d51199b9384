#include "db/file_rows.h"

#include "db/savepoint.h"
#include "db/search_rows.h"

namespace corvak::db {

SqlResult<std::optional<FileByPath>> find_file_by_path(Connection& db, std::string_view path) {
  auto stmt = db.prepare(
      "SELECT f.id, f.size, f.mtime, f.deleted_at IS NOT NULL, COALESCE(f.content_id, "
      "(SELECT t.content_id FROM trashed t WHERE t.file_id = f.id AND t.content_id IS NOT NULL "
      "ORDER BY t.id DESC LIMIT 1)) FROM files f WHERE f.path = ?1");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  if (auto bound = stmt->bind(1, path); !bound) return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row).error());
  if (!*row) return std::optional<FileByPath>{};
  return FileByPath{stmt->column_int64(0), stmt->column_int64(1), stmt->column_int64(2),
                    stmt->column_int64(3) != 0, stmt->column_optional_text(4)};
}

std::string set_aside_path(std::string_view path, std::int64_t id) {
  return std::string(path) + "#corvak-eski-" + std::to_string(id);
}

SqlResult<void> set_aside_removed_row(Connection& db, std::int64_t id, std::string_view path) {
  if (auto opened = open_savepoint(db); !opened) return opened;
  auto done = db.execute("UPDATE files SET path = ?2 WHERE id = ?1", id, set_aside_path(path, id));
  // Records of files moved away to a real trash keep pointing at them.
  if (done) {
    done = db.execute("DELETE FROM trashed WHERE file_id = ?1 AND trash_path = original_path", id);
  }
  if (!done) {
    rollback_savepoint(db);
    return done;
  }
  return release_savepoint(db);
}

bool is_path_catalogued(Connection& db, std::string_view path) {
  auto found = db.query_optional_text("SELECT 1 FROM files WHERE path = ?1", path);
  return found && found->has_value();
}

SqlResult<std::optional<FileStatRow>> load_file_stat_row(Connection& db, std::int64_t id) {
  auto stmt = db.prepare("SELECT path, size, mtime FROM files WHERE id = ?1 AND deleted_at IS NULL");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  if (auto bound = stmt->bind(1, id); !bound) return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row).error());
  if (!*row) return std::optional<FileStatRow>{};
  return FileStatRow{stmt->column_text(0), stmt->column_int64(1), stmt->column_int64(2)};
}

SqlResult<void> rename_file_path(Connection& db, std::int64_t id, std::string_view new_path,
                                 std::string_view new_file_name) {
  if (auto opened = open_savepoint(db); !opened) return opened;
  auto done =
      db.execute("UPDATE files SET path = ?2, file_name = ?3 WHERE id = ?1", id, new_path, new_file_name);
  if (done) {
    const std::int64_t ids[] = {id};
    if (auto refreshed = refresh_search_rows(db, ids); !refreshed) {
      done = std::unexpected(refreshed.error());
    }
  }
  if (!done) {
    rollback_savepoint(db);
    return done;
  }
  return release_savepoint(db);
}

}  // namespace corvak::db
