#pragma once
// One recursive file-system watcher over inotify, shared by the lost-file
// tracker and the incoming-media watch. inotify watches single directories,
// so each root gets a watch per directory below it; a directory created (or
// moved in) later is watched as it appears and listed at once, so files that
// arrived before its watch are still reported. Read and open events are never
// asked for. A queue overflow reports each root as changed. Network mounts
// report only the changes made through this machine.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace corvak {
inline namespace platform {

// The paths one inotify event names: the changed entry, plus, for a new
// directory, every entry found below it when its watches were set.
struct WatchEvent {
  std::vector<std::filesystem::path> paths;
};

// Called on the watcher's own thread; it must not block.
using WatchHandler = std::function<void(const WatchEvent&)>;

class RecursiveWatcher {
 public:
  static std::expected<std::unique_ptr<RecursiveWatcher>, std::string> create(WatchHandler handler);
  ~RecursiveWatcher();
  RecursiveWatcher(const RecursiveWatcher&) = delete;
  RecursiveWatcher& operator=(const RecursiveWatcher&) = delete;

  // Watches the directory and everything below it. Fails when the root is not
  // a directory or its own watch is refused; sub-directories refused by the
  // watch limit are left out (logged once per process).
  std::expected<void, std::string> add(const std::filesystem::path& root);
  // Ends the root's watching; fails for a path that is not a root.
  std::expected<void, std::string> remove(const std::filesystem::path& root);

 private:
  RecursiveWatcher(int inotify_fd, int wake_fd, WatchHandler handler);
  void run();
  void handle_buffer(const char* data, std::size_t length);
  // With no lock held (it looks at the volume): watches the tree, appending
  // what it found to `found`.
  void watch_tree(const std::filesystem::path& dir, std::vector<std::filesystem::path>* found);
  // Records a watch just made; false (and the watch dropped) when no root
  // holds the directory any more: it was removed while the tree was walked.
  bool keep_watch(const std::filesystem::path& dir, int wd);
  bool watched(const std::filesystem::path& dir);
  enum class Forget { RootRemoved, Moved, Deleted };
  // Under mutex_: drops the watches at or below the directory.
  void forget_below(const std::filesystem::path& dir, Forget how);

  int inotify_fd_;
  int wake_fd_;
  WatchHandler handler_;
  std::mutex mutex_;
  std::set<std::filesystem::path> roots_;
  std::map<int, std::filesystem::path> dir_of_;
  std::map<std::filesystem::path, int> watch_of_;
  std::thread thread_;
};

}  // namespace platform
}  // namespace corvak
