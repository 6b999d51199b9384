#pragma once
// Clearing the library: a reset copy first, then every clip and everything
// hung on it gone from the catalogue (shot lists, cameras and their rules
// stay), the derived-media folders moved aside and deleted in the background.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/app.h"

namespace corvak::isler {

inline constexpr std::string_view kAsidePrefix = ".silinecek-";

// ".silinecek-<secs>-<name>".
std::string aside_name(std::int64_t seconds, std::string_view name);

// The reset copy's path, nothing for an in-memory catalogue, or an error text.
std::expected<std::optional<std::string>, std::string> clear_library(app::App& app);

}  // namespace corvak::isler
