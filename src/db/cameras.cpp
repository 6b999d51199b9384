/*
 * Gives clips their cameras and maintains the camera names. `assign_cameras` goes from the
 * strongest source to the weakest: the user's rules, then identification from the clip itself,
 * then the majority camera of the folder. The database work happens inside two calls of `access`,
 * with identification between them. The remaining functions serve single user actions: renaming or
 * forgetting a camera, and showing or answering for a signature.
 */
#include "db/cameras.h"

#include "db/camera_rules.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/savepoint.h"
#include "runtime/try.h"

namespace corvak::db {

// Returns a view into `path`, which must outlive it. "/clips/a.mp4" gives "/clips"; a path without
// a slash, or a file directly under the root, gives an empty folder, so such clips are grouped
// together.
std::string_view camera_folder_of(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return {};
  return path.substr(0, slash);
}

// A key without a row in `cameras` serves as its own name, so callers get something to show for
// it.
SqlResult<std::string> camera_display_name(Connection& db, std::string_view camera_key) {
  auto name = db.query_optional_text(
      "SELECT COALESCE((SELECT display_name FROM cameras WHERE raw_key = ?1), ?1)", camera_key);
  if (!name) return std::unexpected(std::move(name).error());
  return name->value_or(std::string(camera_key));
}

namespace {

// Writes the camera of each id in one unit.
SqlResult<std::int64_t> write_cameras(
    Connection& db, const std::string* new_camera,
    const std::vector<std::pair<std::int64_t, std::string>>& ids) {
  CORVAK_TRY(open_savepoint(db));
  std::int64_t changed = 0;
  SqlResult<void> done;
  // A non-null `new_camera` means an identified key, which may need its row first. OR IGNORE keeps
  // an existing row, so a name the user chose survives. The folder majority passes null, since its
  // cameras are already in use on other clips.
  if (new_camera != nullptr) {
    done = db.execute(
        "INSERT OR IGNORE INTO cameras (raw_key, display_name, source) VALUES (?1, ?1, 'auto')",
        *new_camera);
  }
  for (const auto& [id, camera] : ids) {
    if (!done) break;
    // An identified camera goes only to a clip still without one: the clips
    // were identified without the lock, and a camera set meanwhile stays.
    done = new_camera != nullptr
               ? db.execute("UPDATE files SET camera_raw = ?2 WHERE id = ?1 AND camera_raw IS NULL",
                            id, camera)
               : db.execute("UPDATE files SET camera_raw = ?2 WHERE id = ?1", id, camera);
    // Counts rows really written: a clip that gained a camera in the meantime adds 0.
    if (done) changed += db.changes();
  }
  if (!done) {
    rollback_savepoint(db);
    return std::unexpected(done.error());
  }
  CORVAK_TRY(release_savepoint(db));
  return changed;
}

// A clip with no camera yet, as read for the identifier.
struct Unnamed {
  std::int64_t id = 0;
  std::string path;
  std::optional<std::int64_t> width, height;
  std::optional<std::string> codec;
};

// The rules first, then the clips they left unnamed.
std::expected<std::int64_t, std::string> rule_and_list_unnamed(Connection& db,
                                                               std::vector<Unnamed>& unnamed) {
  // Rules write before the list is read, so a clip covered by the user's own answer is not handed
  // to the identifier. Clips are appended to `unnamed`, and the count of ruled clips is returned.
  auto ruled = apply_camera_rules(db);
  if (!ruled) return std::unexpected(ruled.error().message);
  auto stmt = db.prepare(
      "SELECT id, path, width, height, codec FROM files "
      "WHERE camera_raw IS NULL AND deleted_at IS NULL");
  if (!stmt) return std::unexpected(stmt.error().message);
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) break;
    unnamed.push_back({stmt->column_int64(0), std::string(stmt->column_text(1)),
                       stmt->column_optional_int64(2), stmt->column_optional_int64(3),
                       stmt->column_optional_text(4)});
  }
  return *ruled;
}

using Groups = std::map<std::string, std::vector<std::pair<std::int64_t, std::string>>>;

