#pragma once
// The application's user defaults: a small JSON object of named values in
// $XDG_CONFIG_HOME/corvak/defaults.json (else ~/.config/corvak/defaults.json),
// in place of a per-user preferences store.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvak {

std::filesystem::path user_defaults_file();

// The string stored under `key`; none when the file is missing or unreadable,
// is not a JSON object, or holds no string under that key.
std::optional<std::string> read_user_default_string(std::string_view key);

}  // namespace corvak
