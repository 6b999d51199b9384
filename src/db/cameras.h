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

}  // namespace corvak::db
