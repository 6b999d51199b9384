#pragma once
// Which mount holds a path, by the mount table: no call on the volume itself,
// which may not answer. A folder reached through a symbolic link lies on the
// volume of the link's target, not on the one holding the link, so the table
// is asked for the path's real path. That one is resolved through a bounded
// look and remembered per folder while its volume answers: a share behind a
// link that hangs later is still named as that share.
#include <filesystem>
#include <vector>

#include "platform/volumes.h"

namespace corvak {
inline namespace platform {

// "/media/A001/" and "/media/./A001" name the same mount point as
// "/media/A001": the form in which paths of mount points compare.
std::filesystem::path plain_mount_path(const std::filesystem::path& path);

// The absolute path with its links followed ("." and ".." gone; a missing
// tail kept as written below its nearest existing folder). Taken from what
// was remembered while its volume answered, else resolved within a bounded
// look; a path never resolved whose volume does not answer is taken as it
// is written, below the deepest folder of it that was resolved. A relative
// path is taken as it is written. A thread that may make no call on a volume
// (runtime/volume_call_guard.h) is answered from what was remembered alone.
std::filesystem::path real_path_of(const std::filesystem::path& path);
// Only what was remembered, never a call on a volume.
std::filesystem::path known_real_path(const std::filesystem::path& path);
// Whether a resolution's look at the volume mounted there is left waiting.
bool real_path_look_left(const std::filesystem::path& mount_point);
// Forgets every remembered resolution (a test that repoints a link).
void forget_real_paths();

// The mount point whose volume holds the path, by the mount table alone (no
// look at the volume itself, which may not answer); empty when none does.
// The path is taken as its remembered real path (known_real_path).
std::filesystem::path mount_point_holding(const std::filesystem::path& path,
                                          const std::vector<MountEntry>& mounts);
// The same over the current mount table, for the path's real path
// (real_path_of); "/" when no entry holds it.
std::filesystem::path mount_point_of(const std::filesystem::path& path);
// The same from what was remembered alone (known_real_path): never a call on
// the volume, for a thread that must not wait on one.
std::filesystem::path known_mount_point_of(const std::filesystem::path& path);
// Whether `path` is the root of a volume that is mounted now (true for "/"):
// the answer is_mount_point's device comparison gives, without a call on the
// volume itself (a stat of a hung volume's root waits without bound). A mount
// point the table lists is one. Any other root is resolved while it answers:
// one whose device differed from its parent's (a link to another volume, a
// nested subvolume) is mounted while the table still lists the mount that
// held its real path; a plain folder is no root. A root never resolved whose
// volume does not answer is taken by its text.
bool is_mount_point_by_table(const std::filesystem::path& path);

}  // namespace platform
}  // namespace corvak
