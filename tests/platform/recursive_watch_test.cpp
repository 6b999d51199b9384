// The recursive inotify watcher on a real tree: changes deep below a root,
// folders made after the watch began (with the files already inside them),
// and a removed root that reports nothing more.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "platform/recursive_watch.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

class SeenPaths {
 public:
  void add(const WatchEvent& event) {
    std::lock_guard l(mutex_);
    for (const auto& p : event.paths) seen_.insert(p);
    changed_.notify_all();
  }
  // Waits until the path was reported; generous for a loaded machine.
  bool wait_for(const fs::path& path) {
    std::unique_lock l(mutex_);
    return changed_.wait_for(l, 2min, [&] { return seen_.contains(path); });
  }
  bool contains(const fs::path& path) {
    std::lock_guard l(mutex_);
    return seen_.contains(path);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<fs::path> seen_;
};

TEST(RecursiveWatch, ReportsChangesAtAnyDepthAndInNewFolders) {
  TempDir dir;
  fs::create_directories(dir.path() / "root/a/b");
  fs::create_directories(dir.path() / "other");
  SeenPaths seen;
  auto watcher = RecursiveWatcher::create([&](const WatchEvent& e) { seen.add(e); });
  ASSERT_TRUE(watcher.has_value()) << watcher.error();
  ASSERT_TRUE((*watcher)->add(dir.path() / "root"));
  EXPECT_FALSE((*watcher)->add(dir.path() / "missing"));

  write_file(dir.path() / "root/a/b/deep.mov", "x");
  EXPECT_TRUE(seen.wait_for(dir.path() / "root/a/b/deep.mov"));

  // A folder tree moved in at once: its files were there before any watch.
  fs::create_directories(dir.path() / "other/new/inner");
  write_file(dir.path() / "other/new/inner/early.mov", "x");
  fs::rename(dir.path() / "other/new", dir.path() / "root/a/new");
  EXPECT_TRUE(seen.wait_for(dir.path() / "root/a/new"));
  EXPECT_TRUE(seen.wait_for(dir.path() / "root/a/new/inner/early.mov"));
  // ...and is watched from then on.
  write_file(dir.path() / "root/a/new/inner/late.mov", "x");
  EXPECT_TRUE(seen.wait_for(dir.path() / "root/a/new/inner/late.mov"));

  fs::remove(dir.path() / "root/a/b/deep.mov");
  write_file(dir.path() / "other/outside.mov", "x");
  ASSERT_TRUE((*watcher)->remove(dir.path() / "root"));
  EXPECT_FALSE((*watcher)->remove(dir.path() / "root"));
  write_file(dir.path() / "root/a/b/after.mov", "x");
  // A marker watched afresh shows the events before it have been handled.
  fs::create_directories(dir.path() / "marker");
  ASSERT_TRUE((*watcher)->add(dir.path() / "marker"));
  write_file(dir.path() / "marker/m", "x");
  ASSERT_TRUE(seen.wait_for(dir.path() / "marker/m"));
  EXPECT_FALSE(seen.contains(dir.path() / "root/a/b/after.mov"));
  EXPECT_FALSE(seen.contains(dir.path() / "other/outside.mov"));
}

}  // namespace
}  // namespace corvak
