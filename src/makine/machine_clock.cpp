/*
 * Answers each time query from an installed replacement clock, or from the system and steady
 * clocks when none is set. One mutex guards both replacements.
 */
#include "makine/machine_clock.h"

#include <chrono>
#include <mutex>

namespace corvak::makine {
namespace {
std::mutex g_mutex;
std::function<std::uint64_t()> g_wall;
std::shared_ptr<const MonotonicClock> g_mono;

std::uint64_t system_wall_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A negative count cast to unsigned would wrap to a huge time.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}
}  // namespace

std::uint64_t wall_ms() {
  std::function<std::uint64_t()> clock;
  {
    std::lock_guard l(g_mutex);
    clock = g_wall;
  }
  // Calling the copy with the mutex released lets a replacement clock use these functions itself.
  return clock ? clock() : system_wall_ms();
}

MonotonicClock::time_point mono_now() {
  std::shared_ptr<const MonotonicClock> clock;
  {
    std::lock_guard l(g_mutex);
    // The shared copy keeps the clock alive if another thread resets it during `now()`.
    clock = g_mono;
  }
  return clock ? clock->now() : std::chrono::steady_clock::now();
}

void set_wall_clock(std::function<std::uint64_t()> clock) {
  std::lock_guard l(g_mutex);
  g_wall = std::move(clock);
}

void set_mono_clock(std::shared_ptr<const MonotonicClock> clock) {
  std::lock_guard l(g_mutex);
  g_mono = std::move(clock);
}

void reset_clocks() {
  std::lock_guard l(g_mutex);
  g_wall = nullptr;
  g_mono = nullptr;
}

}  // namespace corvak::makine
