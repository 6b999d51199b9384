// Hash-list verification and repair.
#include "lib/command_groups.h"

namespace corvak::lib {

std::span<const BuiltCommand> mhl_commands() { return {}; }

}  // namespace corvak::lib
