#pragma once
// Showing files and opening addresses in the user's desktop.
#include <filesystem>
#include <optional>
#include <string>

namespace corvak {

// Shows the file selected in the file manager (org.freedesktop.FileManager1
// over D-Bus), else opens its folder with xdg-open. Waits for the program;
// its exit status is not examined. Returns the system's description when no
// program could be started at all.
std::optional<std::string> reveal_in_file_manager(const std::filesystem::path& file);

// "file://" and the path with every byte outside [A-Za-z0-9/-._~] percent-encoded.
std::string file_uri(const std::filesystem::path& file);

}  // namespace corvak
