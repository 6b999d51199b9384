/*
 * Keeps three maps that live as long as the process, each behind its own lock and keyed by the
 * normalised path, so different spellings of a path meet in one entry. A cancel goes through two
 * of them in order: it raises the generations, wakes the slot waiters, then marks the registered
 * processes and signals them through pidfds. The third map lets one caller render a copy while
 * later callers for the same path sleep on a shared slot until the owner reports its result. None
 * of the three locks is held while another is taken.
 */
#include "uretim/render_bookkeeping.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "makine/heavy_slots.h"
#include "runtime/guarded.h"

namespace corvak::uretim {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kGenerationLimit = 1024;

// Paths compared component by component: "a//b" and "a/b" are one copy.
std::string key_of(const fs::path& path) { return path.lexically_normal().native(); }

// `value` is what callers compare; `stamp` comes from one counter shared by all paths and serves
// only to find the entry to forget.
struct Generation {
  std::uint64_t value = 0;
  std::uint64_t stamp = 0;
};
Guarded<std::map<std::string, Generation>>& generations() {
  static Guarded<std::map<std::string, Generation>> map;
  return map;
}
std::atomic<std::uint64_t> generation_sequence{0};

// The entry owns `pidfd`, so whoever replaces or erases it closes the descriptor first. -1 means
// that no pidfd could be opened. `token` tells two renders of the same path apart.
struct RegistryEntry {
  pid_t pid = 0;
  int pidfd = -1;
  std::uint64_t token = 0;
  std::optional<std::chrono::steady_clock::time_point> mark;
};
Guarded<std::map<std::string, RegistryEntry>>& registry() {
  static Guarded<std::map<std::string, RegistryEntry>> map;
  return map;
}
std::atomic<std::uint64_t> registry_tokens{0};

// The pid must still name the child here: the caller registers it before reaping it. The kernel
// opens the descriptor close-on-exec.
int open_pidfd(pid_t pid) {
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
}

bool signal_pidfd(int fd, int sig) {
  return fd >= 0 && ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0;
}

// Shared by the owner and its joiners, so it outlives its map entry until the last of them has let
// go.
struct Slot {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool success = false;
};
Guarded<std::map<std::string, std::shared_ptr<Slot>>>& inflight() {
  static Guarded<std::map<std::string, std::shared_ptr<Slot>>> map;
  return map;
}

}  // namespace

std::uint64_t cancel_generation(const fs::path& final_path) {
  auto held = generations().lock();
  if (!held) return 0;
  auto it = (*held)->find(key_of(final_path));
  return it == (*held)->end() ? 0 : it->second.value;
}

void bump_render_cancel_count(const fs::path& final_path) {
  const std::uint64_t stamp = generation_sequence.fetch_add(1) + 1;
  auto held = generations().lock();
  if (!held) return;
  auto& map = **held;
  Generation& g = map[key_of(final_path)];
  g.value += 1;
  g.stamp = stamp;
  // One insertion adds at most one path, so erasing one entry restores the limit: the 1025th path
  // pushes out the lowest stamp. A forgotten path reads as 0 again and its next raise makes it 1.
  if (map.size() > kGenerationLimit) {
    auto oldest = map.begin();
    for (auto it = map.begin(); it != map.end(); ++it)
      if (it->second.stamp < oldest->second.stamp) oldest = it;
    map.erase(oldest);
  }
}

RegisteredRender::RegisteredRender(fs::path final_path, pid_t pid)
    : path_(std::move(final_path)), token_(registry_tokens.fetch_add(1) + 1) {
  const int fd = open_pidfd(pid);
  auto held = registry().lock();
  if (!held) {
    if (fd >= 0) ::close(fd);
    return;
  }
  auto& slot = (**held)[key_of(path_)];
  // The older render's destructor will find a foreign token and leave the entry alone, so its
  // descriptor has to be closed here or it would leak.
  if (slot.pidfd >= 0) ::close(slot.pidfd);
  slot = RegistryEntry{pid, fd, token_, std::nullopt};
}

