// Whether a mounted volume still answers: a FAT card through fusefat whose
// daemon is killed keeps its mount but answers no more, at once, however
// recently its root was looked at; a volume whose device has left the mount
// table's source is gone too; a folder that only refuses access is there.
#include "platform/volume_answers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/mounts.h"
#include "support/temp_dir.h"
#include "transfer/volume_identity.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;

TEST(VolumeAnswers, ACardWhoseReaderDiedAnswersNoMoreThoughItsMountStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a card needs root";
  testing::TempDir tree, media;
  fs::create_directories(tree.path() / "DCIM" / "100GOPRO");
  testing::write_file(tree.path() / "DCIM" / "100GOPRO" / "GX010001.MP4", "clip");
  testing::FatCardImage card(tree.path(), media.path() / "A001", "8M");
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  EXPECT_TRUE(volume_answers(card.path()));
  EXPECT_TRUE(transfer::transfer_path_available(card.path().string()));

  // Killed right after a look at the root: the kernel may still answer its
  // stat from the cache, the card itself answers nothing.
  if (!card.kill_reader()) GTEST_SKIP() << "the card is not served by fusefat here";
  EXPECT_FALSE(volume_answers(card.path()));
  EXPECT_FALSE(transfer::transfer_path_available(card.path().string()));

  ASSERT_TRUE(card.insert()) << card.why_not();
  EXPECT_TRUE(volume_answers(card.path()));
}

TEST(VolumeAnswers, ADeviceGoneFromTheMountTableIsGoneAndARefusedFolderIsThere) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "DCIM");
  const fs::path root = dir.path().lexically_normal();
  const struct {
    const char* source;
    bool answers;
  } cases[] = {
      {"/dev/corvak-no-such-device", false},
      {"tmpfs", true},
      {"server:/share", true},
      {"/dev/null", true},  // a device that is there
  };
  for (const auto& c : cases) {
    const std::vector<MountEntry> table = {{0, root, "vfat", c.source}};
    EXPECT_EQ(volume_answers(root, table), c.answers) << c.source;
  }
  // Nothing in the table for it: the mount question is is_mount_point's.
  EXPECT_TRUE(volume_answers(root, {}));

  if (::geteuid() == 0) return;  // root reads every folder
  fs::permissions(dir.path() / "DCIM", fs::perms::none);
  EXPECT_TRUE(volume_answers(root, {}));
  fs::permissions(dir.path() / "DCIM", fs::perms::owner_all);
}

}  // namespace
}  // namespace corvak
