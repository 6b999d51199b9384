/*
 * Keeps one process-wide set of callbacks behind a mutex; callers copy the shared pointer under
 * the lock and invoke the callback after releasing it, so a callback can itself replace the
 * environment. An unset callback does nothing or answers false. The extra stop flag and the queue
 * count are atomics outside that lock.
 */
#include "scan/scan_environment.h"

#include <memory>
#include <mutex>

namespace corvak::scan {
namespace {

std::mutex& env_mutex() {
  static std::mutex m;
  return m;
}
// Starts as an empty Environment, so current() can be dereferenced unchecked.
std::shared_ptr<const Environment>& env_cell() {
  static std::shared_ptr<const Environment> env = std::make_shared<Environment>();
  return env;
}
std::shared_ptr<const Environment> current() {
  std::lock_guard lock(env_mutex());
  return env_cell();
}
std::atomic<std::uint64_t> g_work_queues{0};
std::atomic<const std::atomic<bool>*> g_also_stop{nullptr};

}  // namespace

void set_environment(Environment env) {
  auto next = std::make_shared<const Environment>(std::move(env));
  std::lock_guard lock(env_mutex());
  env_cell() = std::move(next);
}

void report_progress(const ScanProgress& progress) {
  if (auto env = current(); env->report_progress) env->report_progress(progress);
}
bool stop_requested() {
  if (const auto* flag = g_also_stop.load(std::memory_order_acquire);
      flag && flag->load(std::memory_order_acquire))
    return true;
  auto env = current();
  return env->stop_requested && env->stop_requested();
}
bool still_exports_running() {
  auto env = current();
  return env->still_exports_running && env->still_exports_running();
}

// Nested scopes must end in reverse order; only the innermost flag is consulted.
StopAlsoOn::StopAlsoOn(const std::atomic<bool>& flag)
    : previous_(g_also_stop.exchange(&flag, std::memory_order_acq_rel)) {}
StopAlsoOn::~StopAlsoOn() { g_also_stop.store(previous_, std::memory_order_release); }

WorkQueueScope::WorkQueueScope() { g_work_queues.fetch_add(1, std::memory_order_acq_rel); }
WorkQueueScope::~WorkQueueScope() {
  // fetch_sub returns the count before subtracting: of two scopes, the first to end sees 2, the
  // last sees 1.
  if (g_work_queues.fetch_sub(1, std::memory_order_acq_rel) == 1)
    if (auto env = current(); env->close_idle_engines) env->close_idle_engines();
}
std::uint64_t WorkQueueScope::running() { return g_work_queues.load(); }

}  // namespace corvak::scan
