// Whether a mounted volume still answers: a FAT card through fusefat whose
// daemon is killed keeps its mount but answers no more, at once, however
// recently its root was looked at; a volume whose device has left the mount
// table's source is gone too; a folder that only refuses access is there.
#include "platform/volume_answers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/mounts.h"
#include "support/stall_limit.h"
#include "support/temp_dir.h"
#include "transfer/hung_volume_checks.h"
#include "transfer/volume_identity.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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
  EXPECT_TRUE(volume_answers(root, std::vector<MountEntry>{}));

  if (::geteuid() == 0) return;  // root reads every folder
  fs::permissions(dir.path() / "DCIM", fs::perms::none);
  EXPECT_TRUE(volume_answers(root, std::vector<MountEntry>{}));
  fs::permissions(dir.path() / "DCIM", fs::perms::owner_all);
}

// A call over several volumes (a disk and a card) is waited for while each
// answers, however long it takes; one waiting on the card when its reader
// hangs is left with the card named by the stall limit. A stop leaves the
// that comes while the call runs leaves it a moment later naming none,
// whether the card hangs or not: the stop is the user's.
TEST(AskVolumes, ACallOverSeveralVolumesIsLeftOnTheOneThatStopsAnswering) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a card needs root";
  testing::TempDir tree, media, disk;
  fs::create_directories(tree.path() / "DCIM");
  testing::FatCardImage card(tree.path(), media.path() / "A002", "8M");
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  const struct {
    const char* name;
    bool hangs;  // the call looks up a new name on the card with its reader stopped
    bool stops;
    std::chrono::milliseconds limit;
    bool answered;
    bool names_card;
  } cases[] = {
      {"slow past the stall limit", false, false, 300ms, true, false},
      {"slow, stopped", false, true, 20s, false, false},
      {"hangs, stall limit", true, false, 500ms, false, true},
      {"hangs, stopped", true, true, 20s, false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ShortStallLimit limit(c.limit);
    if (c.hangs && !card.stop_reader()) GTEST_SKIP() << "the card is not served by fusefat here";
    const fs::path looked_up = card.path() / "DCIM" / ("new-" + std::to_string(++n));
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // The stop comes once the call runs: one already there asks nothing.
    const auto asked_at = std::chrono::steady_clock::now();
    const AskedVolumes asked = ask_volumes_while_they_answer(
        {disk.path(), card.path() / "DCIM"},
        [&c, looked_up, ended] {
          if (c.hangs)
            (void)::access(looked_up.c_str(), F_OK);
          else
            std::this_thread::sleep_for(3s);
          ended->store(true);
        },
        [&c, asked_at] { return c.stops && std::chrono::steady_clock::now() - asked_at >= 200ms; });
    EXPECT_EQ(asked.answered, c.answered);
    EXPECT_EQ(asked.silent, c.names_card ? card.path() : fs::path()) << asked.silent;
    EXPECT_EQ(asked.left_by_stop, c.stops);
    // A call left on the card by the stall limit keeps it from answering
    // until it comes back.
    EXPECT_EQ(on_stuck_volume(card.path()), c.names_card);
    card.resume_reader();
    EXPECT_TRUE(testing::holds_within(10s, [&] { return ended->load(); }));
    EXPECT_TRUE(testing::holds_within(10s, [&] { return !on_stuck_volume(card.path()); }));
  }
}

}  // namespace
}  // namespace corvak
