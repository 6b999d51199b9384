#pragma once
// The handlers that are wired into the command table so far; every other
// name answers the not-built error until its subsystem replaces it.
#include <string_view>

#include "lib/dispatcher.h"

namespace corvak::lib {

// The built handler for the name, or nullptr.
Handler built_handler(std::string_view name);

}  // namespace corvak::lib
