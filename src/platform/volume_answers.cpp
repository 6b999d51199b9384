#include "platform/volume_answers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace corvak {
inline namespace platform {
namespace fs = std::filesystem;

namespace {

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

std::atomic<std::int64_t> g_stall_limit_ms{kReaderStallLimit.count()};

// Mount points with reads or looks still stuck in the kernel, and how many.
std::mutex g_stuck_mutex;
std::map<fs::path, int>& stuck_volumes() {
  static auto* stuck = new std::map<fs::path, int>;  // stuck threads may outlive main's statics
  return *stuck;
}

// A volume that starts or stops having a read stuck changes which volumes
// are unreachable: the cached list is dropped, so that a job started just
// after the volume came back does not leave its clips out.
void hold_stuck(const fs::path& mount_point) {
  bool first = false;
  {
    std::lock_guard lock(g_stuck_mutex);
    first = ++stuck_volumes()[mount_point] == 1;
  }
  if (first) invalidate_listing_cache();
}
void release_stuck(const fs::path& mount_point) {
  bool last = false;
  {
    std::lock_guard lock(g_stuck_mutex);
    auto& stuck = stuck_volumes();
    if (auto it = stuck.find(mount_point); it != stuck.end() && --it->second <= 0) {
      stuck.erase(it);
      last = true;
    }
  }
  if (last) invalidate_listing_cache();
}
bool has_stuck(const fs::path& mount_point) {
  std::lock_guard lock(g_stuck_mutex);
  return stuck_volumes().contains(mount_point);
}

// What a call left behind shares with the one that asked.
struct Asked {
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  std::optional<fs::path> left_on;  // the mount point held, once left behind
};

bool probe_answers(const fs::path& mount_point) {
  std::optional<std::string> first;
  if (!folder_answers(mount_point, &first)) return false;
  return !first || folder_answers(mount_point / *first, nullptr);
}

}  // namespace

std::chrono::milliseconds reader_stall_limit() {
  return std::chrono::milliseconds(g_stall_limit_ms.load(std::memory_order_relaxed));
}

void set_reader_stall_limit(std::chrono::milliseconds limit) {
  g_stall_limit_ms.store(std::max<std::int64_t>(limit.count(), 1), std::memory_order_relaxed);
}

namespace {
bool ask_volume_within(const fs::path& on, std::function<void()> call,
                       const std::function<bool()>& stop, std::chrono::milliseconds limit,
                       bool look_again = false);
AskedVolumes ask_within(const std::vector<fs::path>& mount_points, std::function<void()> call,
                        const std::function<bool()>& stop, std::chrono::milliseconds limit,
                        bool look_again);

// The mount point a call on `on` asks, by the mount table alone.
fs::path asked_mount_point(const fs::path& on) {
  fs::path mount_point = mount_point_holding(on, read_mounts());
  return mount_point.empty() ? plain_mount_path(on) : mount_point;
}

// `call` on a thread of its own, which owns it; none when no thread could be made.
std::shared_ptr<Asked> start_asked(std::function<void()> call) {
  auto asked = std::make_shared<Asked>();
  try {
    std::thread([asked, call = std::move(call)] {
      call();
      std::lock_guard lock(asked->mutex);
      asked->done = true;
      if (asked->left_on) release_stuck(*asked->left_on);
      asked->done_changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return asked;
}
}  // namespace

bool ask_volume(const fs::path& on, std::function<void()> call, const std::function<bool()>& stop) {
  return ask_volume_within(on, std::move(call), stop, reader_stall_limit());
}

namespace {
bool ask_volume_within(const fs::path& on, std::function<void()> call,
                       const std::function<bool()>& stop, std::chrono::milliseconds limit,
                       bool look_again) {
  return ask_within({asked_mount_point(on)}, std::move(call), stop, limit, look_again).answered;
}

// When the limit passes without an end: `look_again` asks the volumes afresh
// and waits another limit while they answer; without it the call is left.
// A call left behind holds the volume that did not answer. One left by the
// stop blames none and holds none: the stop was the user's, and a look taken
// then would only say how the volumes happen to be at that moment.
AskedVolumes ask_within(const std::vector<fs::path>& mount_points, std::function<void()> call,
                        const std::function<bool()>& stop, std::chrono::milliseconds limit,
                        bool look_again) {
  for (const auto& mount_point : mount_points)
    if (has_stuck(mount_point)) return {false, mount_point};
  auto asked = start_asked(std::move(call));
  if (!asked) {
    // No thread to spare: the volumes are not asked.
    return {false, mount_points.empty() ? fs::path() : mount_points.front()};
  }
  using Clock = std::chrono::steady_clock;
  auto look_at = Clock::now() + limit;
  std::optional<Clock::time_point> stopped;
  const auto any_stuck = [&] { return std::ranges::any_of(mount_points, has_stuck); };
  std::unique_lock lock(asked->mutex);
  for (;;) {
    if (asked->done_changed.wait_for(lock, std::chrono::milliseconds(100),
                                     [&] { return asked->done; }))
      return {true, {}};
    const auto now = Clock::now();
    if (!stopped && stop && stop()) stopped = now;
    std::optional<fs::path> silent;
    if (stopped) {
      if (now - *stopped >= kStopGrace) return {false, {}, true};
      continue;
    }
    if (look_again && (now >= look_at || any_stuck())) {
      // Fresh looks on threads of their own; the call may end meanwhile.
      lock.unlock();
      for (const auto& mount_point : mount_points) {
        if (has_stuck(mount_point) || !volume_answers_promptly(mount_point)) {
          silent = mount_point;
          break;
        }
      }
      lock.lock();
      if (asked->done) return {true, {}};
      look_at = Clock::now() + limit;
    } else if (!look_again && now >= look_at) {
      silent = mount_points.front();
    }
    if (silent) {
      if (!silent->empty()) {
        asked->left_on = *silent;
        hold_stuck(*silent);
      }
      return {false, *silent};
    }
  }
}
}  // namespace

bool ask_volume_while_it_answers(const fs::path& on, std::function<void()> call,
                                 const std::function<bool()>& stop) {
  return ask_volume_within(on, std::move(call), stop, reader_stall_limit(), true);
}

AskedVolumes ask_volumes_while_they_answer(const std::vector<fs::path>& on,
                                           std::function<void()> call,
                                           const std::function<bool()>& stop) {
  std::vector<fs::path> mount_points;
  for (const auto& path : on) {
    fs::path mount_point = asked_mount_point(path);
    if (std::ranges::find(mount_points, mount_point) == mount_points.end())
      mount_points.push_back(std::move(mount_point));
  }
  return ask_within(mount_points, std::move(call), stop, reader_stall_limit(), true);
}

fs::path volume_root_of_answering(const fs::path& path) {
  auto root = std::make_shared<fs::path>();
  if (ask_volume_within(
          path, [root, path] { *root = volume_root_of(path); }, {},
          std::min(kPresenceLookLimit, reader_stall_limit())))
    return *root;
  return mount_point_of(path);
}

std::optional<AskedStatus> stat_answering(const fs::path& path, const std::function<bool()>& stop) {
  auto answer = std::make_shared<AskedStatus>();
  const bool answered = ask_volume(
      path,
      [answer, path] {
        if (::stat(path.c_str(), &answer->status) != 0) answer->error = errno;
      },
      stop);
  if (!answered) return std::nullopt;
  return *answer;
}

namespace {
bool volume_answers_until(const fs::path& mount_point, const std::vector<MountEntry>& mounts,
                          const std::function<bool()>& stop,
                          std::chrono::milliseconds limit = reader_stall_limit()) {
  const fs::path normal = plain_mount_path(mount_point);
  // The look runs on a thread of its own: a hung reader keeps that thread,
  // never the caller (a job the user waits for, the resume's rounds).
  auto answers = std::make_shared<bool>(true);
  if (!ask_volume_within(
          normal, [answers, normal] { *answers = probe_answers(normal); }, stop, limit))
    return false;
  return *answers && !source_device_gone(normal, mounts);
}
}  // namespace

bool volume_answers(const fs::path& mount_point, const std::vector<MountEntry>& mounts) {
  return volume_answers_until(mount_point, mounts, {});
}

bool volume_answers_soon(const fs::path& mount_point) {
  return volume_answers_until(
      mount_point, read_mounts(), {},
      std::min<std::chrono::milliseconds>(kStopGrace, reader_stall_limit()));
}

bool volume_answers_promptly(const fs::path& mount_point) {
  return volume_answers_until(mount_point, read_mounts(), {},
                              std::min(kPresenceLookLimit, reader_stall_limit()));
}

StuckRead::StuckRead(const fs::path& file)
    : mount_point_(mount_point_holding(file, read_mounts())) {
  if (!mount_point_.empty()) hold_stuck(mount_point_);
}

StuckRead::~StuckRead() {
  if (!mount_point_.empty()) release_stuck(mount_point_);
}

std::vector<fs::path> stuck_mount_points() {
  std::lock_guard lock(g_stuck_mutex);
  std::vector<fs::path> out;
  for (const auto& [point, count] : stuck_volumes()) out.push_back(point);
  return out;
}

bool on_stuck_volume(const fs::path& path) {
  {
    std::lock_guard lock(g_stuck_mutex);
    if (stuck_volumes().empty()) return false;
  }
  return has_stuck(mount_point_of(path));
}

bool volume_answers(const fs::path& mount_point) {
  return volume_answers(mount_point, read_mounts());
}

}  // namespace platform
}  // namespace corvak
