#pragma once
// The application's resource folder (shipped models, notices): an install
// keeps its programs in "<name>.app/bin" and its resources beside them in
// "<name>.app/share/corvak". A program run from anywhere else (the build
// tree) has none. Every caller asks here.
#include <filesystem>
#include <optional>

namespace corvak {

// For a program at `program`: its install's resource folder, if it has one.
std::optional<std::filesystem::path> resource_dir_of_program(const std::filesystem::path& program);
// The same for the running program (/proc/self/exe).
std::optional<std::filesystem::path> app_resource_dir();

}  // namespace corvak
