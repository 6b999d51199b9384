/*
 * Reads and rewrites the catalogue's rows for files and for the source folders they were scanned
 * from. A row that isn't found is an empty result, separate from a database error, except in the
 * yes-or-no path check. Changes that take several statements run in a savepoint, so a failure
 * halfway leaves the rows as they were. Relocating a source folder builds on the source list and
 * on comparing paths piece by piece.
 */
#include "db/file_rows.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/path_queries.h"
#include "platform/volumes.h"

#include "db/savepoint.h"
#include "db/search_rows.h"
#include "runtime/try.h"

namespace corvak::db {

// Finds removed rows too and marks them as such. If the file row has no identity, the newest trash
// record that has one supplies it: with record 4 holding one and record 9 holding NULL, record 4's
// is used.
SqlResult<std::optional<FileByPath>> find_file_by_path(Connection& db, std::string_view path) {
  auto stmt = db.prepare(
      "SELECT f.id, f.size, f.mtime, f.deleted_at IS NOT NULL, COALESCE(f.content_id, "
      "(SELECT t.content_id FROM trashed t WHERE t.file_id = f.id AND t.content_id IS NOT NULL "
      "ORDER BY t.id DESC LIMIT 1)) FROM files f WHERE f.path = ?1");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  CORVAK_TRY(stmt->bind(1, path));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row).error());
  if (!*row) return std::optional<FileByPath>{};
  return FileByPath{stmt->column_int64(0), stmt->column_int64(1), stmt->column_int64(2),
                    stmt->column_int64(3) != 0, stmt->column_optional_text(4)};
}

// The id keeps set-aside paths distinct when several rows held the same path in turn: "/a/b.mov"
// with id 17 becomes "/a/b.mov#corvak-eski-17".
std::string set_aside_path(std::string_view path, std::int64_t id) {
  return std::string(path) + "#corvak-eski-" + std::to_string(id);
}

SqlResult<void> set_aside_removed_row(Connection& db, std::int64_t id, std::string_view path) {
  if (auto opened = open_savepoint(db); !opened) return opened;
  auto done = db.execute("UPDATE files SET path = ?2 WHERE id = ?1", id, set_aside_path(path, id));
  // Records of files moved away to a real trash keep pointing at them.
  if (done) {
    // A record whose two paths are equal points at the very path this row has just given up, where
    // other content may now lie.
    done = db.execute("DELETE FROM trashed WHERE file_id = ?1 AND trash_path = original_path", id);
  }
  if (!done) {
    rollback_savepoint(db);
    return done;
  }
  return release_savepoint(db);
}

// Removed rows count as catalogued. A database error also answers false, so false doesn't prove
// that the path is free.
bool is_path_catalogued(Connection& db, std::string_view path) {
  auto found = db.query_optional_text("SELECT 1 FROM files WHERE path = ?1", path);
  return found && found->has_value();
}

// Ids without a row are skipped, so the result can be shorter than the input and positions needn't
// match. Removed rows are included.
SqlResult<std::vector<std::string>> load_file_paths(Connection& db,
                                                    std::span<const std::int64_t> ids) {
  std::vector<std::string> paths;
  for (const std::int64_t id : ids) {
    auto path = db.query_optional_text("SELECT path FROM files WHERE id = ?1", id);
    if (!path) return std::unexpected(std::move(path).error());
    if (*path) paths.push_back(std::move(**path));
  }
  return paths;
}

// A removed row gives the same empty result as an id that doesn't exist.
SqlResult<std::optional<FileStatRow>> load_file_stat_row(Connection& db, std::int64_t id) {
  auto stmt =
      db.prepare("SELECT path, size, mtime FROM files WHERE id = ?1 AND deleted_at IS NULL");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  CORVAK_TRY(stmt->bind(1, id));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row).error());
  if (!*row) return std::optional<FileStatRow>{};
  return FileStatRow{stmt->column_text(0), stmt->column_int64(1), stmt->column_int64(2)};
}

// Ids that are missing or removed have no entry in the map, so callers must look up and not
// assume. Repeated ids yield one entry.
SqlResult<std::unordered_map<std::int64_t, FileStatRow>> load_file_stat_rows(
    Connection& db, std::span<const std::int64_t> ids) {
  std::unordered_map<std::int64_t, FileStatRow> out;
  if (ids.empty()) return out;
  auto stmt = db.prepare("SELECT id, path, size, mtime FROM files WHERE id IN (" + id_list(ids) +
                         ") AND deleted_at IS NULL");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) break;
    out.emplace(stmt->column_int64(0),
                FileStatRow{stmt->column_text(1), stmt->column_int64(2), stmt->column_int64(3)});
  }
  return out;
}

