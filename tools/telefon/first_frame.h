#pragma once
// A movie's first frame from the few parts of it a decoder needs, read
// through random access (a phone over AFC serves byte ranges, no
// thumbnails): the moov box, wherever it lies, and the first samples of the
// first video track. The parts go into a sparse local copy of the movie's
// size, which the shared frame layer decodes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "device_layer.h"
#include "mvhd.h"

namespace corvak::tools::telefon {

struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

// The ftyp box and the headers of the other top-level boxes, the moov box,
// then the first chunk's samples of the first video track (at most 16 of
// them, at most 16 MiB).
std::expected<std::vector<ByteRange>, std::string> first_frame_ranges(const ReadAt& read,
                                                                      std::uint64_t file_size);

// The first frame, fitted into max_side × max_side; the sparse copy goes
// into `work_folder` and is removed again.
std::expected<Image, std::string> first_frame_image(const ReadAt& read, std::uint64_t file_size,
                                                    const std::string& work_folder, int max_side);

// A picture for an item of a device that serves bytes but no thumbnails: a
// movie's first frame, a JPEG photo's EXIF thumbnail; none for other files
// (HEIC photos among them) or when the parts do not decode.
std::optional<Image> picture_from_bytes(const MediaItem& item, const ReadAt& read,
                                        const std::string& work_folder);

}  // namespace corvak::tools::telefon