std::expected<std::int64_t, std::string> name_and_follow_majority(Connection& db,
                                                                  const Groups& groups) {
  std::int64_t assigned = 0;
  // Each camera's clips form their own savepoint, so a failure here does not undo the groups
  // written before it.
  for (const auto& [key, ids] : groups) {
    auto written = write_cameras(db, &key, ids);
    if (!written) return std::unexpected(written.error().message);
    assigned += *written;
  }

  // Folder majority over the live clips as they now stand.
  struct Folder {
    // Includes the clips without a camera, so they weigh against a majority.
    std::int64_t total = 0;
    std::map<std::string, std::int64_t> per_camera;
    std::vector<std::int64_t> without;
  };
  std::map<std::string, Folder> folders;
  if (auto stmt = db.prepare("SELECT id, path, camera_raw FROM files WHERE deleted_at IS NULL")) {
    for (;;) {
      auto row = stmt->step();
      if (!row || !*row) break;  // rows that cannot be read are left out
      Folder& folder = folders[std::string(camera_folder_of(stmt->column_text(1)))];
      ++folder.total;
      const auto camera = stmt->column_optional_text(2);
      // An empty camera text counts as none, like NULL. This is why the majority write has no NULL
      // test: it must reach those clips too.
      if (camera && !camera->empty()) {
        ++folder.per_camera[*camera];
      } else {
        folder.without.push_back(stmt->column_int64(0));
      }
    }
  }
  std::vector<std::pair<std::int64_t, std::string>> majority;
  for (const auto& [name, folder] : folders) {
    for (const auto& [camera, count] : folder.per_camera) {
      // Needs at least two clips and more than half of the folder. Three of five pass (6 > 5), two
      // of four do not (4 > 4). At most one camera can pass, so a clip is not queued twice.
      if (count >= 2 && 2 * count > folder.total) {
        for (const std::int64_t id : folder.without) majority.emplace_back(id, camera);
      }
    }
  }
  if (!majority.empty()) {
    auto written = write_cameras(db, nullptr, majority);
    if (!written) return std::unexpected(written.error().message);
    assigned += *written;
  }
  return assigned;
}

}  // namespace

std::expected<std::int64_t, std::string> assign_cameras(const ProgressSink& progress,
                                                        const ConnectionAccess& access,
                                                        const CameraIdentifier& identifier) {
  if (progress) progress(ProgressRecord{"", "cameras", 0, 0});
  // Two failures are kept apart: `access` reports that the connection could not be had, while the
  // callback leaves its own result in this variable.
  std::expected<std::int64_t, std::string> ruled = 0;
  std::vector<Unnamed> unnamed;
  if (auto held = access([&](Connection& db) { ruled = rule_and_list_unnamed(db, unnamed); });
      !held)
    return std::unexpected(held.error());
  if (!ruled) return ruled;
  // Identification reads the clips themselves, so it runs without the
  // catalogue's lock: a card that hangs must not hold every command needing
  // the catalogue. Grouped by the key text exactly, in the order read.
  Groups groups;
  for (const Unnamed& clip : unnamed) {
    auto key = identifier.identify_camera(clip.path, clip.width, clip.height, clip.codec);
    // A clip the identifier cannot name is left out here, but may still get its folder's majority
    // camera in the next step.
    if (key) groups[*key].emplace_back(clip.id, *key);
  }
  std::expected<std::int64_t, std::string> named = 0;
  if (auto held = access([&](Connection& db) { named = name_and_follow_majority(db, groups); });
      !held)
    return std::unexpected(held.error());
  if (!named) return named;
  // Clips given a camera by all three ways: 4 by rules, 10 identified and 2 by folder give 16.
  return *ruled + *named;
}

namespace {

// `sql` must take one parameter and have the clip id as its first column.
SqlResult<std::vector<std::int64_t>> ids_of(Connection& db, std::string_view sql,
                                            std::string_view value) {
  std::vector<std::int64_t> ids;
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind_all(value));
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    ids.push_back(stmt->column_int64(0));
  }
  return ids;
}

SqliteError no_rows() { return SqliteError::generic("Query returned no rows"); }

}  // namespace

