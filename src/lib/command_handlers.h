#pragma once
// The handlers that are wired into the command table so far; every other
// name answers the not-built error until its subsystem replaces it.
#include <string_view>

#include "komut/command_groups.h"

namespace corvak::lib {

// The built command of the name, or nullptr.
const komut::BuiltCommand* built_command(std::string_view name);

}  // namespace corvak::lib
