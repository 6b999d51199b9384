#pragma once
// The whole-file XXH64 used to verify copies and to compare contents.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace corvak::scan {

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

// Why a fingerprint could not be taken: the file would not open or a read
// failed (with the system's reason), or keep_going stopped it.
struct FingerprintFailure {
  enum class Kind { Unreadable, Stopped } kind;
  std::string reason;
};

// The file opened for reading, or why it would not open (as the readers
// below say it).
std::expected<int, FingerprintFailure> open_to_read(const std::filesystem::path& path);

// Reads the whole file in 1 MiB blocks, handing each to on_block, with the
// same cache use, progress and stopping as content_fingerprint; says why
// when the file could not be read to its end.
std::expected<void, FingerprintFailure> read_whole_file(
    const std::filesystem::path& path, CacheUse cache,
    const std::function<void(const char*, std::size_t)>& on_block,
    const std::function<void(std::uint64_t bytes_read)>& progress,
    const std::function<bool()>& keep_going);

// As content_fingerprint, saying why when there is none, so a card that could
// not be read is not taken for one whose bytes changed.
std::expected<std::uint64_t, FingerprintFailure> content_fingerprint_or_failure(
    const std::filesystem::path& path, CacheUse cache,
    const std::function<void(std::uint64_t bytes_read)>& progress,
    const std::function<bool()>& keep_going);

}  // namespace corvak::scan
