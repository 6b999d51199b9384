#pragma once
// The two grey reads of a picture that the cover choice and the difference
// hash take (128 x 128 and 9 x 8), made by one ffmpeg run: a split filter
// gives each branch the scale and format a run of its own would apply, and
// the 9 x 8 branch is padded under the other, so the bytes are those of two
// separate runs. Each ffmpeg start costs far more than these small decodes.
// The measures of a picture read lately are handed out again while its file
// holds the same bytes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/kapak_secimi.h"

namespace corvak::scan {

inline constexpr int kHashReadWidth = 9;
inline constexpr int kHashReadHeight = 8;

struct GreyPictureRead {
  std::string grey;         // 128 x 128 bytes, row by row
  std::string hash_pixels;  // 9 x 8 bytes, row by row
  bool operator==(const GreyPictureRead&) const = default;
};

// Both reads of the picture's first frame; nothing when ffmpeg fails or
// answers fewer bytes than the two pictures take.
std::optional<GreyPictureRead> read_grey_picture(const std::filesystem::path& picture);

// What the cover choice and the duplicate search take from the read: the
// grey picture's measure and the difference hash.
struct PictureMeasure {
  FrameStats stats;
  std::optional<std::uint64_t> dhash;
};

// The measures of `read_grey_picture`, or of a read made lately of the same
// path while it held the same bytes; nothing when the read fails.
std::optional<PictureMeasure> measure_grey_picture(const std::filesystem::path& picture);

// The ffmpeg arguments of that read (after the base of every ffmpeg run).
std::vector<std::string> grey_picture_read_args(const std::string& picture);

// The read's output: the 128 x 128 picture, then eight rows of 128 bytes
// whose first nine hold the 9 x 8 picture. Nothing when it is too short.
std::optional<GreyPictureRead> split_grey_picture_output(std::string_view out);

}  // namespace corvak::scan
