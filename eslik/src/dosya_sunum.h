#pragma once
// Serving the files of the open package: each clip's phone copy and picture
// and the package's data files, whole or as one byte range.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "eslik/src/durum.h"

namespace corvak::eslik {

// An open file and the part of it an answer carries. The descriptor is
// closed with the body unless the HTTP layer took it.
struct FileBody {
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  FileBody() = default;
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  ~FileBody();
  int release();
};

struct FileAnswer {
  std::uint16_t status = 200;
  std::uint64_t size = 0;  // the whole file's
  std::shared_ptr<FileBody> body;
};

// <n> of a clip route: an optional sign, then decimal digits, within i64.
std::optional<std::int64_t> parse_clip_id(std::string_view text);

// Under the state lock: the checks of the clip routes, then where the file is.
std::expected<std::filesystem::path, ApiError> resolve_clip_file(CompanionContext& context,
                                                                 const std::string& phone_id,
                                                                 std::string_view package_id,
                                                                 std::int64_t clip, bool picture);
// Under the state lock: the checks of the data route, then the file's path.
std::expected<std::filesystem::path, ApiError> resolve_data_file(CompanionContext& context,
                                                                 const std::string& phone_id,
                                                                 std::string_view package_id,
                                                                 std::string_view name);

// The value of the first Range header, any letter case.
std::optional<std::string> range_header_value(const Headers& headers);

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
};
// One "bytes=" range of a file of `size` bytes; none when it is unusable.
std::optional<ByteRange> parse_byte_range(std::string_view value, std::uint64_t size);

// The whole file or the asked range, streamed from the descriptor opened here.
std::expected<FileAnswer, ApiError> serve_file(const std::filesystem::path& path,
                                               const std::optional<std::string>& range);

}  // namespace corvak::eslik
