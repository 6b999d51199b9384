#include "platform/bounded_look.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/mount_of.h"

namespace corvak {
inline namespace platform {
namespace fs = std::filesystem;

namespace {

// Volumes with looks still waiting in the kernel, and how many (two lists
// may give up on the same volume at once).
std::mutex g_pending_mutex;
std::map<fs::path, int>& pending_looks() {
  static auto* pending = new std::map<fs::path, int>;  // left-behind threads may outlive statics
  return *pending;
}

void hold_pending(const fs::path& volume) {
  std::lock_guard lock(g_pending_mutex);
  ++pending_looks()[volume];
}

void release_pending(const fs::path& volume) {
  std::lock_guard lock(g_pending_mutex);
  auto& pending = pending_looks();
  if (auto it = pending.find(volume); it != pending.end() && --it->second <= 0) pending.erase(it);
}

// What a look shares with the list that waits for it.
struct Look {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t steps = 0;
  bool done = false;
  bool given_up = false;  // the list left it behind and holds its volume pending
};

}  // namespace

bool volume_look_pending(const fs::path& volume) {
  std::lock_guard lock(g_pending_mutex);
  return pending_looks().contains(plain_mount_path(volume));
}

bool look_at_volume(const fs::path& volume, std::function<void(const LookStep&)> look) {
  const fs::path key = plain_mount_path(volume);
  if (volume_look_pending(key)) return false;
  auto shared = std::make_shared<Look>();
  try {
    std::thread([shared, key, look = std::move(look)] {
      ::pthread_setname_np(::pthread_self(), "birim-bakisi");
      look([&shared] {
        std::lock_guard lock(shared->mutex);
        ++shared->steps;
        shared->changed.notify_all();
      });
      std::lock_guard lock(shared->mutex);
      shared->done = true;
      if (shared->given_up) release_pending(key);
      shared->changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return false;  // no thread to spare: the volume is not asked
  }
  std::unique_lock lock(shared->mutex);
  for (;;) {
    const std::uint64_t seen = shared->steps;
    if (!shared->changed.wait_for(lock, kVolumeLookBound,
                                  [&] { return shared->done || shared->steps != seen; })) {
      shared->given_up = true;
      hold_pending(key);
      return false;
    }
    if (shared->done) return true;
  }
}

}  // namespace platform
}  // namespace corvak