RegisteredRender::~RegisteredRender() {
  auto held = registry().lock();
  if (!held) return;
  auto it = (*held)->find(key_of(path_));
  // A newer render of the same path replaced this entry: it stays.
  if (it == (*held)->end() || it->second.token != token_) return;
  if (it->second.pidfd >= 0) ::close(it->second.pidfd);
  (*held)->erase(it);
}

std::optional<std::chrono::steady_clock::time_point> render_cancel_mark(
    const fs::path& final_path) {
  auto held = registry().lock();
  if (!held) return std::nullopt;
  auto it = (*held)->find(key_of(final_path));
  return it == (*held)->end() ? std::nullopt : it->second.mark;
}

std::size_t registered_render_count() {
  auto held = registry().lock();
  return held ? (*held)->size() : 0;
}

// "x.mp4" becomes "x.bas.mp4"; replace_extension adds the dot itself.
fs::path head_copy_path(const fs::path& copy) {
  fs::path head = copy;
  head.replace_extension("bas.mp4");
  return head;
}

bool kill_proxy_renders(const std::optional<fs::path>& final_path) {
  std::optional<fs::path> head;
  if (final_path) {
    head = head_copy_path(*final_path);
    bump_render_cancel_count(*final_path);
    bump_render_cancel_count(*head);
  }
  // Comes after the raises, so a woken waiter that compares generations already sees the new
  // value.
  makine::wake_heavy_slot_waiters();

  // Duplicated pidfds: signalled after the lock is released, they still name
  // the very processes that were registered, reaped or not.
  std::vector<int> targets;
  {
    auto held = registry().lock();
    if (!held) return false;
    const auto now = std::chrono::steady_clock::now();
    const std::string want = final_path ? key_of(*final_path) : std::string();
    const std::string want_head = head ? key_of(*head) : std::string();
    for (auto& [path, entry] : **held) {
      if (final_path && path != want && path != want_head) continue;
      // A repeated cancel keeps the first instant, so time measured from the mark does not start
      // over.
      if (!entry.mark) entry.mark = now;
      targets.push_back(entry.pidfd >= 0 ? ::fcntl(entry.pidfd, F_DUPFD_CLOEXEC, 0) : -1);
    }
  }
  bool all = !targets.empty();
  for (int fd : targets) {
    if (all && !signal_pidfd(fd, SIGTERM)) all = false;
    if (fd >= 0) ::close(fd);
  }
  return all;
}

InflightTurn inflight_copy_begin(const fs::path& final_path) {
  std::shared_ptr<Slot> slot;
  {
    auto held = inflight().lock();
    // Without the map the caller renders on its own; its later finish then finds no slot and wakes
    // nobody.
    if (!held) return {true, false};
    auto& map = **held;
    auto it = map.find(key_of(final_path));
    if (it == map.end()) {
      map.emplace(key_of(final_path), std::make_shared<Slot>());
      return {true, false};
    }
    slot = it->second;
  }
  // The map lock is already released here; waiting with it held would keep the owner's finish from
  // ever reaching the slot. The predicate also covers an owner that finished before the wait
  // began.
  std::unique_lock lock(slot->mutex);
  slot->done_cv.wait(lock, [&] { return slot->done; });
  return {false, slot->success};
}

void inflight_copy_finish(const fs::path& final_path, bool success) {
  std::shared_ptr<Slot> slot;
  {
    auto held = inflight().lock();
    if (!held) return;
    auto it = (*held)->find(key_of(final_path));
    if (it == (*held)->end()) return;
    // The slot leaves the map before the result is published, so a caller arriving from now on
    // becomes a new owner instead of receiving the old answer.
    slot = std::move(it->second);
    (*held)->erase(it);
  }
  {
    std::lock_guard lock(slot->mutex);
    slot->done = true;
    slot->success = success;
  }
  slot->done_cv.notify_all();
}

}  // namespace corvak::uretim
