#pragma once
// Folders a scan never enters: the system's own trees and virtual file
// systems, tool and trash folders by name, and git working trees.
#include <filesystem>
#include <string_view>

namespace corvak::scan {

// /proc, /sys, /dev and /run (removable media under /run/media excepted) and
// anything on a virtual file system; by last component (any letter case):
// .git, node_modules, .trash, .trashes, .Trash-<uid>, .build and the bundle
// suffixes .app, .bundle, .framework, .photoslibrary, .imovielibrary, .fcpbundle.
bool is_system_path(const std::filesystem::path& path);
// The name rules alone (any letter case): tool, trash and bundle names.
bool is_skipped_name(std::string_view name);
// is_system_path, or the folder holds a ".git" entry.
bool is_excluded_folder(const std::filesystem::path& path);
// is_excluded_folder, or a last name of a program or system tree a card
// never holds ("bin", "usr", "Applications" …, exact case).
bool is_skipped_dir(const std::filesystem::path& path);

}  // namespace corvak::scan
