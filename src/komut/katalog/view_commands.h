#pragma once
// The page's read-only catalogue views and the clean-up, repeat and leftover
// commands, wired into the catalogue group.
#include <span>

#include "lib/command_groups.h"

namespace corvak::lib {

std::span<const BuiltCommand> katalog_view_commands();

}  // namespace corvak::lib
