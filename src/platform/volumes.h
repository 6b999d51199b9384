#pragma once
// Every question about mounted volumes answers here: mount points from
// /proc/self/mountinfo, removable media under /media/<user>, /run/media/<user>
// and /mnt, file-system types, identities from /dev/disk/by-uuid and sysfs.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvak {

struct MountEntry {
  dev_t device = 0;
  std::filesystem::path mount_point;
  std::string fs_type;  // as the kernel names it: ext4, vfat, exfat, tmpfs, ntfs3, fuseblk…
  std::string source;   // /dev/sdb1, tmpfs, server:/share
};

// Parses the text of /proc/self/mountinfo (escaped blanks and tabs decoded).
std::vector<MountEntry> parse_mountinfo(const std::string& text);
std::vector<MountEntry> read_mounts();

// The root of a removable-media volume the path lies under:
// /media/<user>/<name>, /run/media/<user>/<name> or /mnt/<name>; none for others.
std::optional<std::filesystem::path> volumes_root_of_path(const std::filesystem::path& path);

// True for "/"; false when the path cannot be stat'ed; otherwise whether its
// device differs from its parent's.
bool is_mount_point(const std::filesystem::path& path);

// The mount point of the volume holding the path (its nearest existing
// ancestor for a missing one); "/" as the last resort.
std::filesystem::path volume_root_of(const std::filesystem::path& path);

// Lower-case type name of the file system holding the path; none when it
// cannot be read.
std::optional<std::string> file_system_type_name(const std::filesystem::path& path);

// Free bytes of the volume of the nearest existing ancestor.
std::optional<std::uint64_t> free_space_at(const std::filesystem::path& path);

struct DiskFacts {
  std::optional<std::string> identity;  // the file system's UUID
  bool removable = false;               // removable media or an SD card
  bool disk_image = false;              // a loop device
  dev_t device = 0;
};
// Reads the facts of the volume mounted at the given path.
DiskFacts read_disk_info(const std::filesystem::path& mount_point);
// Read afresh each time: Linux reuses /media/<user>/<LABEL> for every card of
// that label, so facts kept by mount point would follow the wrong card.
DiskFacts cached_disk_info(const std::filesystem::path& mount_point);

// Whether the volume of the path is mounted now (or the path is on "/").
bool volume_available(const std::filesystem::path& path);

// The same answer, remembered per volume root in the caller's map for one run.
using VolumeAvailabilityMemo = std::map<std::filesystem::path, bool>;
bool volume_available_cached(VolumeAvailabilityMemo& memo, const std::filesystem::path& path);

// The name of the removable-media volume the path lies on (the last component
// of its root); none for the start-up disk and other fixed mounts.
std::optional<std::string> volume_name_of(const std::filesystem::path& path);

}  // namespace corvak
