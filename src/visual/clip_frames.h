#pragma once
// A clip's square frames for the visual model, each with its time: the key
// frames of a dense scan or the frame sheet's model frames in the clip's
// model-frame folder, or frames grabbed with ffmpeg when the folder holds
// none that can be used.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "yogun/key_frames.h"

namespace corvak::visual {

inline constexpr int kVisualFrameSide = 384;

struct ModelFrame {
  std::filesystem::path path;
  std::int64_t start_ms = 0;
  bool operator==(const ModelFrame&) const = default;
};

// Seconds the frames are spread over: the catalogue's duration (at least
// 0.3 s), or 6 s when it does not know one.
double visual_span_seconds(std::optional<std::int64_t> duration_ms);

// The regular files of `folder` with the extension "jpg" exactly, in
// directory order; an unreadable folder gives none.
std::vector<std::filesystem::path> model_frame_files(const std::filesystem::path& folder);

// The milliseconds after the first "-" of the file's stem ("07-0000001500.jpg").
std::optional<std::int64_t> model_frame_time(const std::filesystem::path& file);

// The folder's frames with a time, sorted by file name.
std::vector<ModelFrame> listed_model_frames(const std::filesystem::path& folder);

struct FfmpegFrameTimes {
  std::vector<double> seconds;
  std::size_t count = 0;
};
// 4 to 16 frames, one per 1.5 s, each in the middle of its share.
FfmpegFrameTimes ffmpeg_frame_times(bool duration_known, std::int64_t duration_ms);

// Whether a coverage record names a set of frames worth encoding.
bool coverage_usable(const std::optional<yogun::ModelKapsami>& coverage);

// What the listed frames of a folder with this coverage are worth: the
// expected count, or none when too many frames are missing (then the clip is
// grabbed again; the warning is logged).
std::optional<std::size_t> expected_model_frames(const std::optional<yogun::ModelKapsami>& coverage,
                                                 std::size_t listed);

// "scale=384:384:force_original_aspect_ratio=increase,crop=384:384": fills
// the square and crops its middle.
std::string visual_frame_filter();

// Frames grabbed with ffmpeg into `work_folder`, with their times in seconds.
std::vector<std::pair<std::filesystem::path, double>> grab_visual_frames(
    const std::filesystem::path& clip, const std::filesystem::path& work_folder,
    bool duration_known, std::int64_t duration_ms);

std::vector<ModelFrame> frames_with_ms(
    const std::vector<std::pair<std::filesystem::path, double>>& grabbed);

}  // namespace corvak::visual
