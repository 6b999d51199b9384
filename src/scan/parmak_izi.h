#pragma once
// Two small measures stored on each clip's row: the difference hash of its
// picture (near-identical pictures share most bits) and the darkness ratio
// of its frame sheet (the share of dark cells, for the dark-clip filter).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace corvak::app {
struct AppState;
}

namespace corvak::scan {

// Bit 8r + c (bit 0 the least significant) is set when pixel (r, c + 1) of
// the 9 x 8 grey image is darker than pixel (r, c). None for fewer than 72
// bytes.
std::optional<std::uint64_t> dhash_of_pixels(std::span<const std::uint8_t> pixels_9x8);

// The hash of a picture (its first frame); none when ffmpeg fails.
std::optional<std::uint64_t> video_dhashes(const std::filesystem::path& picture);

inline constexpr double kDarkCellMean = 40.0;
inline constexpr double kUnmeasurableDarkness = -1.0;

struct SheetLayout {
  std::int64_t cell_w = 0, cell_h = 0, columns = 0, cells = 0;
  // The grey decode's size: columns x cell width by rows x cell height.
  std::int64_t byte_count() const;
  bool usable() const { return cell_w >= 1 && cell_h >= 1 && columns >= 1 && cells >= 1; }
};

// The share of cells whose mean grey level is below 40, over a decode of the
// whole sheet; -1.0 when the bytes do not match the layout.
double darkness_ratio(std::span<const std::uint8_t> sheet, const SheetLayout& layout);

// Measures every live clip with a complete sheet layout and no ratio yet,
// newest shooting first; -1.0 marks a sheet that cannot be measured, so it is
// not tried again until a new sheet clears it. Gives the number of real
// ratios written; fails only on a broken lock or a failed query.
std::expected<std::uint64_t, std::string> run_darkness_pass(app::AppState& state);

}  // namespace corvak::scan
