#pragma once
// Every question about mounted volumes answers here: mount points from
// /proc/self/mountinfo, removable media under /media/<user>, /run/media/<user>
// and /mnt, file-system types, identities from /dev/disk/by-uuid and sysfs.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/manual_clock.h"

namespace corvak {
inline namespace platform {

struct MountEntry {
  dev_t device = 0;
  std::filesystem::path mount_point;
  std::string fs_type;  // as the kernel names it: ext4, vfat, exfat, tmpfs, ntfs3, fuseblk…
  std::string source;   // /dev/sdb1, tmpfs, server:/share
};

// Parses the text of /proc/self/mountinfo (escaped blanks and tabs decoded).
std::vector<MountEntry> parse_mountinfo(const std::string& text);
std::vector<MountEntry> read_mounts();
// The mount on top at exactly this mount point; none when nothing is mounted
// there. The table answers without a look at the volume, which may hang.
std::optional<MountEntry> mount_at(const std::vector<MountEntry>& mounts,
                                   const std::filesystem::path& mount_point);

// The folders whose direct sub-folders are removable volumes: /media/<user>,
// /run/media/<user> and /mnt for the user running us, or the one test root.
std::vector<std::filesystem::path> media_roots();
// Tests (the driver's CORVAK_TEST_MEDIA_ROOT): one folder stands in for the
// three roots, and loop-backed volumes in it count as cards; empty restores them.
void set_test_media_root(const std::filesystem::path& root);
std::optional<std::filesystem::path> test_media_root();

// The root of a removable-media volume the path lies under:
// /media/<user>/<name>, /run/media/<user>/<name>, /mnt/<name> or
// <test root>/<name>; none for others.
std::optional<std::filesystem::path> volumes_root_of_path(const std::filesystem::path& path);

// True for "/"; false when the path cannot be stat'ed; otherwise whether its
// device differs from its parent's.
bool is_mount_point(const std::filesystem::path& path);

// The mount point of the volume holding the path's real path (a link, a
// bind mount or a nested subvolume lies on the mount that holds its target);
// "/" as the last resort. The same as mount_point_of.
std::filesystem::path volume_root_of(const std::filesystem::path& path);

// Lower-case type name of the file system holding the path; none when it
// cannot be read. A FUSE mount of a block device answers the type its
// superblock carries (fusefat: "vfat", exfat-fuse: "exfat").
std::optional<std::string> file_system_type_name(const std::filesystem::path& path);
// The label of the file system mounted at the path, when it has one.
std::optional<std::string> file_system_label(const std::filesystem::path& mount_point);
// The name the import screen shows for it: "exFAT", "FAT32", "Ağ", "ext4"…
std::optional<std::string> file_system_display_name(const std::filesystem::path& path);
// The same three of one mount of the table. None of them looks at the volume
// itself: they read the table and, for a block device, the device.
std::string file_system_type_name(const MountEntry& mount);
std::optional<std::string> file_system_label(const MountEntry& mount);
std::string file_system_display_name(const MountEntry& mount);
// Network file systems as Linux names them (SMB/CIFS, NFS, WebDAV, AFP, SSH),
// for the file system holding the path or, when that cannot be read, its
// nearest ancestor that answers.
bool is_network_volume(const std::string& volume_root);
bool is_network_type(std::string_view type_name);

// Free bytes of the volume of the nearest existing ancestor.
std::optional<std::uint64_t> free_space_at(const std::filesystem::path& path);

struct DiskFacts {
  std::optional<std::string> identity;  // the file system's UUID
  bool removable = false;               // removable media or an SD card
  bool disk_image = false;              // a loop device
  dev_t device = 0;
};
// Reads the facts of the volume mounted at the given path. A FUSE mount of a
// block device (fusefat, exfat-fuse, ntfs-3g) has the facts of that device.
DiskFacts read_disk_info(const std::filesystem::path& mount_point);
// The same for one mount of the table, without a look at the volume itself.
DiskFacts read_disk_info(const MountEntry& mount);
// What a look at the facts of a mount waits on: its block device, else the
// mount point.
std::filesystem::path disk_info_source(const MountEntry& mount);
// Read afresh each time: Linux reuses /media/<user>/<LABEL> for every card of
// that label, so facts kept by mount point would follow the wrong card.
DiskFacts cached_disk_info(const std::filesystem::path& mount_point);

// True when the path, links followed, is the start-up disk's root "/".
bool is_startup_disk_alias(const std::filesystem::path& path);

// Whether the volume of the path is mounted now (or the path is on "/"), by
// the mount table: no look at a volume that may not answer.
bool volume_available(const std::filesystem::path& path);

// The same answer, remembered per volume root in the caller's map for one
// pass over many paths. False only for a path on a removable volume that is
// not mounted now (a leftover folder of that name on "/" included).
using VolumeAvailabilityMemo = std::map<std::filesystem::path, bool>;
bool volume_available_cached(VolumeAvailabilityMemo& memo, const std::filesystem::path& path);

// The source folders (in the given order) whose removable volume is not
// mounted now. One answer serves every caller for 2 s, whatever list it
// passes; a caller arriving while another computes takes the older answer.
std::vector<std::string> unreachable_volume_roots(std::span<const std::string> source_paths);
std::vector<std::string> unreachable_volume_roots(std::span<const std::string> source_paths,
                                                  const MonotonicClock& clock);
// Marks that answer stale: after a folder scan and a catalogue swap.
void invalidate_listing_cache();

// The removable volume's name for a path on one; else the last component
// when it is a plain name; else the path itself ("/" for "/").
std::string volume_name_of(const std::filesystem::path& path);

// The mount points directly inside the media roots, in mount order, each once.
std::vector<std::filesystem::path> list_mounted_volumes();
std::vector<std::filesystem::path> list_mounted_volumes(const std::vector<MountEntry>& mounts);

// Whether the mount table lists a mount at exactly this path; the path
// itself is not looked at.
bool mount_table_lists(const std::filesystem::path& path);

// Total and available bytes of the volume mounted at the path, read through
// a bounded look (platform/bounded_look.h): none when it did not answer in
// time, zeros when it answered with an error.
struct VolumeSpace {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
};
std::optional<VolumeSpace> volume_space(const std::filesystem::path& mount_point);
// Whether the path on the volume is a folder, through a bounded look: none
// when the volume did not answer in time.
enum class Links { kept, followed };
std::optional<bool> is_folder_on(const std::filesystem::path& mount_point,
                                 const std::filesystem::path& path, Links links);

// One mounted external volume as the import view's disk list shows it.
struct ExternalVolume {
  std::string yol;
  std::string ad;
  std::uint64_t kapasite = 0;
  std::uint64_t bos = 0;
  bool kart = false;  // a camera card: DCIM at its top
};
// The mounted removable volumes but disk images, by name ignoring case. Each
// call on a volume is bounded: one that does not answer is listed with its
// name, its path and zeros.
std::vector<ExternalVolume> list_external_volumes();

}  // namespace platform
}  // namespace corvak
