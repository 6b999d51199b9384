/*
 * Tells whether the calling thread may wait on a volume, and hands calls that break the rule to a
 * handler. The answer comes from thread-local marks (a scope, a count of held locks and a lasting
 * mark), so it needs no lock and holds for the asking thread alone. The handler is shared by the
 * process behind a mutex, with an atomic flag beside it that lets check_volume_call leave early
 * while none is set.
 */
#include "runtime/volume_call_guard.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace corvak {
inline namespace runtime {
namespace {

thread_local std::string_view t_forbidden;  // the innermost scope's role
thread_local std::string_view t_forbidden_for_good;
thread_local int t_locks_held = 0;
thread_local std::string_view t_lock_why;

std::atomic<bool> g_checking{false};
std::mutex g_handler_mutex;
std::shared_ptr<const VolumeCallViolation>& handler() {
  static auto* held = new std::shared_ptr<const VolumeCallViolation>;  // late threads may ask
  return *held;
}

}  // namespace

// Stores a view, not a copy, so the text behind `why` must outlive the scope.
NoVolumeCalls::NoVolumeCalls(std::string_view why) : outer_(t_forbidden) { t_forbidden = why; }

NoVolumeCalls::~NoVolumeCalls() { t_forbidden = outer_; }

void forbid_volume_calls_on_this_thread(std::string_view why) { t_forbidden_for_good = why; }

void volume_calls_lock_taken(std::string_view why) {
  // With nested locks the outermost one gives the reason, and it stays until the count is back at
  // 0.
  if (t_locks_held++ == 0) t_lock_why = why;
}

void volume_calls_lock_released() {
  if (t_locks_held > 0 && --t_locks_held == 0) t_lock_why = {};
}

std::string_view volume_calls_forbidden_here() {
  // A scope names the reason before a held lock does, and the lasting mark comes last.
  if (!t_forbidden.empty()) return t_forbidden;
  if (t_locks_held > 0) return t_lock_why;
  return t_forbidden_for_good;
}

// The sanitizers' stack printer, where the build has one: the report then
// shows the way the call came, not only its last caller.
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

void abort_on_volume_call_violations() {
  (void)report_volume_call_violations([](std::string_view why, const std::source_location& caller) {
    const std::string line = "a call that can wait on a volume was made on " + std::string(why) +
                             " by " + caller_name(caller) + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    if (__sanitizer_print_stack_trace != nullptr) __sanitizer_print_stack_trace();
    std::abort();
  });
}

VolumeCallViolation report_volume_call_violations(VolumeCallViolation on_violation) {
  std::lock_guard lock(g_handler_mutex);
  VolumeCallViolation before = handler() ? *handler() : VolumeCallViolation();
  if (on_violation) {
    handler() = std::make_shared<const VolumeCallViolation>(std::move(on_violation));
  } else {
    handler().reset();
  }
  g_checking.store(static_cast<bool>(handler()));
  return before;
}

std::string caller_name(const std::source_location& caller) {
  return std::string(caller.function_name()) + " (" + caller.file_name() + ":" +
         std::to_string(caller.line()) + ")";
}

void check_volume_call(const std::source_location& caller) {
  if (!g_checking.load(std::memory_order_relaxed)) return;
  const std::string_view why = volume_calls_forbidden_here();
  if (why.empty()) return;
  std::shared_ptr<const VolumeCallViolation> on_violation;
  {
    std::lock_guard lock(g_handler_mutex);
    // Copying the pointer lets the handler run without the mutex: it may itself change the
    // handler, and a change on another thread cannot destroy it while it runs.
    on_violation = handler();
  }
  if (on_violation) (*on_violation)(why, caller);
}

}  // namespace runtime
}  // namespace corvak
