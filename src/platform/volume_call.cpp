#include "platform/volume_call.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "platform/mount_of.h"
#include "platform/volume_answers.h"
#include "runtime/volume_call_guard.h"

namespace corvak {
inline namespace platform {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::atomic<std::int64_t> g_stall_limit_ms{kReaderStallLimit.count()};

// Volumes with calls still stuck in the kernel, and how many: those found
// silent, and lists' short looks left behind.
struct Held {
  int silent = 0;
  std::multiset<std::chrono::steady_clock::time_point> looks;  // when each began to wait
};
std::mutex g_silent_mutex;
std::atomic<bool> g_any_silent{false};
std::map<fs::path, Held>& held_map() {
  static auto* held = new std::map<fs::path, Held>;  // stuck threads may outlive main's statics
  return *held;
}
// Under g_silent_mutex.
void note_any_silent() {
  g_any_silent.store(
      std::ranges::any_of(held_map(), [](const auto& h) { return h.second.silent > 0; }));
}

bool gone_error(int error) {
  return error == ENOTCONN || error == EIO || error == ENODEV || error == ENXIO || error == ESTALE;
}

// A directory opened afresh: the open and the first read go to the file
// system itself, where a stat may be answered from the kernel's cache.
// Gives the name of the first sub-folder when asked; false when the volume
// answers with a "gone" error.
bool folder_answers(const fs::path& folder, std::optional<std::string>* first_folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return !gone_error(errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return !gone_error(error);
  }
  bool answers = true;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      answers = !gone_error(errno);
      break;
    }
    // One read from the file system is the answer asked for.
    if (first_folder == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (entry->d_type == DT_DIR) {
      *first_folder = std::string(name);
      break;
    }
  }
  ::closedir(dir);
  return answers;
}

// The device a block-device mount was made from is gone (the reader left
// the bus); other sources (tmpfs, a server share) are not devices.
bool source_device_gone(const fs::path& mount_point, const std::vector<MountEntry>& mounts) {
  const MountEntry* top = nullptr;
  for (const auto& m : mounts)
    if (m.mount_point == mount_point) top = &m;  // the last one is on top
  if (top == nullptr || !top->source.starts_with("/dev/")) return false;
  struct stat st {};
  return ::stat(top->source.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

// Named, not anonymous: VolumeWatch keeps a look of its own.
namespace waiting {

// What a thread left behind in the kernel shares with the one that waited:
// once left, it holds `left_on` silent until it comes back.
struct Shared {
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  std::optional<fs::path> left_on;

  // Called by the waiter, under `mutex`, when it leaves the thread behind.
  void leave_holding(const fs::path& volume) {
    if (left_on || volume.empty()) return;
    left_on = volume;
    hold_silent(volume);
  }
  // Left after a stop, or a short look given up on: no verdict, but the
  // short looks keep off the volumes the call may be waiting on until it
  // comes back. `since`: when it began to wait without an answer (a stop
  // says nothing of the time before it).
  std::vector<fs::path> looks_kept_off;
  Clock::time_point kept_off_since;
  void leave_unblamed(const std::vector<fs::path>& volumes, Clock::time_point since) {
    if (left_on || !looks_kept_off.empty()) return;
    looks_kept_off = volumes;
    kept_off_since = since;
    for (const auto& volume : volumes) hold_left_look(volume, since);
  }
  void finish() {
    std::lock_guard lock(mutex);
    done = true;
    if (left_on) release_silent(*left_on);
    for (const auto& volume : looks_kept_off) release_left_look(volume, kept_off_since);
    done_changed.notify_all();
  }
};

// `work` on a detached thread of its own, which owns it; none when no thread
// could be made.
std::shared_ptr<Shared> start_detached(const char* name, std::function<void()> work) {
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, name, work = std::move(work)] {
      ::pthread_setname_np(::pthread_self(), name);
      work();
      shared->finish();
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return shared;
}

// The fresh look at each of a call's volumes in turn, on a thread of its own.
struct FreshLook {
  std::shared_ptr<Shared> shared;
  std::shared_ptr<std::atomic<std::size_t>> at;  // the volume being looked at
  std::shared_ptr<std::atomic<bool>> failed;     // `at` answered that it is gone
  Clock::time_point since;
};

std::optional<FreshLook> start_fresh_look(const std::vector<fs::path>& volumes) {
  auto at = std::make_shared<std::atomic<std::size_t>>(0);
  auto failed = std::make_shared<std::atomic<bool>>(false);
  auto shared = start_detached("birim-bakisi", [volumes, at, failed] {
    const auto mounts = read_mounts();
    for (std::size_t i = 0; i < volumes.size(); ++i) {
      at->store(i);
      if (!fresh_look_answers(volumes[i], mounts)) {
        failed->store(true);
        return;
      }
    }
    at->store(volumes.size());
  });
  if (!shared) return std::nullopt;
  return FreshLook{std::move(shared), std::move(at), std::move(failed), Clock::now()};
}

}  // namespace waiting

using waiting::FreshLook;
using waiting::start_detached;
using waiting::start_fresh_look;

std::chrono::milliseconds reader_stall_limit() {
  return std::chrono::milliseconds(g_stall_limit_ms.load(std::memory_order_relaxed));
}

void set_reader_stall_limit(std::chrono::milliseconds limit) {
  g_stall_limit_ms.store(std::max<std::int64_t>(limit.count(), 1), std::memory_order_relaxed);
}

// A volume that starts or stops having a call stuck changes which volumes
// are unreachable: the cached list is dropped, so that a job started just
// after the volume came back does not leave its clips out.
void hold_silent(const fs::path& volume) {
  bool first = false;
  {
    std::lock_guard lock(g_silent_mutex);
    first = ++held_map()[plain_mount_path(volume)].silent == 1;
    g_any_silent.store(true);
  }
  if (first) invalidate_listing_cache();
}

void release_silent(const fs::path& volume) {
  bool last = false;
  {
    std::lock_guard lock(g_silent_mutex);
    auto& held = held_map();
    if (auto it = held.find(plain_mount_path(volume)); it != held.end() && it->second.silent > 0) {
      last = --it->second.silent == 0;
      if (it->second.silent == 0 && it->second.looks.empty()) held.erase(it);
    }
    note_any_silent();
  }
  if (last) invalidate_listing_cache();
}

bool volume_is_silent(const fs::path& volume) {
  if (!g_any_silent.load()) return false;
  std::lock_guard lock(g_silent_mutex);
  const auto it = held_map().find(plain_mount_path(volume));
  return it != held_map().end() && it->second.silent > 0;
}

void hold_left_look(const fs::path& volume, Clock::time_point since) {
  std::lock_guard lock(g_silent_mutex);
  held_map()[plain_mount_path(volume)].looks.insert(since);
}

void release_left_look(const fs::path& volume, std::optional<Clock::time_point> since) {
  std::lock_guard lock(g_silent_mutex);
  auto& held = held_map();
  auto it = held.find(plain_mount_path(volume));
  if (it == held.end() || it->second.looks.empty()) return;
  auto& looks = it->second.looks;
  auto look = since ? looks.find(*since) : std::prev(looks.end());
  if (look == looks.end()) look = std::prev(looks.end());
  looks.erase(look);
  if (it->second.silent == 0 && looks.empty()) held.erase(it);
}

bool volume_left_waiting_for(const fs::path& volume, Clock::duration limit) {
  std::lock_guard lock(g_silent_mutex);
  const auto it = held_map().find(plain_mount_path(volume));
  return it != held_map().end() && !it->second.looks.empty() &&
         Clock::now() - *it->second.looks.begin() >= limit;
}

bool volume_has_call_left(const fs::path& volume) {
  std::lock_guard lock(g_silent_mutex);
  return held_map().contains(plain_mount_path(volume));
}

std::vector<fs::path> silent_volumes() {
  std::lock_guard lock(g_silent_mutex);
  std::vector<fs::path> out;
  for (const auto& [volume, held] : held_map())
    if (held.silent > 0) out.push_back(volume);
  return out;
}

bool any_volume_silent() { return g_any_silent.load(); }

fs::path volume_of_call(const fs::path& path) { return mount_point_of(path); }

bool fresh_look_answers(const fs::path& mount_point, const std::vector<MountEntry>& mounts) {
  const fs::path normal = plain_mount_path(mount_point);
  std::optional<std::string> first;
  if (!folder_answers(normal, &first)) return false;
  if (first && !folder_answers(normal / *first, nullptr)) return false;
  return !source_device_gone(normal, mounts);
}

namespace {

// A volume that answered a fresh look is looked at again this much later
// while a call on it still has no news: often enough that a volume which
// hangs after a slow call is found within moments of the stall limit.
std::chrono::milliseconds look_again_after() {
  return std::clamp<std::chrono::milliseconds>(reader_stall_limit() / 4, 1s, reader_stall_limit());
}

}  // namespace

struct VolumeWatch::Look {
  FreshLook fresh;
  std::vector<fs::path> volumes;
};

VolumeWatch::VolumeWatch(VolumeWait::Kind kind, WatchPace pace) : kind_(kind), pace_(pace) {}
VolumeWatch::~VolumeWatch() = default;

std::optional<fs::path> VolumeWatch::silent(const std::vector<fs::path>& on,
                                            const std::vector<fs::path>& waited_long) {
  // Someone else's call found one silent meanwhile, or a look left waiting
  // there has had no answer for the stall limit: the registry says so.
  for (const auto& volume : on)
    if (volume_is_silent(volume) || volume_left_waiting_for(volume, reader_stall_limit()))
      return volume;
  if (waited_long.empty()) {
    look_.reset();  // the calls have news again: a look now says nothing of them
    return std::nullopt;
  }
  if (kind_ == VolumeWait::Kind::within) return waited_long.front();
  // A short look (a list's, a path's resolution) is still left waiting
  // there: a fresh look would only wait too.
  for (const auto& volume : waited_long)
    if (volume_has_call_left(volume) || real_path_look_left(volume)) return volume;
  const auto now = Clock::now();
  const auto look_limit = pace_.look_limit > 0ms
                              ? pace_.look_limit
                              : std::min(kPresenceLookLimit, reader_stall_limit());
  const auto look_again = pace_.look_again > 0ms ? pace_.look_again : look_again_after();
  if (!look_) {
    if (now < next_look_) return std::nullopt;
    auto fresh = start_fresh_look(waited_long);
    if (!fresh) {
      next_look_ = now + look_again;  // no look to spare: the volumes are taken to answer
      return std::nullopt;
    }
    look_ = std::make_unique<Look>(Look{std::move(*fresh), waited_long});
  }
  const auto shared = look_->fresh.shared;  // outlives the reset below
  std::unique_lock lock(shared->mutex);
  const auto& volumes = look_->volumes;
  const std::size_t at = std::min(look_->fresh.at->load(), volumes.size() - 1);
  std::optional<fs::path> found;
  if (shared->done) {
    if (look_->fresh.failed->load()) found = volumes[at];
    next_look_ = now + look_again;
  } else if (now - look_->fresh.since >= look_limit) {
    // The look is left waiting on the volume it has reached; it holds that
    // volume silent too until it comes back.
    found = volumes[at];
    if (pace_.verdict) {
      shared->leave_holding(*found);
    } else {
      shared->leave_unblamed({*found}, look_->fresh.since);
    }
  } else {
    return std::nullopt;
  }
  lock.unlock();
  look_.reset();
  return found;
}

VolumeCallEnd run_on_volumes(const std::vector<fs::path>& volumes, std::function<void()> call,
                             const std::function<bool()>& stop, VolumeWait wait,
                             const std::source_location& caller) {
  check_volume_call(caller);
  const fs::path first = volumes.empty() ? fs::path() : volumes.front();
  const bool while_answers = wait.kind == VolumeWait::Kind::while_it_answers;
  const auto limit = while_answers || wait.limit <= 0ms ? reader_stall_limit() : wait.limit;
  // A look bounded shorter than the stall limit only asks whether the volume
  // is there now (a list's, a job's prompt look): one that gets no answer is
  // no verdict on the volume for the jobs that wait on it, only a reason for
  // the next such look not to pile a thread on it.
  const bool short_look = !while_answers && limit < reader_stall_limit();
  // A job already stopped makes no new call: the stop's grace is for the
  // call in flight, not for each one after it (a volume hung meanwhile would
  // keep every later call its full grace). Nor is a volume blamed for it.
  if (stop && stop()) return {VolumeEnd::stopped, {}};
  // A short look does not pile a thread on a volume where another look has
  // already waited as long as this one would; a list's look left a moment
  // ago is no reason not to look (a disk may take a second to wake).
  for (const auto& volume : volumes)
    if (volume_is_silent(volume) || (short_look && volume_left_waiting_for(volume, limit)))
      return {VolumeEnd::silent, volume};
  auto asked = start_detached("birim-cagrisi", std::move(call));
  // No thread to spare: the volumes are not asked.
  if (!asked) return {VolumeEnd::silent, first};

  const auto asked_at = Clock::now();
  const auto look_at = asked_at + limit;
  std::optional<Clock::time_point> stopped;
  VolumeWatch watch;
  const std::vector<fs::path> none;
  std::unique_lock lock(asked->mutex);
  for (;;) {
    if (asked->done_changed.wait_for(lock, 50ms, [&] { return asked->done; }))
      return {VolumeEnd::answered, first};
    const auto now = Clock::now();
    // The stop is looked at before any verdict on the volumes: one seen
    // before a volume was found silent is the answer, and it blames none.
    if (!stopped && stop && stop()) stopped = now;
    if (stopped) {
      if (now - *stopped >= kStopGrace) {
        asked->leave_unblamed(volumes, now);
        return {VolumeEnd::stopped, {}};
      }
      continue;
    }
    if (!while_answers) {
      if (short_look) {
        if (now < look_at) continue;
        asked->leave_unblamed(volumes, asked_at);
        return {VolumeEnd::silent, first};
      }
      // The stall limit counts from the volume's last answer: a look left
      // waiting there since before this call began has counted part of it.
      if (now < look_at && !volume_left_waiting_for(first, limit)) continue;
      asked->leave_holding(first);
      return {VolumeEnd::silent, first};
    }
    lock.unlock();
    const auto silent = watch.silent(volumes, now >= look_at ? volumes : none);
    lock.lock();
    if (asked->done) return {VolumeEnd::answered, first};
    if (silent) {
      asked->leave_holding(*silent);
      return {VolumeEnd::silent, *silent};
    }
  }
}

}  // namespace platform
}  // namespace corvak
