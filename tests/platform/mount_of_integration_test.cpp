// A share reached through a symbolic link that stops answering (a bindfs
// view whose daemon is stopped): what was resolved while it answered names
// it still, a call on it holds it and not the volume holding the link, and
// a path never resolved is taken as written without waiting on the share.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/mount_of.h"
#include "platform/volume_answers.h"
#include "support/fuse_view.h"
#include "support/stall_limit.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(HungShareBehindALink, IsStillNamedAsTheShareAndTheLinksVolumeStaysAnswering) {
  testing::TempDir work;
  fs::create_directories(work / "backing/Yedek");
  std::ofstream(work / "backing/Yedek/C100.MP4") << "clip";
  testing::FuseView view(work / "backing", work / "NAS", {"attr_timeout=0", "entry_timeout=0"});
  if (!view.mounted()) GTEST_SKIP() << view.why_not();
  fs::create_directories(work / "home");
  const fs::path link = work / "home" / "Paylasim";
  const fs::path never_asked = work / "home" / "Baska";
  fs::create_directory_symlink(view.path(), link);
  fs::create_directory_symlink(view.path(), never_asked);
  forget_real_paths();
  const fs::path home_volume = mount_point_of(work / "home");
  ASSERT_NE(home_volume, view.path());

  // Resolved while the share answers.
  EXPECT_EQ(mount_point_of(link / "Yedek/C100.MP4"), view.path());
  EXPECT_EQ(volume_root_of(link), view.path());
  EXPECT_TRUE(is_mount_point_by_table(link));

  testing::ShortStallLimit limit(1500ms);
  ASSERT_TRUE(view.stop());
  const auto hung = Clock::now();
  // A new file in a remembered folder, a folder not made yet, the link itself.
  EXPECT_EQ(mount_point_of(link / "Yedek/C101.MP4"), view.path());
  EXPECT_EQ(mount_point_of(link / "Yedek/yeni/C102.MP4"), view.path());
  EXPECT_EQ(volume_root_of(link), view.path());
  EXPECT_TRUE(is_mount_point_by_table(link));
  // Never resolved: taken as written, without waiting for the share.
  EXPECT_EQ(mount_point_of(never_asked / "C100.MP4"), home_volume);
  EXPECT_LE(Clock::now() - hung, 5s);

  // A call through the link that waits on the share holds the share.
  const bool answered = ask_volume(link / "Yedek/yeni", [file = link / "Yedek/yeni"] {
    struct stat st {};
    (void)::stat(file.c_str(), &st);
  });
  EXPECT_FALSE(answered);
  EXPECT_TRUE(on_stuck_volume(link / "Yedek/C100.MP4"));
  EXPECT_TRUE(on_stuck_volume(view.path()));
  EXPECT_FALSE(on_stuck_volume(work / "home" / "notlar.txt"));
  const auto stuck = stuck_mount_points();
  EXPECT_EQ(std::ranges::count(stuck, home_volume), 0) << home_volume;

  view.resume();
  for (const auto until = Clock::now() + 20s; on_stuck_volume(view.path()) && Clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(on_stuck_volume(view.path()));
  forget_real_paths();
}

}  // namespace
}  // namespace corvak
