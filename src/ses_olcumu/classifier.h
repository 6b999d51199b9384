#pragma once
// The client of corvak-sesortami: runs it on a 16 kHz mono WAV within a time
// limit that grows with the sound, and reads its windows into four scores.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvak::ses_olcumu {

struct SceneWindow {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  float music_score = 0;
  float crowd_score = 0;
  float speech_score = 0;
  float wind_score = 0;
  bool operator==(const SceneWindow&) const = default;
};

struct ClassifierAnswer {
  std::vector<SceneWindow> windows;  // sorted by start
  std::string raw;                   // the tool's standard output, as bytes
};

// Whole seconds of sound in a 16 kHz mono 16-bit WAV of this size, and the
// time the classifier gets for it (60 s and a quarter of the sound).
std::uint64_t classifier_sound_seconds(std::uint64_t wav_bytes);
std::uint64_t classifier_time_limit(std::uint64_t wav_bytes);

// The windows of one output, sorted by start; none when any part of it is
// unreadable.
std::optional<std::vector<SceneWindow>> read_classifier_windows(std::string_view raw);

// None in every failure case: no program, no start, time-out, unreadable output.
std::optional<ClassifierAnswer> run_sound_classifier(const std::filesystem::path& wav);
// The same with a given program; `limit_seconds` replaces the size rule.
std::optional<ClassifierAnswer> run_sound_classifier_with(
    const std::string& program, const std::filesystem::path& wav,
    std::optional<std::uint64_t> limit_seconds = std::nullopt);

}  // namespace corvak::ses_olcumu
