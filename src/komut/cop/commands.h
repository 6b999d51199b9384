#pragma once
// Clean-up of rejected clips and leftovers after export.
#include <span>

#include "komut/command_groups.h"

namespace corvak::komut::cop {

std::span<const BuiltCommand> cop_commands();

}  // namespace corvak::komut::cop
