/*
 * Declares the command that answers with the catalogue map.
 */
#pragma once
#include "app/command_call.h"

namespace corvak::komut::katalog {

app::CommandResult cmd_catalog_map(const app::CommandCall& call);

}  // namespace corvak::komut::katalog
