/*
 * Checks the volume functions that need no mounts of their own: the mountinfo parser, the rule
 * that picks a volume's root from a path, and a few answers about the running system. The first
 * two work on fixed strings, while the last asks the live machine and relies on / being mounted.
 */
#include "platform/volumes.h"

#include <sys/sysmacros.h>

#include <gtest/gtest.h>

namespace corvak {
namespace {
namespace fs = std::filesystem;

TEST(Mountinfo, ParsesFieldsAndEscapes) {
  const auto mounts = parse_mountinfo(
      "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
      "40 27 8:17 / /media/u/MY\\040CARD rw,nosuid - vfat /dev/sdb1 rw,uid=1000\n"
      "garbage line\n");
  // The garbage line is dropped without spoiling the two good ones. The \040 in the second is the
  // octal escape for a space.
  ASSERT_EQ(mounts.size(), 2u);
  EXPECT_EQ(mounts[0].mount_point, "/mnt/parent");
  EXPECT_EQ(mounts[0].fs_type, "ext3");
  EXPECT_EQ(mounts[0].device, makedev(98, 0));
  EXPECT_EQ(mounts[1].mount_point, "/media/u/MY CARD");
  EXPECT_EQ(mounts[1].source, "/dev/sdb1");
}

TEST(VolumesRoot, RemovableMediaFolders) {
  // Under /media and /run/media the volume is two levels down, below the user's folder; under /mnt
  // it is one. A relative path has no root.
  struct Case {
    const char* path;
    std::optional<fs::path> root;
  } cases[] = {
      {"/media/u/CARD/DCIM/C0001.MP4", fs::path("/media/u/CARD")},
      {"/media/u/CARD", fs::path("/media/u/CARD")},
      {"/run/media/u/SSD/x", fs::path("/run/media/u/SSD")},
      {"/mnt/raid/x/y", fs::path("/mnt/raid")},
      {"/media/u", std::nullopt},
      {"/home/u/Movies/a.mov", std::nullopt},
      {"media/u/CARD/a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(volumes_root_of_path(c.path), c.root) << c.path;
}

TEST(Volumes, StartupDiskAnswers) {
  EXPECT_TRUE(is_mount_point("/"));
  EXPECT_FALSE(is_mount_point("/no/such/path"));
  EXPECT_TRUE(volume_available("/home/u/x"));
  EXPECT_FALSE(volume_available("/media/nobody/NOCARD/a.mov"));
  // The folder does not exist, so the answer has to come from an existing folder above it.
  EXPECT_TRUE(free_space_at("/no/such/folder/below/root").has_value());
}

}  // namespace
}  // namespace corvak
