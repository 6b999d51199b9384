/*
 * Lets one thread wait, up to a limit, until another clears g_held; the flag is false at start, so
 * an unheld gate never delays.
 */
#include "makine/first_count_gate.h"

#include <condition_variable>
#include <mutex>

namespace corvak::makine {
namespace {
std::mutex g_mutex;
std::condition_variable g_released;
bool g_held = false;
}  // namespace

void hold_first_count_for_page() {
  std::lock_guard l(g_mutex);
  g_held = true;
}

void release_first_count() {
  {
    std::lock_guard l(g_mutex);
    g_held = false;
  }
  g_released.notify_all();
}

bool first_count_held() {
  std::lock_guard l(g_mutex);
  return g_held;
}

bool wait_for_first_count(std::chrono::milliseconds limit) {
  std::unique_lock l(g_mutex);
  // The predicate is tested before sleeping too, so a release that came first is not missed.
  const bool released = g_released.wait_for(l, limit, [] { return !g_held; });
  // Once waited out, later counts never wait again.
  g_held = false;
  return released;
}

}  // namespace corvak::makine
