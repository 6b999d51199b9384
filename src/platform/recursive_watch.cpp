/*
 * Keeps inotify watches on the directories below the registered roots and turns kernel events into
 * path lists for the handler. One thread polls the inotify descriptor and an eventfd that ends it,
 * while add and remove run on their caller's thread. The root set and the two maps, from watch to
 * directory and back, are shared under mutex_; directory listing and handler calls happen without
 * it. A walk can therefore race with a remove, so a watch made below a root is checked against the
 * roots before it is recorded.
 */
#include "platform/recursive_watch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/path_order.h"

namespace corvak {
inline namespace platform {
namespace fs = std::filesystem;
namespace {

// Everything that changes what a directory holds or a file's content or
// status; IN_ACCESS and IN_OPEN are left out, so reads never wake anyone.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

std::atomic<bool> g_limit_logged{false};

void log_refused_watch(const fs::path& dir, int error) {
  // exchange lets exactly one caller see false, so two threads refused at the same moment still
  // write one line.
  if (g_limit_logged.exchange(true)) return;
  write_log_line(kLogWarning, "dosya izleme sınırına ulaşıldı, bazı klasörler izlenmiyor: " +
                                  dir.string() + ": " + os_error_text(error));
}

}  // namespace

std::expected<std::unique_ptr<RecursiveWatcher>, std::string> RecursiveWatcher::create(
    WatchHandler handler) {
  const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (in < 0) return std::unexpected(os_error_text(errno));
  const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    // close may change errno, so the eventfd error is saved first.
    const int e = errno;
    ::close(in);
    return std::unexpected(os_error_text(e));
  }
  std::unique_ptr<RecursiveWatcher> watcher(new RecursiveWatcher(in, wake, std::move(handler)));
  // The thread holds a plain pointer to the watcher. That works because the object stays at its
  // heap address and its destructor joins the thread before the members go.
  watcher->thread_ = std::thread([w = watcher.get()] { w->run(); });
  return watcher;
}

RecursiveWatcher::RecursiveWatcher(int inotify_fd, int wake_fd, WatchHandler handler)
    : inotify_fd_(inotify_fd), wake_fd_(wake_fd), handler_(std::move(handler)) {}

RecursiveWatcher::~RecursiveWatcher() {
  // The order matters: the eventfd wakes the poll, the join waits for a running handler to return,
  // and only then are the descriptors closed, since the thread uses them until it ends. The
  // handler must not destroy its own watcher, as the thread would then join itself.
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(inotify_fd_);
  ::close(wake_fd_);
}

std::expected<void, std::string> RecursiveWatcher::add(const fs::path& root) {
  // The looks and the watches are made with no lock held: a root on a share
  // that hangs must not keep the other roots' events, or a remove, waiting.
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return std::unexpected(root.string() + ": not a directory");
  // IN_DONT_FOLLOW is taken out for the root alone, so a root that is a symlink is watched at its
  // target; links met during the walk are skipped.
  const int wd = ::inotify_add_watch(inotify_fd_, root.c_str(), kWatchMask & ~IN_DONT_FOLLOW);
  if (wd < 0) {
    const int e = errno;
    if (e == ENOSPC) log_refused_watch(root, e);
    return std::unexpected(root.string() + ": " + os_error_text(e));
  }
  {
    std::lock_guard l(mutex_);
    dir_of_[wd] = root;
    watch_of_[root] = wd;
    roots_.insert(root);
  }
  // The root has to be recorded before this walk, because keep_watch drops a directory that no
  // root holds. No list is passed, so entries that are already there are not reported.
  watch_tree(root, nullptr);
  return {};
}

std::expected<void, std::string> RecursiveWatcher::remove(const fs::path& root) {
  std::lock_guard l(mutex_);
  // The root leaves the set before the maps are trimmed; otherwise forget_below would count it as
  // still holding its own tree.
  if (roots_.erase(root) == 0) return std::unexpected(root.string() + ": not watched");
  forget_below(root, Forget::RootRemoved);
  return {};
}

bool RecursiveWatcher::keep_watch(const fs::path& dir, int wd) {
  std::lock_guard l(mutex_);
  const bool held = std::any_of(roots_.begin(), roots_.end(),
                                [&](const fs::path& root) { return lies_under(dir, root); });
  if (!held) {
    ::inotify_rm_watch(inotify_fd_, wd);
    return false;
  }
  dir_of_[wd] = dir;
  watch_of_[dir] = wd;
  return true;
}

bool RecursiveWatcher::watched(const fs::path& dir) {
  std::lock_guard l(mutex_);
  return watch_of_.contains(dir);
}

void RecursiveWatcher::watch_tree(const fs::path& dir, std::vector<fs::path>* found) {
  std::error_code ec;
  // dir may refer to an element of the vector behind found, which an append can move in memory. It
  // is therefore read only here, before the first push_back.
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    if (found) found->push_back(entry);
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    // A directory that already has a watch, for instance through an overlapping root, is not
    // walked again.
    if (watched(entry)) continue;
    const int wd = ::inotify_add_watch(inotify_fd_, entry.c_str(), kWatchMask);
    if (wd < 0) {
      if (errno == ENOSPC) log_refused_watch(entry, errno);
      continue;
    }
    // The root went away during the walk, so the remaining entries of this directory are left
    // alone as well.
    if (!keep_watch(entry, wd)) return;
    watch_tree(entry, found);
  }
}

