#pragma once
// The process-wide flags of the phone companion that the `go` plugin switch
// writes and the companion's commands read (the copy worker's own are in
// cep_kopya/worker_flags.h).
#include <atomic>

namespace corvak::eslik_kopru {

// The built-in plugin `go` is switched on.
extern std::atomic<bool> companion_plugin_on;
// The window in which phones may send is open.
extern std::atomic<bool> send_window_open;

}  // namespace corvak::eslik_kopru
