/*
 * Checks the stored preview paths of live files against the disk and writes back those that no
 * longer hold. The pass runs in three stages: load the rows, work out new paths with status calls
 * alone, store the changes. The catalogue lock is taken only for the last stage, so a row may
 * change after it was read. Each repair therefore carries the paths as read, and the update
 * applies only while the row still has them.
 */
#include "onbellek/preview_path_repair.h"

#include <sys/stat.h>
#include <array>
#include <optional>

#include "app/app_state.h"
#include "app/read_beside.h"
#include "db/savepoint.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/try.h"

namespace corvak::onbellek {
namespace fs = std::filesystem;
namespace {

// Compared with whole path components: "thumbs" matches, "thumbs2" or "old-thumbs" does not.
constexpr std::array<std::string_view, 4> kAnchors = {"thumbs", "atlas", "filmstrips", "proxies"};

// Any failure to read the status counts as not there.
bool exists_followed(const fs::path& path) {
  // stat follows symbolic links, so a link whose target is gone counts as missing too.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Iterating an absolute path gives "/" first, and a trailing slash gives an empty last component.
// Neither may be appended to a new root: `/=` with "/" would replace the root altogether, and ".."
// would climb out of it.
bool ordinary(const fs::path& component) {
  const std::string& c = component.native();
  return !c.empty() && c != "." && c != ".." && c != "/";
}

bool is_anchor(const fs::path& component) {
  for (std::string_view anchor : kAnchors)
    if (component.native() == anchor) return true;
  return false;
}

// A column that was null stays null, so the comparison in repair_preview_paths_of sees no change
// in it.
std::optional<std::string> relocated(const std::optional<std::string>& stored,
                                     const fs::path& thumbs, const fs::path& root) {
  if (!stored) return std::nullopt;
  return relocate_preview_path(*stored, thumbs, root);
}

}  // namespace

// An error on a later row discards the rows already read: the caller gets the full list or the
// error.
db::SqlResult<std::vector<PreviewPaths>> load_preview_paths(db::Connection& db) {
  auto statement = db.prepare(
      "SELECT id, thumb_path, atlas_path, filmstrip_path FROM files WHERE deleted_at IS NULL AND "
      "(thumb_path IS NOT NULL OR atlas_path IS NOT NULL OR filmstrip_path IS NOT NULL)");
  if (!statement) return std::unexpected(statement.error());
  std::vector<PreviewPaths> rows;
  for (;;) {
    auto more = statement->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    rows.push_back({statement->column_int64(0), statement->column_optional_text(1),
                    statement->column_optional_text(2), statement->column_optional_text(3)});
  }
  return rows;
}

// With root "/new", the missing "/old/atlas/x/thumbs/7.jpg" becomes "/new/thumbs/7.jpg":
// everything before the deepest anchor is dropped, everything from it on is kept. None is also the
// answer for a path that still exists. A caller that reads none as "clear the column" must rule
// that case out first, as relocate_preview_path does.
std::optional<std::string> relocate_cache_path(const std::string& path, const fs::path& root) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  const fs::path stored(path);
  if (exists_followed(stored)) return std::nullopt;
  const std::vector<fs::path> parts(stored.begin(), stored.end());
  // The deepest anchor: an old data folder may itself lie under a folder of
  // one of these names.
  std::size_t anchor = parts.size();
  // The test comes before the decrement, so the unsigned index reaches 0 and stops without
  // wrapping.
  for (std::size_t i = parts.size(); i-- > 0;) {
    if (ordinary(parts[i]) && is_anchor(parts[i])) {
      anchor = i;
      break;
    }
  }
  if (anchor == parts.size()) return std::nullopt;
  fs::path candidate = root;
  for (std::size_t i = anchor; i < parts.size(); ++i) {
    // One odd component after the anchor refuses the whole path; skipping a ".." instead would
    // name a different file.
    if (!ordinary(parts[i])) return std::nullopt;
    candidate /= parts[i];
  }
  if (candidate == stored || candidate.native() == path) return std::nullopt;
  if (!exists_followed(candidate)) return std::nullopt;
  return utf8_lossy(candidate.native());
}

// The text comes back unchanged when the file is found, so a relative path stays relative. An
// absolute `stored` makes `thumbs / stored` the same path again, so the second check adds nothing
// for it. An empty text is kept while the thumbs folder exists, because the joined path then names
// the folder itself.
std::optional<std::string> relocate_preview_path(const std::string& stored, const fs::path& thumbs,
                                                 const fs::path& root) {
  if (exists_followed(stored)) return stored;
  // A relative path names a file under the thumbs folder.
  if (exists_followed(thumbs / stored)) return stored;
  return relocate_cache_path(stored, root);
}

std::vector<PreviewPathRepair> repair_preview_paths_of(const std::vector<PreviewPaths>& rows,
                                                       const fs::path& thumbs) {
  // The anchor is part of what gets appended, so the root must be the folder above: for
  // "/data/thumbs" it is "/data", and "thumbs/7.jpg" is joined to that.
  const fs::path root = thumbs.has_parent_path() ? thumbs.parent_path() : thumbs;
  std::vector<PreviewPathRepair> repairs;
  for (const PreviewPaths& row : rows) {
    PreviewPathRepair repair{.id = row.id,
                             .stored = row,
                             .thumb_path = relocated(row.thumb_path, thumbs, root),
                             .atlas_path = relocated(row.atlas_path, thumbs, root),
                             .filmstrip_path = relocated(row.filmstrip_path, thumbs, root)};
    // One differing column is enough to bring in the row; the repair then carries all three, the
    // unchanged ones with their old values.
    if (repair.thumb_path == row.thumb_path && repair.atlas_path == row.atlas_path &&
        repair.filmstrip_path == row.filmstrip_path)
      continue;
    repairs.push_back(std::move(repair));
  }
  return repairs;
}

db::SqlResult<std::int64_t> store_repaired_preview_paths(
    db::Connection& db, const std::vector<PreviewPathRepair>& repairs) {
  if (repairs.empty()) return 0;
  CORVAK_TRY(db::open_savepoint(db));
  // Errors between the opening of the savepoint and its release leave through here; a plain return
  // would leave the savepoint open, with the earlier updates in it.
  auto fail = [&](db::SqliteError error) -> db::SqlResult<std::int64_t> {
    db::rollback_savepoint(db);
    return std::unexpected(std::move(error));
  };
  // `IS` matches null with null. With `=`, a row lacking just one of the three paths would never
  // match and so never be repaired.
  auto statement = db.prepare(
      "UPDATE files SET thumb_path = ?2, atlas_path = ?3, filmstrip_path = ?4 WHERE id = ?1 AND "
      "thumb_path IS ?5 AND atlas_path IS ?6 AND filmstrip_path IS ?7");
  if (!statement) return fail(statement.error());
  std::int64_t changed = 0;
  for (const PreviewPathRepair& r : repairs) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    statement->reset();
    auto bound =
        statement->bind_all(r.id, r.thumb_path, r.atlas_path, r.filmstrip_path, r.stored.thumb_path,
                            r.stored.atlas_path, r.stored.filmstrip_path);
    if (!bound) return fail(bound.error());
    if (auto ran = statement->run(); !ran) return fail(ran.error());
    // A row whose paths changed in the meantime matches nothing and adds 0, so the total may be
    // lower than the number of repairs.
    changed += db.changes();
  }
  CORVAK_TRY(db::release_savepoint(db));
  return changed;
}

