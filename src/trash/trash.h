#pragma once
// Removing a user's media file means moving it where the user can put it back;
// on a volume without a restorable trash the file stays where it is.
#include <expected>
#include <filesystem>
#include <string>

namespace corvak::trash {

enum class TrashSupport { Available, None, Undetermined };

TrashSupport trash_support_for_path(const std::filesystem::path& path);

// Where the file now lies in the trash (the trash folder when the desktop
// put it somewhere unexpected), or an error text.
std::expected<std::filesystem::path, std::string> move_to_trash(const std::filesystem::path& path);

// The name, or "stem 2.ext", "stem 3.ext"… that is free in the folder.
std::string free_name_in_folder(const std::filesystem::path& folder, const std::string& name);

}  // namespace corvak::trash
