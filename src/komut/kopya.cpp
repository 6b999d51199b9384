// Duplicate copies, copies across volumes and quick copy.
#include "lib/command_groups.h"

namespace corvak::lib {

std::span<const BuiltCommand> kopya_commands() { return {}; }

}  // namespace corvak::lib
