#pragma once
// The whole-file XXH64 used to verify copies and to compare contents.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace corvak {

enum class CacheUse { Cached, Uncached };

inline constexpr std::size_t kFingerprintReadBytes = 1 << 20;
inline constexpr std::uint64_t kFingerprintProgressBytes = 64ull << 20;

// XXH64 (seed 0) of the whole file, or none when it cannot be opened, a read
// fails, or keep_going answers false (asked before every 1 MiB read). Uncached
// reads drop the file's pages first and as they go, so a re-read of a fresh
// copy comes from the medium rather than from memory.
std::optional<std::uint64_t> content_fingerprint(
    const std::filesystem::path& path, CacheUse cache,
    const std::function<void(std::uint64_t bytes_read)>& progress,
    const std::function<bool()>& keep_going);

}  // namespace corvak
