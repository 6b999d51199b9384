#pragma once
// JPEG in and out for thumbnails: previews arrive as JPEG from cameras and
// leave as JPEG files carrying the item's EXIF orientation.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "device_layer.h"

namespace corvak::tools::telefon {

std::expected<Image, std::string> decode_jpeg(const std::vector<std::uint8_t>& data);
// quality 0..100; orientation 1..8 is written as the EXIF Orientation tag.
std::expected<void, std::string> write_jpeg(const std::string& path, const Image& image,
                                            int quality, int orientation);
// The EXIF orientation of a JPEG, 0 when it has none.
int jpeg_orientation(const std::vector<std::uint8_t>& data);

}  // namespace corvak::tools::telefon
