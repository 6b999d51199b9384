#pragma once
// Restarting the application: the request leaves through the ordinary exit
// path, and the window program then starts the same program again.
// corvak-driver just ends.
namespace corvak::app {

class App;

void restart_app(const App& app);
bool restart_requested();
// After the exit path: replaces this process by a new run of the same program
// when a restart was asked for; returns only when not asked or exec failed.
void reexec_if_restart_requested(char** argv);

}  // namespace corvak::app
