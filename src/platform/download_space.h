#pragma once
// Whether the data folder's volume can take a download of `need` bytes with
// 2 GB to spare (decimal units, as the answer shows them).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace corvak {
inline namespace platform {

inline constexpr std::uint64_t kDownloadMarginBytes = 2'000'000'000;

// "error.backend.download_no_space" with `need` (GB, rounded up) and `free`
// (GB, rounded down); an unknown free space lets the download go.
std::expected<void, std::string> check_download_space(std::uint64_t need,
                                                      std::optional<std::uint64_t> free_bytes);
// The same with the free space of the data folder's volume.
std::expected<void, std::string> check_download_space(std::uint64_t need);

}  // namespace platform
}  // namespace corvak
