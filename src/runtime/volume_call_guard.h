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

// A lock whose holder may make no call on a volume (the catalogue's, see
// Guarded) counts itself taken and released on the holding thread.
void volume_calls_lock_taken(std::string_view why);
void volume_calls_lock_released();

// Why the calling thread may make no call on a volume; empty when it may.
std::string_view volume_calls_forbidden_here();

// What a test build does with a call that breaks the rule: `why` as above,
// `caller` where the call was made.
using VolumeCallViolation =
    std::function<void(std::string_view why, const std::source_location& caller)>;
// Switches the check on (an empty handler switches it off); gives the handler
// it replaces. Set once at start (a test may stand in for a while).
VolumeCallViolation report_volume_call_violations(VolumeCallViolation on_violation);

// The programs' switch (corvak-driver; `corvak` with CORVAK_TEST_HOOKS=1): a
// call that breaks the rule writes one line naming its caller to stderr and
// aborts, so the test that made it fails where it happened.
void abort_on_volume_call_violations();

// "function (file:line)" for a report.
std::string caller_name(const std::source_location& caller);

// Asked by every call that can wait on a volume, on the thread about to wait.
void check_volume_call(const std::source_location& caller);

}  // namespace runtime
}  // namespace corvak
