#pragma once
// The desktop application: the GTK window with the web view around the page.
namespace corvak::host {

// Runs the application; answers the process's exit status.
//   --automation  lets WebKitWebDriver drive the main view (tests only)
int run_application(int argc, char** argv);

}  // namespace corvak::host
