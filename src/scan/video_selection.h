#pragma once
// Which files of a source are videos to catalogue: names and extensions that
// count, folders never entered, camera side files left out, formats that are
// recognised but not taken; gathered from a folder walk or a caller's list.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvak::scan {

bool is_video_path(const std::filesystem::path& path);
// One of the 18 video extensions, given without its dot in lower case.
bool is_video_extension(std::string_view lowered);
// Removes .lrv, .thm and .glv files (any letter case), keeping the order;
// answers how many it removed.
std::size_t drop_camera_side_files(std::vector<std::filesystem::path>& paths);
// A video by its extension that is not a camera side file (.lrv, .thm, .glv):
// what an offload hands on for cataloguing, from a card or a phone.
bool is_importable_video(const std::filesystem::path& name);
bool walk_should_skip_dir(const std::filesystem::path& dir, const std::filesystem::path& root);

struct GatheredVideos {
  std::vector<std::filesystem::path> videos;
  std::vector<std::pair<std::string, std::uint64_t>> skipped;  // by extension, byte order
  std::uint64_t onizleme = 0;
  std::uint64_t walk_errors = 0;
};

// `selection` none walks the root; otherwise the given absolute paths inside it.
GatheredVideos collect_scan_videos(
    const std::filesystem::path& root,
    const std::optional<std::vector<std::filesystem::path>>& selection);

}  // namespace corvak::scan
