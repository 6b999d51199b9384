#pragma once
// Destination folders of the commands that write into one. Only an absolute
// path is taken: a relative one would land wherever the application happened
// to start, and a project written there would carry addresses no editing
// application can follow.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_call.h"

namespace corvak::komut {

std::expected<std::string, std::string> read_destination_arg(const app::CommandCall& call,
                                                             std::string_view key);
// Missing or null: none.
std::expected<std::optional<std::string>, std::string> read_optional_destination_arg(
    const app::CommandCall& call, std::string_view key);

}  // namespace corvak::komut
