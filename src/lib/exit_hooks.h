#pragma once
// The exit sequence's steps that the analysis machine and the downloads own,
// so the window and the test driver end the same way.
#include "lib/exit.h"

namespace corvak::lib {

lib::ExitHooks machine_exit_hooks();

}  // namespace corvak::lib
