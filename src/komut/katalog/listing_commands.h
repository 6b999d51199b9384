#pragma once
// The sidebar's collection and tag lists and the automatic filter chips,
// wired into the catalogue group. Each runs as one blocking task.
#include <span>

#include "komut/command_groups.h"

namespace corvak::komut::katalog {

std::span<const BuiltCommand> katalog_listing_commands();

}  // namespace corvak::komut::katalog
