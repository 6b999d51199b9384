#pragma once
// Folders a scan never enters: the system's own trees and virtual file
// systems, tool and trash folders by name, and git working trees.
#include <filesystem>

namespace corvak {

// /proc, /sys, /dev and /run (removable media under /run/media excepted) and
// anything on a virtual file system; by last component (any letter case):
// .git, node_modules, .trash, .trashes, .Trash-<uid>, .build and the bundle
// suffixes .app, .bundle, .framework, .photoslibrary, .imovielibrary, .fcpbundle.
bool is_system_path(const std::filesystem::path& path);
// is_system_path, or the folder holds a ".git" entry.
bool is_excluded_folder(const std::filesystem::path& path);

}  // namespace corvak
