#pragma once
// Test-only commands of scene sense, taken by corvak-driver under
// CORVAK_TEST_HOOKS=1:
//   __sense_oncelik_listesi {}: the viewing priority list the analysis
//     workers read, as an array of ids.
//   __sense_kilit_tut {"ms": n}: holds the main catalogue connection's lock
//     for n milliseconds (taken before the next request line is read) and
//     answers once it is released, so a test can show which commands never
//     wait for it.
#include "app/command_call.h"

namespace corvak::komut {

// Answers the call and gives true when it names this command.
bool run_sense_test_hook(app::CommandCall& call);

}  // namespace corvak::komut
