#pragma once
// Whole rows of `files`: lookups by path and id, setting a removed row aside
// when its path now holds other content, renames that follow the file, and
// the upkeep of `sources` when a scanned folder moved.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/sqlite.h"

namespace corvak::db {

struct FileByPath {
  std::int64_t id = 0;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  bool removed = false;
  // The row's own identity, else the newest one its trash records kept.
  std::optional<std::string> content_id;
  bool operator==(const FileByPath&) const = default;
};

SqlResult<std::optional<FileByPath>> find_file_by_path(Connection& db, std::string_view path);

// "{path}#corvak-eski-{id}": no real file has such a path, so the row keeps
// its id, history and decisions but never matches a scan again.
std::string set_aside_path(std::string_view path, std::int64_t id);
SqlResult<void> set_aside_removed_row(Connection& db, std::int64_t id, std::string_view path);

// False also when the query fails.
bool is_path_catalogued(Connection& db, std::string_view path);

struct FileStatRow {
  std::string path;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  bool operator==(const FileStatRow&) const = default;
};
// Live rows only.
SqlResult<std::optional<FileStatRow>> load_file_stat_row(Connection& db, std::int64_t id);
// The same for many ids in one statement; deleted and unknown ids are absent.
SqlResult<std::unordered_map<std::int64_t, FileStatRow>> load_file_stat_rows(
    Connection& db, std::span<const std::int64_t> ids);

// The paths of the given rows in the order of `ids`, deleted rows included;
// unknown ids are skipped.
SqlResult<std::vector<std::string>> load_file_paths(Connection& db,
                                                    std::span<const std::int64_t> ids);

// Moves the row to the new path and refreshes its search row in one unit; a
// path held by another row fails on the unique path.
SqlResult<void> rename_file_path(Connection& db, std::int64_t id, std::string_view new_path,
                                 std::string_view new_file_name);

struct SourceRow {
  std::int64_t id = 0;
  std::string path;
  std::int64_t last_scan_at = 0;
  std::int64_t last_count = 0;
  std::int64_t total_count = 0;
  bool operator==(const SourceRow&) const = default;
};
// Newest scan first.
SqlResult<std::vector<SourceRow>> load_source_rows(Connection& db);
SqlResult<void> forget_source(Connection& db, std::int64_t id);

// After a file row moved from `old_file_path` to `new_file_path`: the scanned
// folder that held it follows it when it moved as a whole, and is forgotten
// when it is gone and no live file remains under it. A folder on an unplugged
// volume is left alone.
SqlResult<void> relocate_source_folder(Connection& db, std::string_view old_file_path,
                                       std::string_view new_file_path);

}  // namespace corvak::db
