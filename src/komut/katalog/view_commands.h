#pragma once
// The page's read-only catalogue views and the clean-up, repeat and leftover
// commands, wired into the catalogue group.
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "db/sqlite.h"
#include "komut/command_groups.h"

namespace corvak::komut::katalog {

std::span<const BuiltCommand> katalog_view_commands();
// The library's counters and one clip's technical detail (detail_commands.cpp).
std::span<const BuiltCommand> katalog_detail_commands();

// Runs a piece of work under the call's catalogue lock, for commands that do
// their file-system work after releasing it.
using CatalogueWork = std::function<std::expected<void, std::string>(db::Connection&)>;
using CatalogueSection = std::function<std::expected<void, std::string>(const CatalogueWork&)>;
CatalogueSection catalogue_section(const app::CommandCall& call);

}  // namespace corvak::komut::katalog
