#pragma once
// Test-only command of the plugin sandbox, taken by corvak-driver under
// CORVAK_TEST_HOOKS=1:
//   __eklenti_sandbox {plugin, program, request, timeout}: checks the request
//     against the plugin's folder under "plugins", builds the sandbox command
//     for the program in that folder and runs it with the request; answers
//     its standard output or the error text. It answers from a thread of its
//     own, so plugin_cancel can reach a running program.
#include "app/command_call.h"

namespace corvak::komut {

// Answers the call and gives true when it names this command.
bool run_plugin_sandbox_test_hook(app::CommandCall& call);

}  // namespace corvak::komut
