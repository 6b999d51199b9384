#pragma once
// Test-only command of scene sense, taken by corvak-driver under
// CORVAK_TEST_HOOKS=1:
//   __sense_oncelik_listesi {}: the viewing priority list the analysis
//     workers read, as an array of ids.
#include "lib/command_call.h"

namespace corvak::lib {

// Answers the call and gives true when it names this command.
bool run_sense_test_hook(CommandCall& call);

}  // namespace corvak::lib
