#pragma once
// Restarting the application: the request leaves through the ordinary exit
// path; at its last step, once the instance lock, the window's connection and
// every socket are let go, the same program is started again from the child
// starter and this process ends. Never an exec in place: an exec waits for
// every other thread to end first, and one waiting in the kernel on a volume
// that stopped answering (the flush of a card file's close) never does, so
// the restart would wait with the lock and the window held.
#include <optional>

#include "platform/child_process.h"

namespace corvak::app {

class App;

void restart_app(const App& app);
bool restart_requested();

// Whether a restart starts a new instance, and with which arguments (argv
// from main, ending with nullptr; nullptr: this process's own command line).
// The window program asks for it at its exit; corvak-driver only where a test
// asks (CORVAK_DRIVER_RESTART=1): its other tests read what a reset leaves,
// which a new instance would change under them.
void start_again_on_restart(char** argv);

// The new instance's program and arguments when a restart was asked for and
// is to start one. Read before the exit's descriptors are swept.
std::optional<platform::Command> new_instance_command();
// Starts it with this process's standard streams (through the starter when
// one serves); the exit's last call, after the release.
void start_new_instance(const platform::Command& command);

}  // namespace corvak::app
