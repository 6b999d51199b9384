#pragma once
// The size cap of the copies folder: past 1536 MiB of allocated blocks the
// least recently used copies go, oldest first, except copies used in the
// last 10 minutes and the one just made.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace corvak::uretim {

inline constexpr std::uint64_t kProxyCapBytes = 1610612736;
inline constexpr std::int64_t kProxyCapMinAgeSeconds = 600;

// The removed paths. Only regular ".mp4" files that are not ".avc.mp4" count.
std::vector<std::filesystem::path> enforce_proxy_cap(
    const std::filesystem::path& folder, const std::optional<std::filesystem::path>& keep);

}  // namespace corvak::uretim
