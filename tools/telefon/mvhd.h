#pragma once
// Movie duration from an ISO-BMFF (MOV, MP4) file's moov/mvhd box, read
// through random access so it works over a device link without fetching
// the whole file. `moov` may sit before or after the media data.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace corvak::tools::telefon {

// Reads up to `length` bytes at `offset`; fewer only at the end of the file.
using ReadAt = std::function<std::expected<std::vector<std::uint8_t>, std::string>(
    std::uint64_t offset, std::size_t length)>;

std::expected<double, std::string> movie_duration(const ReadAt& read, std::uint64_t file_size);

// The same over a local file.
std::expected<double, std::string> movie_duration_of_file(const std::string& path);

}  // namespace corvak::tools::telefon
