#pragma once
// The licence texts shipped in the resource folder: which files count as
// notices, and reading one of them. Only a listed file can be read, so a
// name from the page never reaches any other file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace corvak::app_services {

struct NoticeEntry {
  std::string ad;  // relative to the resource folder, "/"-separated
  std::uint64_t bayt = 0;
  bool operator==(const NoticeEntry&) const = default;
};

inline constexpr std::uint64_t kNoticeSizeLimit = 16 * 1024 * 1024;

// THIRD-PARTY-NOTICES.md, LICENSE.txt, then every regular .md/.txt file
// below licenses/ (links not followed) in byte order.
std::vector<NoticeEntry> list_notices(const std::filesystem::path& resources);

enum class NoticeError { missing, unreadable };
// The text of the listed notice named `ad`, invalid UTF-8 replaced.
std::expected<std::string, NoticeError> read_notice(const std::filesystem::path& resources,
                                                    const std::string& ad);

}  // namespace corvak::app_services
