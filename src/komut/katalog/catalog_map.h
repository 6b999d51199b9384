#pragma once
#include "app/command_call.h"

namespace corvak::komut {

lib::CommandResult cmd_catalog_map(const lib::CommandCall& call);

}  // namespace corvak::komut
