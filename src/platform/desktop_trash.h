#pragma once
// The freedesktop.org trash, through GIO: what the desktop's own file manager
// can put back.
#include <expected>
#include <filesystem>
#include <string>

namespace corvak {
inline namespace platform {

// Moves the file to the trash; an error text with the system's reason.
std::expected<void, std::string> system_trash_file(const std::filesystem::path& path);

// The trash folder of a path's volume: <volume>/.Trash-<uid> for removable
// media, else $XDG_DATA_HOME/Trash.
std::filesystem::path trash_folder_for(const std::filesystem::path& path);

// Moves the file into trash/files under name and writes its restore record in
// trash/info, as the freedesktop trash expects. Never replaces a file.
std::expected<std::filesystem::path, std::string> move_into_trash_folder(
    const std::filesystem::path& path, const std::filesystem::path& trash, const std::string& name);

}  // namespace platform
}  // namespace corvak
