#pragma once
// Pictures as the image encoder's input: decoded, made 8-bit RGB, stretched to
// S × S with the Catmull-Rom filter and normalised per channel.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace corvak::embedder {

struct RgbImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;  // rows from the top, R G B per pixel
};

// Decodes a JPEG or PNG file, chosen by the file name's extension.
std::expected<RgbImage, std::string> decode_picture(const std::string& path);

// Resizes to exactly side × side (columns first, then rows).
RgbImage resize_catmull_rom(const RgbImage& src, uint32_t side);

// (1, 3, S, S) in channel-planar order; fails with "kare okunamadı: {}".
std::expected<std::vector<float>, std::string> image_to_tensor(const std::string& path,
                                                               uint32_t side,
                                                               const std::array<float, 3>& mean,
                                                               const std::array<float, 3>& std);

}  // namespace corvak::embedder
