// The recursive watcher with a root on a share that hangs while its tree is
// walked: the other roots' events still arrive and a remove still answers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "platform/recursive_watch.h"
#include "support/hang_fs.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HangFs;
using testing::TempDir;
using testing::write_file;

TEST(RecursiveWatchOnAHungShare, AWalkWaitingOnTheShareHoldsNoOtherRootBack) {
  TempDir dir;
  fs::create_directories(dir.path() / "served/DCIM/A");
  fs::create_directories(dir.path() / "local");
  fs::create_directories(dir.path() / "second");
  // The watcher runs in this process: none of its requests may be exempt.
  HangFs share(dir.path() / "served", dir.path() / "share", {.exempt = -1});
  if (!share.mounted()) GTEST_SKIP() << share.why_not();

  std::mutex mutex;
  std::condition_variable changed;
  std::set<fs::path> seen;
  auto watcher = RecursiveWatcher::create([&](const WatchEvent& e) {
    std::lock_guard l(mutex);
    seen.insert(e.paths.begin(), e.paths.end());
    changed.notify_all();
  });
  ASSERT_TRUE(watcher.has_value()) << watcher.error();
  ASSERT_TRUE((*watcher)->add(dir.path() / "local"));
  ASSERT_TRUE((*watcher)->add(dir.path() / "second"));

  // The share answers the root's own look and hangs at the walk below it.
  ASSERT_TRUE(share.hang_on("opendir", "/DCIM/A"));
  // Released before the calls still waiting on it are waited for, however
  // the test ends.
  std::future<bool> hung_add, removed;
  struct Release {
    HangFs& fs;
    ~Release() { fs.release(); }
  } release{share};
  hung_add = std::async(std::launch::async,
                        [&] { return (*watcher)->add(share.path() / "DCIM").has_value(); });
  ASSERT_TRUE(share.wait_held(10s)) << "the walk never reached the folder that hangs";

  write_file(dir.path() / "local/clip.mov", "x");
  {
    std::unique_lock l(mutex);
    EXPECT_TRUE(changed.wait_for(l, 10s, [&] {
      return seen.contains(dir.path() / "local/clip.mov");
    })) << "a healthy root's event waited on the hung share";
  }
  removed = std::async(std::launch::async,
                       [&] { return (*watcher)->remove(dir.path() / "second").has_value(); });
  ASSERT_EQ(removed.wait_for(10s), std::future_status::ready)
      << "a remove waited on the hung share";
  EXPECT_TRUE(removed.get());

  share.release();
  EXPECT_TRUE(hung_add.get());
  // Once the share answers, its tree is watched as any other.
  write_file(share.path() / "DCIM/A/late.mov", "x");
  std::unique_lock l(mutex);
  EXPECT_TRUE(
      changed.wait_for(l, 30s, [&] { return seen.contains(share.path() / "DCIM/A/late.mov"); }));
}

}  // namespace
}  // namespace corvak
