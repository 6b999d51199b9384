#include "platform/mount_of.h"

#include <algorithm>
#include <iterator>

namespace corvak {
inline namespace platform {
namespace fs = std::filesystem;

fs::path plain_mount_path(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

fs::path mount_point_holding(const fs::path& path, const std::vector<MountEntry>& mounts) {
  const fs::path normal = plain_mount_path(path);
  fs::path best;
  for (const auto& m : mounts) {
    const fs::path point = plain_mount_path(m.mount_point);
    const auto [end, _] = std::mismatch(point.begin(), point.end(), normal.begin(), normal.end());
    if (end != point.end()) continue;
    if (std::distance(point.begin(), point.end()) >= std::distance(best.begin(), best.end()))
      best = point;
  }
  return best;
}

bool is_mount_point_by_table(const fs::path& path) {
  const fs::path normal = plain_mount_path(path);
  if (normal == "/") return true;
  const auto mounts = read_mounts();
  return std::ranges::any_of(
      mounts, [&](const MountEntry& m) { return plain_mount_path(m.mount_point) == normal; });
}

fs::path mount_point_of(const fs::path& path) {
  const fs::path point = mount_point_holding(path, read_mounts());
  return point.empty() ? fs::path("/") : point;
}

}  // namespace platform
}  // namespace corvak
