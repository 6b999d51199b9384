#pragma once
// The local-file scheme's rules, shared by the page's `asset:` addresses and
// the loopback media endpoint: which files the page may read (a path is made
// canonical first, so "..", doubled slashes and symbolic links cannot walk
// out), and how a request with or without a Range header is answered.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvak::app {

// Longest part answer: the player asks again for the rest.
inline constexpr std::uint64_t kLongestRangeAnswer = 1000 * 1024;

struct LocalFileScope {
  std::filesystem::path data_folder;
  std::filesystem::path home;
  // Folders whose whole content may be shown (the cache folders).
  std::vector<std::filesystem::path> allowed_folders;
  // Whether a file is a clip of the catalogue; asked with the canonical path
  // and with the path as requested.
  std::function<bool(const std::filesystem::path&)> is_catalogue_media;
};

// The cache folders of the data folder: thumbs, atlas, filmstrips, proxies.
std::vector<std::filesystem::path> cache_folders(const std::filesystem::path& data_folder);

enum class ScopeAnswer { Allowed, Denied };
// Denied wins: the data folder's catalogue files, their sidecars and backups,
// keyrings, ~/.ssh, ~/.gnupg and ~/.corvak.
ScopeAnswer check_scope(const LocalFileScope& scope, const std::filesystem::path& canonical,
                        const std::filesystem::path& requested);

struct ByteRange {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> end;     // inclusive
  std::optional<std::uint64_t> suffix;  // "bytes=-N"
};
// One range of "bytes=…"; none for a missing, malformed or multi-range header.
std::optional<ByteRange> parse_range_header(std::string_view header);

struct LocalFilePlan {
  int status = 200;            // 200, 206, 403, 404, 416, 500
  std::filesystem::path file;  // canonical
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t total = 0;
  std::string content_type;
  std::optional<std::string> content_range;
};

// `path` is the decoded absolute path. `cap` limits a part answer (the
// scheme's 1,024,000 bytes; the streaming endpoint gives the whole range).
LocalFilePlan plan_local_file(const LocalFileScope& scope, std::string_view path,
                              std::optional<std::string_view> range_header,
                              std::optional<std::uint64_t> cap = kLongestRangeAnswer);

}  // namespace corvak::app
