// Lookups on real mounts under a test media root: the file-system names the
// import screen shows, and the external-volume list.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include "platform/volumes.h"
#include "support/mounts.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {
namespace fs = std::filesystem;

// Skipping in SetUp keeps the test body from running, but TearDown still runs, so the media root
// is cleared on a skip too.
class MediaRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting volumes needs root";
    set_test_media_root(media_.path());
  }
  // The test root lives outside the fixture and would carry over into the next test. TearDown runs
  // before media_ is destroyed, so no lookup can see a root whose folder is gone.
  void TearDown() override { set_test_media_root({}); }
  testing::TempDir media_;
};

TEST_F(MediaRootTest, CardFileSystemsShowTheirNames) {
  testing::TempDir tree;
  fs::create_directories(tree.path() / "DCIM");
  // The image is filled from tree, which gives the card a DCIM folder. The FAT case then asks
  // about a folder below the mount point, while the other two ask about the mount point itself.
  testing::FatCardImage fat(tree.path(), media_.path() / "FAT", "8M");
  testing::ImageMount exfat("exfat", "", media_.path() / "EXFAT");
  testing::ImageMount ext4("ext4", "-q", media_.path() / "EXT4");
  const struct {
    bool mounted;
    std::string why;
    fs::path path;
    const char* shown;
  } cases[] = {
      {fat.mounted(), fat.why_not(), media_.path() / "FAT/DCIM", "FAT32"},
      {exfat.mounted(), exfat.why_not(), media_.path() / "EXFAT", "exFAT"},
      {ext4.mounted(), ext4.why_not(), media_.path() / "EXT4", "ext4"},
  };
  for (const auto& c : cases) {
    // A file system that could not be mounted counts as a failure with its reason, and the loop
    // goes on so the other types are still checked.
    if (!c.mounted) {
      ADD_FAILURE() << c.path << ": " << c.why;
      continue;
    }
    EXPECT_EQ(file_system_display_name(c.path), c.shown) << c.path;
  }
  // Loop-backed volumes under the test root stand for cards.
  EXPECT_TRUE(read_disk_info(media_.path() / "EXT4").removable);
  // The same kind of image mounted with no test root set is a disk image and not removable, so the
  // root is what turns these two answers round.
  EXPECT_FALSE(read_disk_info(media_.path() / "EXT4").disk_image);
}

TEST_F(MediaRootTest, ExternalVolumesByNameIgnoringCase) {
  std::vector<fs::path> points;
  // Mounted as b, A, c but expected back as A, b, c, so a list in mount order would fail.
  for (const char* name : {"b", "A", "c"}) {
    points.push_back(media_.path() / name);
    fs::create_directory(points.back());
    ASSERT_EQ(::mount("tmpfs", points.back().c_str(), "tmpfs", 0, "size=2m"), 0);
  }
  // DCIM is made after the mount, so it lies on volume A itself. It is the one difference that
  // makes A's kart true and b's false.
  fs::create_directory(media_.path() / "A/DCIM");
  fs::create_directory(media_.path() / "LEFTOVER");  // a plain folder, not a mount
  const auto volumes = list_external_volumes();
  // The list is taken while the volumes are mounted, and they are detached before the first check
  // on it, so a failed check cannot leave these mounts behind.
  for (const auto& p : points) ::umount2(p.c_str(), MNT_DETACH);

  ASSERT_EQ(volumes.size(), 3u);
  EXPECT_EQ(volumes[0].ad, "A");
  EXPECT_EQ(volumes[1].ad, "b");
  EXPECT_EQ(volumes[2].ad, "c");
  EXPECT_EQ(volumes[0].yol, (media_.path() / "A").string());
  EXPECT_TRUE(volumes[0].kart);
  EXPECT_FALSE(volumes[1].kart);
  // The mount option size=2m comes back as 2 * 1024 * 1024 = 2097152 bytes.
  EXPECT_EQ(volumes[1].kapasite, 2u * 1024 * 1024);
  EXPECT_GT(volumes[1].bos, 0u);
  // The folders b, A, c and LEFTOVER all still exist here, but nothing is mounted on them.
  EXPECT_EQ(list_mounted_volumes().size(), 0u);
}

TEST_F(MediaRootTest, MountedLeftoverAndUnmountedRoots) {
  testing::ImageMount ext4("ext4", "-q", media_.path() / "CARD");
  ASSERT_TRUE(ext4.mounted()) << ext4.why_not();
  fs::create_directories(media_.path() / "GONE");
  VolumeAvailabilityMemo memo;
  // Neither DCIM nor a.mov exists on the fresh image. The answer is about the volume being
  // mounted, not about the file.
  EXPECT_TRUE(volume_available_cached(memo, media_.path() / "CARD/DCIM/a.mov"));
  // GONE exists as a folder, yet with nothing mounted on it the path counts as unavailable.
  EXPECT_FALSE(volume_available_cached(memo, media_.path() / "GONE/a.mov"));
  EXPECT_EQ(list_mounted_volumes(), std::vector<fs::path>{media_.path() / "CARD"});
  EXPECT_EQ(volume_root_of(media_.path() / "CARD/DCIM/missing.mov"), media_.path() / "CARD");
}

}  // namespace
}  // namespace corvak
