// Desktop-side commands of the shell and runtime.
#include "lib/command_groups.h"

namespace corvak::lib {

std::span<const BuiltCommand> masaustu_commands() { return {}; }

}  // namespace corvak::lib
