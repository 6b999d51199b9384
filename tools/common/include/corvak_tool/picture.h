#pragma once
// Pictures of the analysis helpers: 8-bit RGB rasters (cv::Mat CV_8UC3, rows
// top first), scaled drawing, and the measures shared by corvak-atlas and
// corvak-ocr (gray sample, difference hash, sharpness, brightness).
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace corvak::tools {

enum class Interpolation { low, medium, high };

// Scales a picture to exactly w x h (aspect not kept). Empty on bad sizes.
cv::Mat scaled(const cv::Mat& rgb, int w, int h, Interpolation quality);

// Gray sample of w x h bytes, rows top first; nullopt when it cannot be made.
std::optional<std::vector<uint8_t>> griOrnek(const cv::Mat& rgb, int w, int h);

// 16 lower-case hex digits; nullopt when the sample cannot be made.
std::optional<std::string> dhash(const cv::Mat& rgb);

// Population variance of the Laplacian over a 160-pixel-wide gray sample.
double netlik(const cv::Mat& rgb);

struct Brightness {
  double ort = 0;    // mean, 0..1
  double sapma = 0;  // deviation
};
std::optional<Brightness> parlaklik(const cv::Mat& rgb);

// The file formats the helpers read and write.
enum class PictureType { jpeg, png, heic, avif, other };

// Picture type from the first bytes of a file.
PictureType sniff_picture_type(std::span<const uint8_t> bytes);

// Decodes the first picture of a PNG, JPEG, HEIC or AVIF file into RGB, turned
// upright as its EXIF orientation says; any other format is an error.
std::expected<cv::Mat, std::string> decode_picture(std::span<const uint8_t> bytes);

// Number of pictures in a file's bytes as far as cheaply known: PNG and JPEG
// always hold one; HEIF files report their top-level images.
std::expected<int, std::string> picture_count(std::span<const uint8_t> bytes);

// Whole file into memory; refuses files above `limit` bytes.
std::expected<std::vector<uint8_t>, std::string> read_file(const std::string& path,
                                                           size_t limit = size_t(1) << 30);

// Encodes with a lossy quality from 0 to 1. PNG is never written: callers
// map every type they do not write to JPEG first.
std::expected<std::vector<uint8_t>, std::string> encode_picture(const cv::Mat& rgb,
                                                                PictureType type, double quality);

}  // namespace corvak::tools
