// The analysis machine's job, channel and model commands.
#include "lib/command_groups.h"

namespace corvak::lib {

std::span<const BuiltCommand> makine_commands() { return {}; }

}  // namespace corvak::lib
