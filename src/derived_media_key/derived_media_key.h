#pragma once
// The base name of a clip's thumbnail, filmstrip, preview-copy and frame-sheet
// files: SipHash-1-3 (all-zero key) over the path's bytes, one 0xFF byte and,
// when the file's status can be read, its size as 8 little-endian bytes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace corvak::derived_media_key {

// 16 lower-case hexadecimal digits. Never fails.
std::string derived_media_key(const std::filesystem::path& path);
// The same for a size the caller knows (none: the file's status could not be
// read), so that the files of content that is no longer on disk can be found.
std::string derived_media_key(const std::filesystem::path& path, std::optional<std::uint64_t> size);

// SipHash with c compression and d finalisation rounds over the bytes.
std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                      std::span<const std::byte> bytes);

}  // namespace corvak::derived_media_key
