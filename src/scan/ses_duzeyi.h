#pragma once
// Audio levels: each clip's mean and peak level in dB from ffmpeg's
// volumedetect over its first minute; a quiet first minute of a clip longer
// than 90 s is listened to at three more places and the loudest kept. The
// speech subsystem's level pass selects the clips, runs these workers and
// stores what they report. A clip without sound reports -99 dB twice.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/channel.h"
#include "makine/candidates.h"
#include "scan/ffprobe_helpers.h"

namespace corvak::app {
class App;
struct AppState;
}  // namespace corvak::app

namespace corvak::scan {

inline constexpr double kNoAudioDb = -99.0;
inline constexpr double kQuietDb = makine::kSilenceThresholdDb;
inline constexpr double kLongClipSeconds = 90.0;

struct AudioLevelItem {
  std::int64_t file_id = 0;
  std::string path;
};

struct AudioLevelReport {
  std::int64_t file_id = 0;
  double mean_db = 0;
  double peak_db = 0;
  bool operator==(const AudioLevelReport&) const = default;
};

// What the workers of one pass share with the driver.
struct AudioLevelRun {
  std::vector<AudioLevelItem> items;
  std::atomic<std::size_t> next{0};
  // Counted and reported under one lock, so the page never sees the count go back.
  std::mutex progress_mutex;
  std::size_t done = 0;
  app::App* app = nullptr;  // progress
  app::AppState* state = nullptr;
};

// The body of one worker, holding its own sender (may be null: no driver).
void run_audio_level_pass(AudioLevelRun& run, app::Channel<AudioLevelReport>::Sender* reports);

// ffmpeg's standard error whenever ffmpeg ran, also when it failed (a clip
// with no sound to map fails, and is told apart by its output); nothing when
// it did not start or was stopped at its limit.
std::optional<std::string> measure_volume(const std::filesystem::path& clip,
                                          const AudioStreamChoice& streams,
                                          std::optional<double> start_seconds,
                                          std::uint32_t window_seconds);

// The number after `key` on the first line holding it; nothing when it does
// not read as a number.
std::optional<double> parse_volumedetect(std::string_view text, std::string_view key);

// Hours, minutes and seconds of the first "Duration" line; nothing when a
// part does not read.
std::optional<double> parse_duration_line(std::string_view text);

// One clip's measure: nothing when there is nothing to store yet.
std::optional<AudioLevelReport> measure_audio_level(const AudioLevelItem& item);

}  // namespace corvak::scan
