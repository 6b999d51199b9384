#pragma once
// Whether a mounted volume still answers. A card reader that dies with the
// card in it (a USB reader pulled out, a FUSE daemon gone) leaves its mount
// behind: the mount point still looks mounted, and the kernel may even serve
// the root's cached attributes for a while, but nothing on the card can be
// read any more.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/volumes.h"

namespace corvak {

// False when a fresh open of the volume root or of its first folder fails
// with an error that says the volume is gone (ENOTCONN, EIO, ENODEV, ENXIO,
// ESTALE), or when the device its mount table entry names is gone. True for
// anything else, a volume that refuses access included: that one is there.
bool volume_answers(const std::filesystem::path& mount_point);
// The same over a given mount table, for tests.
bool volume_answers(const std::filesystem::path& mount_point, const std::vector<MountEntry>& mounts);

}  // namespace corvak
