// Offload, import, the transfer queue and half-done transfers.
#include "lib/command_groups.h"

namespace corvak::lib {

std::span<const BuiltCommand> aktarim_commands() { return {}; }

}  // namespace corvak::lib
