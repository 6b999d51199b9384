#pragma once
// Where a clip shows text, before text recognition reads it: the detection
// cache a visual round left (used once), else a dense scan of our own with
// text rectangles (publishing key frames when asked), else frames from
// corvak-atlas --kareler sent to the text reader as "tespit:" requests.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "yogun/dense_scan.h"

namespace corvak::app {
struct AppState;
}

namespace corvak::ocr {

struct ClipSources {
  std::filesystem::path model_folder;
  std::filesystem::path detection_cache;
  bool publish = false;  // key frames still wanted for the visual model
};

enum class TextPassEnd { NoResult, Stopped };

// `missing`: ranges an earlier reading left unread (seconds); `duration_s`
// the caller's span (at least 0.3, 6.0 when unknown).
std::expected<yogun::DenseTextScan, TextPassEnd> find_text_frames(
    const std::filesystem::path& video, const std::filesystem::path& work_folder,
    const std::optional<yogun::TimeRanges>& missing, const yogun::StopTest& stop, double duration_s,
    const std::optional<ClipSources>& sources);

// Stop on the writers' stop flag, the ocr pause bit, the channel switched
// off, or a catalogue replaced since the round captured `generation`.
yogun::StopTest ocr_round_stop_test(app::AppState& state, std::uint64_t generation);

// "9500-14500,30000-31000" in milliseconds; pieces that do not read, or end
// before they start, are skipped.
std::vector<std::pair<std::int64_t, std::int64_t>> parse_missing_ranges(std::string_view text);

}  // namespace corvak::ocr