void run_preview_path_repair(app::AppState& state) {
  // Every clip's paths: beside the lock, which the start's own steps then get at once.
  std::optional<db::SqlResult<std::vector<PreviewPaths>>> loaded;
  // Two failures are kept apart: `read` tells whether the read could take place, `loaded` holds
  // the outcome of the query itself. `loaded` is filled only inside the callback, so it may be
  // dereferenced only after `read` has been checked.
  if (auto read = app::read_beside_lock(
          state, [&](db::Connection& db) { loaded = load_preview_paths(db); });
      !read) {
    write_log_line(kLogWarning, fill_in("önizleme yolları denetlenemedi: {}", read.error()));
    return;
  }
  if (!*loaded) {
    write_log_line(kLogWarning,
                   fill_in("önizleme yolları denetlenemedi: {}", loaded->error().message));
    return;
  }
  const std::vector<PreviewPaths> rows = std::move(**loaded);
  // One status call or more for each stored path, which can take long on a big catalogue, so it
  // runs before the lock is taken.
  const auto repairs = repair_preview_paths_of(rows, state.thumbs_dir);
  if (repairs.empty()) return;
  auto held = state.catalogue.lock();
  if (!held) return;
  if (auto stored = store_repaired_preview_paths(**held, repairs); !stored)
    write_log_line(kLogWarning,
                   fill_in("önizleme yolları düzeltilemedi: {}", stored.error().message));
}

}  // namespace corvak::onbellek
