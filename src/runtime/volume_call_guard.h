#pragma once
// Threads that must never wait on a volume: the window's main thread (a card
// that hangs would freeze the window) and any thread holding the catalogue
// lock (every command that needs the catalogue would wait behind it). A call
// that can wait on a volume asks check_volume_call() first; in the test
// builds (corvak-driver, the test programs, `corvak` with CORVAK_TEST_HOOKS=1)
// a call from such a thread is reported with its caller's name, so a new call
// site that breaks the rule fails its tests instead of freezing a user's
// window some day. Elsewhere the check costs one thread-local read.
#include <functional>
#include <source_location>
#include <string_view>

namespace corvak {
inline namespace runtime {

// While it lives, the calling thread makes no call on a volume: `why` names
// the thread's role ("the main thread", "the catalogue lock"). Scopes nest;
// the innermost names the role.
class NoVolumeCalls {
 public:
  explicit NoVolumeCalls(std::string_view why);
  ~NoVolumeCalls();
  NoVolumeCalls(const NoVolumeCalls&) = delete;
  NoVolumeCalls& operator=(const NoVolumeCalls&) = delete;

 private:
  std::string_view outer_;
};

// For the thread that is the window's main thread for the rest of its life.
void forbid_volume_calls_on_this_thread(std::string_view why);

// Why the calling thread may make no call on a volume; empty when it may.
std::string_view volume_calls_forbidden_here();

// What a test build does with a call that breaks the rule: `why` as above,
// `caller` where the call was made.
using VolumeCallViolation =
    std::function<void(std::string_view why, const std::source_location& caller)>;
// Switches the check on (an empty handler switches it off). Set once at start.
void report_volume_call_violations(VolumeCallViolation on_violation);

// "function (file:line)" for a report.
std::string caller_name(const std::source_location& caller);

// Asked by every call that can wait on a volume, on the thread about to wait.
void check_volume_call(const std::source_location& caller);

}  // namespace runtime
}  // namespace corvak
