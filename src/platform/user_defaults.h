#pragma once
// The application's user defaults: a small JSON object of named values in
// $XDG_CONFIG_HOME/corvak/defaults.json (else ~/.config/corvak/defaults.json),
// in place of a per-user preferences store.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvak {
inline namespace platform {

std::filesystem::path user_defaults_file();

// The string stored under `key`; none when the file is missing or unreadable,
// is not a JSON object, or holds no string under that key.
std::optional<std::string> read_user_default_string(std::string_view key);

// Stores `value` under `key`, keeping the other values; the file is replaced
// whole (written beside it, then renamed). A file that is not a JSON object
// starts over. The error is the system's text.
std::optional<std::string> write_user_default_string(std::string_view key, std::string_view value);

}  // namespace platform
}  // namespace corvak
