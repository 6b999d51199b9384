#pragma once
// The catalogue side of cameras: the pass that gives clips without a camera
// one (signature rules, identification from names and sidecars, the folder
// majority), and the display name of a camera key.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection_access.h"
#include "db/sqlite.h"

namespace corvak::db {

// What the pass needs of media scanning's camera identification: a camera
// key from the file name, sidecar files beside the clip, picture size and
// codec (no probe tags here). Never fails.
class CameraIdentifier {
 public:
  virtual ~CameraIdentifier() = default;
  virtual std::optional<std::string> identify_camera(
      const std::filesystem::path& path, std::optional<std::int64_t> width,
      std::optional<std::int64_t> height, const std::optional<std::string>& codec) const = 0;
};

// One progress record of a job body.
struct ProgressRecord {
  std::string current;
  std::string phase;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const ProgressRecord&) const = default;
};
using ProgressSink = std::function<void(const ProgressRecord&)>;

// Gives how many clips received a camera. Holds the lock for the whole pass.
std::expected<std::int64_t, std::string> assign_cameras(const ProgressSink& progress,
                                                        const ConnectionAccess& access,
                                                        const CameraIdentifier& identifier);

// The display name of the camera row for the key (letter case aside), else the key.
SqlResult<std::string> camera_display_name(Connection& db, std::string_view camera_key);

// A clip's folder for the majority rule: the path before its last "/"; empty
// without one, or when the only "/" is the first character.
std::string_view camera_folder_of(std::string_view path);

// The camera manager's edits. A camera is its display name: every row of that
// name (letter case aside) is renamed or forgotten together. An unknown id
// fails with "Query returned no rows".

// Renames the camera and marks the name the user's; answers the clips whose
// search rows now need the new name.
SqlResult<std::vector<std::int64_t>> rename_camera(Connection& db, std::int64_t id,
                                                   std::string_view new_name);
// Removes the camera's rows that no live clip uses; answers how many went.
SqlResult<std::int64_t> forget_camera(Connection& db, std::int64_t id);

// Up to `limit` thumbnails of live clips with the signature, oldest first.
SqlResult<std::vector<std::string>> signature_thumbnails(Connection& db, std::string_view signature,
                                                         std::int64_t limit);
// The user's answer to the camera prompt, in one unit: the camera (made when
// new), the rule for the signature, and the clips of the signature still
// without a camera; answers every clip of the signature, for its search row.
SqlResult<std::vector<std::int64_t>> assign_signature_camera(Connection& db,
                                                             std::string_view signature,
                                                             std::string_view camera);

}  // namespace corvak::db
