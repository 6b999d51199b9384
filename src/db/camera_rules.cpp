/*
 * Hands the camera of a stored signature rule to clips that have none. `apply_camera_rules` first
 * reads the candidates, then updates them one by one; for brand signatures it also compares
 * `file_name_key` values with those of clips already under the camera.
 */
#include "db/camera_rules.h"
#include "runtime/try.h"

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace corvak::db {

// "clip_0012.MP4" gives "mp4|CLIP": the letters stop at the first digit and the trailing '_' is
// dropped. "0001.mov" gives "mov|". A leading dot starts no extension, so ".hidden" gives just
// "|".
std::string file_name_key(std::string_view name) {
  const auto dot = name.rfind('.');
  std::string_view extension, stem = name;
  if (dot != std::string_view::npos && dot != 0 && name != "..") {
    extension = name.substr(dot + 1);
    stem = name.substr(0, dot);
  }
  std::string prefix;
  for (char c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (prefix.size() == 8 || !((c >= 'A' && c <= 'Z') || c == '_')) break;
    prefix.push_back(c);
  }
  while (!prefix.empty() && prefix.back() == '_') prefix.pop_back();
  std::string key;
  for (char c : extension)
    key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return key + "|" + prefix;
}

SqlResult<std::int64_t> apply_camera_rules(Connection& db, std::optional<std::string_view> path) {
  struct Waiting {
    std::int64_t id;
    std::string signature, file_name, camera;
  };
  // Read completely before the first update, so the scan does not run over a table that is being
  // changed under it.
  std::vector<Waiting> waiting;
  {
    auto stmt = db.prepare(
        "SELECT f.id, f.signature, f.file_name, r.camera_raw FROM files f JOIN camera_rules r ON "
        "r.signature = "
        "f.signature WHERE f.camera_raw IS NULL AND (?1 IS NULL OR f.path = ?1)");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound =
            stmt->bind_all(path ? std::optional<std::string>(std::string(*path)) : std::nullopt);
        !bound)
      return std::unexpected(bound.error());
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      waiting.push_back({stmt->column_int64(0), stmt->column_text(1), stmt->column_text(2),
                         stmt->column_text(3)});
    }
  }
  // The name keys already under each brand rule's camera.
  std::map<std::pair<std::string, std::string>, std::set<std::string>> ruled_names;
  // Builds the set on first need and keeps it per signature and camera, so many waiting clips
  // share one query. The returned pointer stays valid because a map does not move its entries on
  // insertion.
  auto names_under = [&](const Waiting& w) -> SqlResult<const std::set<std::string>*> {
    auto key = std::make_pair(w.signature, w.camera);
    if (auto it = ruled_names.find(key); it != ruled_names.end()) return &it->second;
    std::set<std::string> names;
    auto stmt = db.prepare(
        "SELECT file_name FROM files WHERE signature = ?1 AND camera_raw = ?2 AND deleted_at IS "
        "NULL");
    if (!stmt) return std::unexpected(stmt.error());
    CORVAK_TRY(stmt->bind_all(w.signature, w.camera));
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      names.insert(file_name_key(stmt->column_text(0)));
    }
    return &ruled_names.emplace(key, std::move(names)).first->second;
  };
  std::int64_t given = 0;
  for (const auto& w : waiting) {
    // While no live clip of this signature is under the camera, the set is empty and the rule
    // gives nothing.
    if (w.signature.starts_with("brand:")) {
      auto names = names_under(w);
      if (!names) return std::unexpected(names.error());
      if (!(*names)->contains(file_name_key(w.file_name))) continue;
    }
    // The NULL test is repeated in the update so that a camera already set is not overwritten;
    // such a row adds 0 to the count.
    if (auto done =
            db.execute("UPDATE files SET camera_raw = ?2 WHERE id = ?1 AND camera_raw IS NULL",
                       w.id, w.camera);
        !done)
      return std::unexpected(done.error());
    given += db.changes();
  }
  return given;
}

}  // namespace corvak::db
