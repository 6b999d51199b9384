// Commands of the shell and of the catalogue at run time: the ones the
// dispatcher answers itself, notifications, the theme and settings.
#include "lib/command_groups.h"

namespace corvak::lib {

std::span<const BuiltCommand> kabuk_commands() { return {}; }

}  // namespace corvak::lib
