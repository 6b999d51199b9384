// Volume answers on real mounts: a tmpfs and an ext4 image with a known UUID.
#include <gtest/gtest.h>

#include "platform/volumes.h"
#include "support/mounts.h"

namespace corvak {
namespace {
namespace fs = std::filesystem;

TEST(VolumesOnRealMounts, MountPointsRootsTypesAndIdentity) {
  testing::TmpfsMount tmp("4m");
  if (!tmp.mounted()) GTEST_SKIP() << "mounting tmpfs needs root";
  fs::create_directories(tmp / "DCIM/100");
  EXPECT_TRUE(is_mount_point(tmp.path()));
  EXPECT_FALSE(is_mount_point(tmp / "DCIM"));
  // The file does not exist, so the root has to be found from the folders above it.
  EXPECT_EQ(volume_root_of(tmp / "DCIM/100/missing.mov"), tmp.path());
  EXPECT_EQ(file_system_type_name(tmp / "DCIM"), "tmpfs");
  // A tmpfs has no UUID to offer, and the missing identity is an empty optional.
  EXPECT_FALSE(read_disk_info(tmp.path()).identity);

  testing::TempDir media;
  const fs::path card = media.path() / "media/u/CARD";
  // The fixed UUID lets the identity be compared exactly.
  testing::ImageMount ext4("ext4", "-q -U 11111111-2222-3333-4444-555555555555", card);
  if (!ext4.mounted()) GTEST_SKIP() << ext4.why_not();
  EXPECT_EQ(file_system_type_name(card), "ext4");
  const DiskFacts facts = read_disk_info(card);
  EXPECT_EQ(facts.identity, "11111111-2222-3333-4444-555555555555");
  // No test media root is set here and the path only contains "media" further down, so the
  // loop-backed image is reported as a disk image and not as a removable card.
  EXPECT_TRUE(facts.disk_image);
  EXPECT_FALSE(facts.removable);
}

}  // namespace
}  // namespace corvak