// Renames by display name rather than by id, so all raw keys shown under one name move together,
// whatever their ASCII case. Returns the clips affected.
SqlResult<std::vector<std::int64_t>> rename_camera(Connection& db, std::int64_t id,
                                                   std::string_view new_name) {
  auto old_name = db.query_optional_text("SELECT display_name FROM cameras WHERE id = ?1", id);
  if (!old_name) return std::unexpected(std::move(old_name).error());
  if (!db.query_int64("SELECT 1 FROM cameras WHERE id = ?1", id)) return std::unexpected(no_rows());
  const std::string old = old_name->value_or("");
  // Collected before the update: afterwards the old name no longer finds them, and the new name
  // could also match clips of a camera that already carried it.
  auto ids = ids_of(
      db,
      "SELECT f.id FROM files f JOIN cameras c ON c.raw_key = f.camera_raw\n              WHERE "
      "c.display_name = ?1 COLLATE NOCASE",
      old);
  if (!ids) return ids;
  CORVAK_TRY(
      db.execute("UPDATE cameras SET display_name = ?2, source = 'user'\n          "
                 "WHERE display_name = ?1 COLLATE NOCASE",
                 old, new_name));
  return ids;
}

// Removes the keys sharing this camera's name, except those a live clip still uses. With two keys
// under one name and a live clip on one of them, the result is 1; it is 0 when both are in use.
// Clips marked deleted do not hold a key back.
SqlResult<std::int64_t> forget_camera(Connection& db, std::int64_t id) {
  if (!db.query_int64("SELECT 1 FROM cameras WHERE id = ?1", id)) return std::unexpected(no_rows());
  auto name = db.query_optional_text("SELECT display_name FROM cameras WHERE id = ?1", id);
  if (!name) return std::unexpected(std::move(name).error());
  CORVAK_TRY(db.execute(
      "DELETE FROM cameras\n          WHERE display_name = ?1 COLLATE NOCASE\n            AND "
      "NOT EXISTS (SELECT 1 "
      "FROM files f\n                             WHERE f.camera_raw = cameras.raw_key\n         "
      "                 "
      "     AND f.deleted_at IS NULL)",
      name->value_or("")));
  return db.changes();
}

// Ordering by id makes repeated calls show the same clips. SQLite reads a negative `limit` as no
// limit.
SqlResult<std::vector<std::string>> signature_thumbnails(Connection& db, std::string_view signature,
                                                         std::int64_t limit) {
  auto thumbs = db.prepare(
      "SELECT thumb_path FROM files\n          WHERE signature = ?1 AND thumb_path IS NOT NULL "
      "AND deleted_at IS "
      "NULL\n          ORDER BY id LIMIT ?2");
  if (!thumbs) return std::unexpected(std::move(thumbs).error());
  CORVAK_TRY(thumbs->bind_all(signature, limit));
  std::vector<std::string> list;
  for (;;) {
    auto row = thumbs->step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return list;
    list.push_back(thumbs->column_text(0));
  }
}

// Stores the user's answer for a signature. The camera row, the rule and the clips change in one
// savepoint, so a rule cannot remain without its camera.
SqlResult<std::vector<std::int64_t>> assign_signature_camera(Connection& db,
                                                             std::string_view signature,
                                                             std::string_view camera) {
  CORVAK_TRY(open_savepoint(db));
  auto done = db.execute(
      "INSERT OR IGNORE INTO cameras (raw_key, display_name, source) VALUES (?1, ?1, 'user')",
      camera);
  // A newer answer replaces the signature's earlier rule. Clips that already have a camera keep
  // it, because the update below touches only those without one.
  if (done)
    done = db.execute(
        "INSERT INTO camera_rules (signature, camera_raw) VALUES (?1, ?2)\n         ON "
        "CONFLICT(signature) DO "
        "UPDATE SET camera_raw = excluded.camera_raw",
        signature, camera);
  // No file-name comparison here, even for a brand signature: the answer covers all its waiting
  // clips. Their names then become what `apply_camera_rules` compares later arrivals with.
  if (done)
    done =
        db.execute("UPDATE files SET camera_raw = ?2 WHERE signature = ?1 AND camera_raw IS NULL",
                   signature, camera);
  if (!done) {
    (void)db.exec(kSavepointUndo);
    return std::unexpected(std::move(done).error());
  }
  CORVAK_TRY(release_savepoint(db));
  // Lists every clip of the signature, including those whose camera was already set and did not
  // change.
  return ids_of(db, "SELECT id FROM files WHERE signature = ?1", signature);
}

}  // namespace corvak::db
