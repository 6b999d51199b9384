#pragma once
// The process-wide flags of the phone companion that the `go` plugin switch
// writes and the companion's commands and copy worker read.
#include <atomic>

namespace corvak::eslik_kopru {

// The built-in plugin `go` is switched on.
extern std::atomic<bool> companion_plugin_on;
// The window in which phones may send is open.
extern std::atomic<bool> send_window_open;
// The phone-size copy worker must end.
extern std::atomic<bool> phone_copy_stop;

}  // namespace corvak::eslik_kopru
