#pragma once
// What dresses the import view around its cards: the camera of each folder
// card, judged from one video in its middle, and the cover picture of a card,
// made once into the data folder's thumbs/iceaktar and then served by name.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scan/media_probe.h"

namespace corvak::iceaktar {

// The video a folder's camera is judged from: the middle one in byte order
// (the upper middle for an even count); none for an empty list.
std::optional<std::filesystem::path> camera_sample_video(std::vector<std::filesystem::path> videos);

// (folder as given, camera name) for each folder whose sample video names a
// camera, worked through by four threads; the order is the finishing order.
std::vector<std::pair<std::string, std::string>> folder_cameras(
    const std::vector<std::string>& paths);

// probe_media, counted in the "probe" stage.
scan::MediaProbe timed_probe(const std::filesystem::path& path);

// Makes the cover JPEG of a video at `cover`; true when it was written.
using CoverPictureMaker =
    std::function<bool(const std::filesystem::path& video, const std::filesystem::path& cover,
                       const scan::MediaProbe& probe)>;
// The cover pipeline installs its maker at start-up; until then no cover is
// made and `import_cover` answers none for a video without one.
void set_cover_picture_maker(CoverPictureMaker maker);

std::filesystem::path import_cover_folder(const std::filesystem::path& data_folder);
// The cover of the video in the cover folder, made when missing; none when
// the path is not a video file or no cover could be had.
std::optional<std::string> import_cover(const std::filesystem::path& video,
                                        const std::filesystem::path& cover_folder);

}  // namespace corvak::iceaktar
