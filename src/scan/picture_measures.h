#pragma once
// The two picture measures the duplicate views read from a clip's cover or
// frame sheet, each from one ffmpeg run on the picture.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace corvak::scan {

// The 64-bit difference hash of the picture scaled to 9 x 8 grey pixels: bit
// (y * 8 + x), counted from the most significant, is set when pixel (x, y) is
// darker than its right-hand neighbour. None when ffmpeg fails or gives fewer
// than 72 bytes.
std::optional<std::uint64_t> video_dhashes(const std::filesystem::path& picture);

// The sharpness of the picture as one 128 x 128 grey frame: the variance of
// its 4-neighbour Laplacian. None when ffmpeg fails, gives fewer than 16,384
// bytes, or the frame is one flat tone (nothing to measure, not blurry).
std::optional<double> grab_gray_frame(const std::filesystem::path& picture);

// The arithmetic behind the two, over raw grey bytes.
std::optional<std::uint64_t> difference_hash(std::span<const std::uint8_t> pixels_9x8);
std::optional<double> laplacian_variance(std::span<const std::uint8_t> pixels_128x128);

}  // namespace corvak::scan