void RecursiveWatcher::forget_below(const fs::path& dir, Forget how) {
  for (auto it = watch_of_.lower_bound(dir); it != watch_of_.end();) {
    // Paths order by component, so everything below dir follows it at once.
    if (!lies_under(it->first, dir)) break;
    // With the roots /a and /a/b, removing /a keeps the watches of /a/b and of everything below
    // it.
    bool kept_by_other_root = false;
    if (how == Forget::RootRemoved)
      for (const auto& r : roots_)
        if (lies_under(it->first, r)) kept_by_other_root = true;
    if (kept_by_other_root) {
      ++it;
      continue;
    }
    // A deleted directory's watches end by themselves (IN_IGNORED follows).
    if (how != Forget::Deleted) ::inotify_rm_watch(inotify_fd_, it->second);
    // dir_of_ is trimmed first, because erasing from watch_of_ ends the iterator that holds the
    // watch number.
    dir_of_.erase(it->second);
    it = watch_of_.erase(it);
  }
}

void RecursiveWatcher::run() {
  ::pthread_setname_np(::pthread_self(), "dosya-izleyici");
  alignas(inotify_event) char buffer[64 * 1024];
  pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
    if (n <= 0) continue;
    handle_buffer(buffer, static_cast<std::size_t>(n));
  }
}

void RecursiveWatcher::handle_buffer(const char* data, std::size_t length) {
  // A new folder's tree is watched after the maps are read, with no lock.
  struct Out {
    WatchEvent event;
    bool walk = false;
  };
  std::vector<Out> out;
  {
    std::lock_guard l(mutex_);
    for (std::size_t at = 0; at + sizeof(inotify_event) <= length;) {
      inotify_event event;
      std::memcpy(&event, data + at, sizeof event);
      const char* name = data + at + sizeof(inotify_event);
      // len includes the padding after the name, so this step lands on the next event's header.
      at += sizeof(inotify_event) + event.len;
      if (event.mask & IN_Q_OVERFLOW) {
        // Changes were lost: everything below every root may have changed.
        out.push_back({{std::vector<fs::path>(roots_.begin(), roots_.end())}});
        continue;
      }
      auto dir = dir_of_.find(event.wd);
      // Events still queued for a watch that was already forgotten find no directory here and are
      // dropped.
      if (dir == dir_of_.end()) continue;
      const fs::path base = dir->second;
      if (event.mask & IN_IGNORED) {
        watch_of_.erase(base);
        dir_of_.erase(dir);
        continue;
      }
      // The directory's own deletion or move arrives from its parent's
      // watch too, named; the unnamed copy only matters for a root.
      if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && !roots_.contains(base)) continue;
      // The name is padded with NULs, and building a std::string from the pointer stops at the
      // first one. A len of 0 means the event concerns the watched directory itself.
      const fs::path path = event.len > 0 ? base / std::string(name) : base;
      Out report{{{path}}};
      if (event.mask & IN_ISDIR) {
        if (event.mask & IN_DELETE) forget_below(path, Forget::Deleted);
        // A watch follows the directory and not its path, so after a move it would go on reporting
        // under the old name. If the directory lands in another watched one, IN_MOVED_TO starts a
        // new walk there.
        if (event.mask & IN_MOVED_FROM) forget_below(path, Forget::Moved);
        report.walk = (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0;
      }
      out.push_back(std::move(report));
    }
  }
  for (auto& [event, walk] : out) {
    if (walk) {
      const fs::path& path = event.paths.front();
      const int wd = ::inotify_add_watch(inotify_fd_, path.c_str(), kWatchMask);
      if (wd >= 0) {
        if (keep_watch(path, wd)) watch_tree(path, &event.paths);
      } else if (errno == ENOSPC) {
        log_refused_watch(path, errno);
      }
    }
    handler_(event);
  }
}

}  // namespace platform
}  // namespace corvak
