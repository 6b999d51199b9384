#pragma once
// The process-wide flags of the phone companion that the `go` plugin switch
// writes and the companion's commands and copy worker read.
#include <atomic>
#include <cstdint>

namespace corvak::eslik_kopru {

// The built-in plugin `go` is switched on.
extern std::atomic<bool> companion_plugin_on;
// The window in which phones may send is open.
extern std::atomic<bool> send_window_open;
// The phone-size copy worker must end.
extern std::atomic<bool> phone_copy_stop;
// The phone-size copy worker runs; swapped so at most one thread exists.
extern std::atomic<bool> phone_copy_running;
// Start the next copy pass now instead of resting.
extern std::atomic<bool> phone_copy_wake;
// Raised at every scope change; a pass stops between clips when it moved.
extern std::atomic<std::uint64_t> scope_generation;

}  // namespace corvak::eslik_kopru
