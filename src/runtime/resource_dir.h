#pragma once
// The application's resource folder (shipped models, notices). Programs live
// in a "bin" folder and their resources beside it in "share/corvak": the
// build tree (build/bin, build/share/corvak), an install by `cmake --install`
// (<prefix>/bin, <prefix>/share/corvak) and the self-updating install folder
// ("<name>.app/bin", "<name>.app/share/corvak") all keep that layout. Every
// caller asks here.
#include <filesystem>
#include <optional>

namespace corvak {
inline namespace runtime {

// For a program at `program`: the resource folder beside its "bin" folder.
std::optional<std::filesystem::path> resource_dir_of_program(const std::filesystem::path& program);
// The same for the running program (/proc/self/exe).
std::optional<std::filesystem::path> app_resource_dir();

// The self-updating install folder ("<name>.app") that holds `program`, if
// it runs from one; only such a folder is replaced by an update and tidied
// after one.
std::optional<std::filesystem::path> update_install_of_program(
    const std::filesystem::path& program);
std::optional<std::filesystem::path> app_update_install();

}  // namespace runtime
}  // namespace corvak
