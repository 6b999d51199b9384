#pragma once
// Which mount holds a path, by the mount table alone: no call on the volume
// itself, which may not answer.
#include <filesystem>
#include <vector>

#include "platform/volumes.h"

namespace corvak {
inline namespace platform {

// "/media/A001/" and "/media/./A001" name the same mount point as
// "/media/A001": the form in which paths of mount points compare.
std::filesystem::path plain_mount_path(const std::filesystem::path& path);

// The mount point whose volume holds the path, by the mount table alone (no
// look at the volume itself, which may not answer); empty when none does.
std::filesystem::path mount_point_holding(const std::filesystem::path& path,
                                          const std::vector<MountEntry>& mounts);
// The same over the current mount table, "/" when no entry holds the path.
std::filesystem::path mount_point_of(const std::filesystem::path& path);
// Whether the mount table has a mount point at `path` (true for "/"): the
// answer is_mount_point's device comparison gives, without a call on the
// volume itself (a stat of a hung volume's root waits without bound).
bool is_mount_point_by_table(const std::filesystem::path& path);

}  // namespace platform
}  // namespace corvak
