#pragma once
// Still frames of a clip at chosen times for the analyses (text recognition,
// visual search, plugins, search inside a clip): JPEG files in a private
// temporary folder with the time each one really shows. corvak-atlas is
// asked first; ffmpeg fills the times it did not deliver, in one decode for
// a batch of close times and one seek per time otherwise.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvak::kare {

struct FrameFile {
  std::filesystem::path path;
  double requested = 0;  // seconds
  double actual = 0;     // seconds
};

struct FrameSet {
  std::vector<FrameFile> frames;               // in the order of the requested times
  std::vector<double> missing;                 // requested times without a frame, in order
  std::vector<std::filesystem::path> folders;  // the temporary folders it owns
};

// "kare-{label}-{pid}-{n}" inside `base` (made with its parents when
// missing); none when it cannot be made. The counter is shared by every
// extraction of the process, so two never share a folder.
std::optional<std::filesystem::path> make_frame_temp_dir(const std::filesystem::path& base,
                                                         std::string_view label);

struct FrameRequest {
  std::filesystem::path clip;
  std::filesystem::path base;  // where the temporary folder goes
  std::vector<double> times;   // seconds, in the caller's order
  int longest_side = 0;        // pixels
  std::optional<double> tolerance;
  std::string label;
  bool ffmpeg_fills = true;
  // The clip's stored colour transfer: only PQ and HLG go through the HDR chain.
  std::optional<std::string> color_transfer;
};

// Never fails: every problem shows as missing times.
FrameSet extract_frames_atlas(const FrameRequest& request);

// The (file, seconds) pairs ffmpeg produced into `folder` with the caller's
// filter chain (the HDR chain goes first for PQ and HLG clips in the single
// decode).
// Background builders grab at low priority on one thread; a grab the user
// waits on (`Waited`) runs at normal priority with ffmpeg's own threads.
enum class GrabPriority { Background, Waited };
std::vector<std::pair<std::filesystem::path, double>> extract_frames_ffmpeg(
    const std::filesystem::path& clip, const std::filesystem::path& folder,
    const std::vector<double>& times, std::string_view chain, std::string_view label,
    const std::optional<std::string>& color_transfer = std::nullopt,
    GrabPriority priority = GrabPriority::Background);

struct ListedFrame {
  std::size_t index = 0;
  std::filesystem::path path;
  double requested = 0;
  double actual = 0;
};

// The valid lines of corvak-atlas's frame list ("path<TAB>seconds"): the
// file lies directly in `folder` and exists, its stem is an index of `times`.
std::vector<ListedFrame> parse_frame_list(std::string_view output,
                                          const std::filesystem::path& folder,
                                          const std::vector<double>& times);

// Removes each file, then each distinct parent folder named "kare-…" once empty.
void frame_temp_dirs(const std::vector<std::filesystem::path>& files);

// Removes the set's temporary folders with everything inside; clears the set.
void discard_frame_files(FrameSet& set);

// A numbered image2 output name with its fixed part made literal: a '%' in
// it is written "%%" (single pictures are written with "-update 1" instead).
std::string literal_image_name(std::string_view name);

}  // namespace corvak::kare
