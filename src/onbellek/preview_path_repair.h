#pragma once
// Preview paths found again after the data folder moved (a restored backup, a
// copied home folder): every stored cover, frame-sheet and filmstrip path
// whose file is gone is rewritten to the same file under the current data
// folder, or cleared when it is nowhere, so its producer makes it again.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"

namespace corvak::app {
struct AppState;
}

namespace corvak::onbellek {

struct PreviewPaths {
  std::int64_t id = 0;
  std::optional<std::string> thumb_path, atlas_path, filmstrip_path;
  bool operator==(const PreviewPaths&) const = default;
};

// The paths as read and the ones to store; none clears the column.
struct PreviewPathRepair {
  std::int64_t id = 0;
  PreviewPaths stored;
  std::optional<std::string> thumb_path, atlas_path, filmstrip_path;
  bool operator==(const PreviewPathRepair&) const = default;
};

// Live files with at least one preview path; the caller holds the lock.
db::SqlResult<std::vector<PreviewPaths>> load_preview_paths(db::Connection& db);

// Only status checks, in input order, only rows where a path changes.
std::vector<PreviewPathRepair> repair_preview_paths_of(const std::vector<PreviewPaths>& rows,
                                                       const std::filesystem::path& thumbs);

// The path to store for one stored path: kept while it (or, relative, the
// same name under the thumbs folder) exists, else found again under `root`.
std::optional<std::string> relocate_preview_path(const std::string& stored,
                                                 const std::filesystem::path& thumbs,
                                                 const std::filesystem::path& root);

// A missing absolute path under a cache folder ("thumbs", "atlas",
// "filmstrips", "proxies"; the deepest such component) moved below `root`,
// when the file is there.
std::optional<std::string> relocate_cache_path(const std::string& path,
                                               const std::filesystem::path& root);

// Compare-and-set writes in one savepoint: a row changed since it was read
// keeps its paths; a failure changes no row. Gives the rows changed.
db::SqlResult<std::int64_t> store_repaired_preview_paths(
    db::Connection& db, const std::vector<PreviewPathRepair>& repairs);

// One pass at start-up, on a thread of its own; holds the catalogue lock only
// to read and to write.
void run_preview_path_repair(app::AppState& state);

}  // namespace corvak::onbellek
