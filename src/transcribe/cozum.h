#pragma once
// Running whisper-cli over one or more 16 kHz WAVs: its command line, a
// deadline that grows with the audio, one retry without DTW word timing for a
// program that does not know it, and the detected language of each file as
// the program's diagnostics print it. Transcripts come back as one JSON file
// per WAV beside its output base.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "platform/processes.h"

namespace corvak::transcribe {

struct WhisperJob {
  std::filesystem::path wav;
  std::filesystem::path output_base;  // the JSON lands at output_base + ".json"
};

enum class WhisperStatus { Finished, Cut, NotStarted };

struct WhisperRunResult {
  WhisperStatus status = WhisperStatus::NotStarted;
  bool dtw_used = false;
  // (file name as printed, probability in [0, 1]) in the order printed.
  std::vector<std::pair<std::string, double>> detected_languages;
  // Killed by kill_transcription_child: the clips are not to blame.
  bool stopped_on_request = false;
};

// max(60, 4 × seconds of audio) per WAV (32000 bytes a second); 60 for an unreadable size.
std::uint64_t whisper_deadline_seconds(const std::vector<WhisperJob>& jobs);
// Online processors clamped to 2..8; 4 when unknown.
std::uint64_t whisper_thread_count(std::optional<long> online_processors);
// The arguments after the program, in the order whisper-cli gets them.
std::vector<std::string> whisper_arguments(const std::filesystem::path& model,
                                           std::string_view language, std::uint64_t threads,
                                           bool dtw, const std::vector<WhisperJob>& jobs);
// Whether the diagnostics say the program knows no DTW options.
bool log_rejects_dtw(std::string_view log);
std::vector<std::pair<std::string, double>> read_detected_languages(std::string_view log);
// The probability for one WAV: its last entry, or the last entry of a single-file run.
std::optional<double> detected_language_probability(const WhisperRunResult& result,
                                                    const std::filesystem::path& wav,
                                                    bool single_file);

// Blocking; takes a heavy-work slot while the program runs. `program` comes
// from find_whisper_program.
WhisperRunResult run_whisper(const std::filesystem::path& program, std::string_view language,
                             const std::vector<WhisperJob>& jobs);

// Core ML encoder states: 0 none, 1 loaded, 2 present but not loadable, 3 untested.
inline constexpr int kCoremlNone = 0;
// Once per process. Linux has no Core ML encoder, so the state is always 0.
void probe_coreml_encoder(const std::filesystem::path& program);
std::optional<int> coreml_state();

// Logs "bellek [label]: N MB" for this process, its children and grandchildren.
void log_helper_memory(std::string_view label);
// The resident MB of `self`, its children and grandchildren among `rows`.
std::uint64_t helper_memory_mb(const std::vector<ProcessRow>& rows, std::uint32_t self);

}  // namespace corvak::transcribe
