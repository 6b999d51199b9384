#include "db/cameras.h"

#include "db/camera_rules.h"

#include <map>
#include <utility>
#include <vector>

#include "db/savepoint.h"
#include "runtime/try.h"

namespace corvak::db {

std::string_view camera_folder_of(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return {};
  return path.substr(0, slash);
}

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
  if (new_camera != nullptr) {
    done = db.execute(
        "INSERT OR IGNORE INTO cameras (raw_key, display_name, source) VALUES (?1, ?1, 'auto')",
        *new_camera);
  }
  for (const auto& [id, camera] : ids) {
    if (!done) break;
    done = db.execute("UPDATE files SET camera_raw = ?2 WHERE id = ?1", id, camera);
    if (done) changed += db.changes();
  }
  if (!done) {
    rollback_savepoint(db);
    return std::unexpected(done.error());
  }
  CORVAK_TRY(release_savepoint(db));
  return changed;
}

std::expected<std::int64_t, std::string> assign_under_lock(Connection& db,
                                                           const CameraIdentifier& identifier) {
  auto ruled = apply_camera_rules(db);
  if (!ruled) return std::unexpected(ruled.error().message);
  std::int64_t assigned = *ruled;

  // Identification, grouped by the key text exactly, in the order read.
  std::map<std::string, std::vector<std::pair<std::int64_t, std::string>>> groups;
  {
    auto stmt = db.prepare(
        "SELECT id, path, width, height, codec FROM files "
        "WHERE camera_raw IS NULL AND deleted_at IS NULL");
    if (!stmt) return std::unexpected(stmt.error().message);
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error().message);
      if (!*row) break;
      auto key =
          identifier.identify_camera(stmt->column_text(1), stmt->column_optional_int64(2),
                                     stmt->column_optional_int64(3), stmt->column_optional_text(4));
      if (key) groups[*key].emplace_back(stmt->column_int64(0), *key);
    }
  }
  for (const auto& [key, ids] : groups) {
    auto written = write_cameras(db, &key, ids);
    if (!written) return std::unexpected(written.error().message);
    assigned += static_cast<std::int64_t>(ids.size());
  }

  // Folder majority over the live clips as they now stand.
  struct Folder {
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
  std::expected<std::int64_t, std::string> outcome = 0;
  if (auto held = access([&](Connection& db) { outcome = assign_under_lock(db, identifier); });
      !held) {
    return std::unexpected(held.error());
  }
  return outcome;
}

}  // namespace corvak::db
