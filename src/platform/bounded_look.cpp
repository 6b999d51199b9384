/*
 * Runs a look on a detached thread while the caller waits on a shared state for steps or the end.
 * One mutex settles the race between finishing and giving up, so a volume held as left behind is
 * released when its look returns.
 */
#include "platform/bounded_look.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/mount_of.h"
#include "platform/volume_call.h"
#include "runtime/volume_call_guard.h"

namespace corvak {
inline namespace platform {
namespace fs = std::filesystem;

namespace {

// What a look shares with the list that waits for it.
struct Look {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t steps = 0;
  bool done = false;
  bool given_up = false;  // the list left it behind and holds its volume
};

}  // namespace

bool volume_look_pending(const fs::path& volume) {
  return volume_has_call_left(plain_mount_path(volume));
}

bool look_at_volume(const fs::path& volume, std::function<void(const LookStep&)> look,
                    const std::source_location& caller) {
  check_volume_call(caller);
  const fs::path key = plain_mount_path(volume);
  if (volume_has_call_left(key)) return false;
  // Owned by both sides: after a timeout the caller is gone, and the thread still needs the mutex
  // and the flags.
  auto shared = std::make_shared<Look>();
  const auto asked_at = std::chrono::steady_clock::now();
  try {
    std::thread([shared, key, asked_at, look = std::move(look)] {
      ::pthread_setname_np(::pthread_self(), "birim-bakisi");
      look([&shared] {
        std::lock_guard lock(shared->mutex);
        ++shared->steps;
        shared->changed.notify_all();
      });
      std::lock_guard lock(shared->mutex);
      shared->done = true;
      // The waiter sets the flag and registers the hold under this same mutex, so the release
      // cannot come before the hold.
      if (shared->given_up) release_left_look(key, asked_at);
      shared->changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return false;  // no thread to spare: the volume is not asked
  }
  std::unique_lock lock(shared->mutex);
  for (;;) {
    // The bound runs anew from each step seen: steps at 0.9 s and 1.8 s and an end at 2.5 s give
    // true, although the bound is 1 s.
    const std::uint64_t seen = shared->steps;
    if (!shared->changed.wait_for(lock, kVolumeLookBound,
                                  [&] { return shared->done || shared->steps != seen; })) {
      shared->given_up = true;
      hold_left_look(key, asked_at);
      return false;
    }
    if (shared->done) return true;
  }
}

}  // namespace platform
}  // namespace corvak
