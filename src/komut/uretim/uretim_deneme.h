#pragma once
// Test-only command of the preview copies, taken by corvak-driver under
// CORVAK_TEST_HOOKS=1:
//   __etkilesim_sayaclari {}: the application state's counters of work the
//     user waits for, {"user_jobs_running": n, "foreground_requests": n}, so
//     a test can show that a command gives back what it held.
#include "app/command_call.h"

namespace corvak::komut::uretim {

// Answers the call and gives true when it names this command.
bool run_copy_test_hook(app::CommandCall& call);

}  // namespace corvak::komut::uretim