// The search rows are refreshed inside the savepoint, so if that fails the rename is undone as
// well. The path and the name are stored as given; the caller must keep them in step.
SqlResult<void> rename_file_path(Connection& db, std::int64_t id, std::string_view new_path,
                                 std::string_view new_file_name) {
  if (auto opened = open_savepoint(db); !opened) return opened;
  auto done = db.execute("UPDATE files SET path = ?2, file_name = ?3 WHERE id = ?1", id, new_path,
                         new_file_name);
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

SqlResult<std::vector<SourceRow>> load_source_rows(Connection& db) {
  auto stmt = db.prepare(
      "SELECT id, path, last_scan_at, last_count, total_count FROM sources "
      "ORDER BY last_scan_at DESC");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  std::vector<SourceRow> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return rows;
    rows.push_back(SourceRow{stmt->column_int64(0), stmt->column_text(1), stmt->column_int64(2),
                             stmt->column_int64(3), stmt->column_int64(4)});
  }
}

namespace {

// The root "/" becomes empty, which the caller below skips as a source.
std::string_view without_trailing_slashes(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

// The components of `path` below `folder`, when `folder` contains it
// component by component.
std::optional<std::vector<std::filesystem::path>> components_below(
    const std::filesystem::path& folder, const std::filesystem::path& path) {
  // Comparing whole components keeps "/a/b" from claiming "/a/bc/d.mov", while "/a/b/c.mov" leaves
  // "c.mov".
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // the empty last piece of a trailing "/"
    if (p == path.end() || *f != *p) return std::nullopt;
  }
  return std::vector<std::filesystem::path>(p, path.end());
}

// False for any failure of stat, such as a denied permission, and not just for a missing path.
// Symbolic links are followed.
bool status_readable(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// After a file has moved, makes its source folder follow if the folder itself was moved or
// renamed. With source "/m/A", old path "/m/A/x/1.mov" and new path "/m/B/x/1.mov", the part below
// is "x/1.mov"; the new path ends the same way, so two steps up give "/m/B".
SqlResult<void> relocate_source_folder(Connection& db, std::string_view old_file_path,
                                       std::string_view new_file_path) {
  auto sources = load_source_rows(db);
  if (!sources) return std::unexpected(std::move(sources).error());
  const SourceRow* chosen = nullptr;
  std::vector<std::filesystem::path> below;
  for (const SourceRow& source : *sources) {
    const std::string_view stripped = without_trailing_slashes(source.path);
    if (stripped.empty()) continue;
    auto rest = components_below(std::filesystem::path(stripped), old_file_path);
    if (!rest) continue;
    // Sources may be nested. All candidates contain the same file, so the longest path is the
    // innermost folder.
    if (chosen == nullptr || source.path.size() >= chosen->path.size()) {
      chosen = &source;
      below = std::move(*rest);
    }
  }
  // A folder that can still be reached hasn't moved; just the file has.
  if (chosen == nullptr || status_readable(chosen->path)) return {};
  if (!volume_available(chosen->path)) return {};  // unplugged
  if (!below.empty()) {
    std::filesystem::path moved(new_file_path);
    const std::vector<std::filesystem::path> tail(moved.begin(), moved.end());
    // The new path must have at least one component more than the part below, or no folder would
    // remain after the steps up.
    bool same_tail = tail.size() > below.size();
    for (std::size_t i = 0; same_tail && i < below.size(); ++i) {
      same_tail = tail[tail.size() - below.size() + i] == below[i];
    }
    for (std::size_t i = 0; same_tail && i < below.size(); ++i) moved = moved.parent_path();
    std::error_code ec;
    if (same_tail && std::filesystem::is_directory(moved, ec) && !moved.empty() &&
        moved.native() != chosen->path) {
      auto taken =
          db.query_int64("SELECT COUNT(*) > 0 FROM sources WHERE path = ?1", moved.native());
      if (!taken) return std::unexpected(std::move(taken).error());
      // If another source already holds the new folder, the path isn't written twice; the old
      // source goes on to the check for removal.
      if (*taken == 0) {
        return db.execute("UPDATE sources SET path = ?2 WHERE id = ?1", chosen->id, moved.native());
      }
    }
  }
  // Compares a prefix and doesn't use LIKE, so "%" and "_" in folder names have no special
  // meaning. For "/m/A" the first five characters must be "/m/A/", which "/m/AB/1.mov" fails.
  const std::string stripped(without_trailing_slashes(chosen->path));
  auto live = db.query_int64(
      "SELECT COUNT(*) FROM files WHERE deleted_at IS NULL AND (path = ?1 OR "
      "substr(path, 1, length(?1) + 1) = ?1 || '/')",
      stripped);
  if (!live) return std::unexpected(std::move(live).error());
  // Live files still listed under the old folder keep the source. The moved file counts among them
  // while its row has the old path, so its rename must come first.
  if (*live != 0) return {};
  return db.execute("DELETE FROM sources WHERE id = ?1", chosen->id);
}

SqlResult<void> forget_source(Connection& db, std::int64_t id) {
  return db.execute("DELETE FROM sources WHERE id = ?1", id);
}

}  // namespace corvak::db
