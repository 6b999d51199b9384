#pragma once
// The small questions asked of a path before acting on it: is the file there,
// gone or unreadable; which key a failing file operation reports; how much
// room the data folder's volume has left. Volume roots, mount points, file
// system types and free space live in platform/volumes.h.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/volumes.h"

namespace corvak {
inline namespace platform {

struct FilePresent {
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // whole seconds since 1970; 0 before it
  bool operator==(const FilePresent&) const = default;
};
// Linux has no dataless placeholders; the state exists so that callers keep
// refusing to read such a file where one could appear.
struct FileCloudOnly {
  bool operator==(const FileCloudOnly&) const = default;
};
struct FileMissing {  // not found, or a component on the way is not a folder
  bool operator==(const FileMissing&) const = default;
};
struct FileUnreadable {  // any other failure to read its status
  int os_errno = 0;
  bool operator==(const FileUnreadable&) const = default;
};
using FilePresence = std::variant<FilePresent, FileCloudOnly, FileMissing, FileUnreadable>;

// Links followed.
FilePresence file_presence(const std::filesystem::path& path);

// The key a failing file operation should report, or none when the file is
// there (so it is not the cause). A missing file on a removable volume gets
// the caller's fallback: the volume may just be unplugged.
std::optional<std::string> file_error_key(const std::filesystem::path& path,
                                          std::string_view fallback_key);

// The path itself when it exists, else its nearest existing ancestor.
std::optional<std::filesystem::path> nearest_existing_ancestor(const std::filesystem::path& path);

inline constexpr std::uint64_t kDataVolumeReserveBytes = 5368709120;  // 5 GiB
// Refuses ("error.backend.disk_full") when the data folder's volume has the
// reserve or less; succeeds when the free space cannot be learnt.
std::optional<std::string> check_data_volume_space();
// The same rule for a given amount of free space.
std::optional<std::string> data_volume_space_verdict(std::optional<std::uint64_t> free_bytes);

// The last component when it is a plain name, else the whole path; invalid
// UTF-8 becomes U+FFFD.
std::string display_file_name(const std::filesystem::path& path);
// The last component when it is a plain name, else empty.
std::string path_file_name(const std::filesystem::path& path);

std::uint64_t unix_time_secs();
// Raises the time before which the transfer queue starts nothing new to at
// least now + 5 s; never lowers it.
void raise_quiet_until();
std::uint64_t quiet_until_ms();

std::string hex_lower(std::span<const std::byte> bytes);

}  // namespace platform
}  // namespace corvak
