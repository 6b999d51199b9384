#pragma once
// 16 kHz mono PCM WAV files for whisper, made with ffmpeg: a clip's whole
// audio, and the speech-only file in which the stretches the voice-activity
// model marked are cut out and joined with 600 ms of silence between them.
// The span map says where each stretch of the joined file lies in the clip.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/child_process.h"
#include "ses_olcumu/classifier.h"
#include "transcribe/vad.h"

namespace corvak::transcribe {

inline constexpr std::int64_t kSpanPaddingMs = 400;
inline constexpr std::int64_t kSpanGapMs = 600;
inline constexpr std::int64_t kShortestJoinedMs = 1500;

struct SpeechSpan {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool operator==(const SpeechSpan&) const = default;
};

struct PreparedSpeechAudio {
  std::filesystem::path audio_path{};
  std::vector<SpeechSpan> span_map{};     // empty when the analysis failed
  std::vector<SpeechSegment> segments{};  // as the helper reported them
  std::optional<std::vector<ses_olcumu::SceneWindow>> windows{};
  float density = -1.0F;  // -1: the analysis failed, the audio is whole
};

// The helper found no speech.
struct NoSpeech {};

inline constexpr const char* kAudioNotExtracted = "ses çıkarılamadı";
inline constexpr const char* kSpeechNotCut = "konuşma aralıkları çıkarılamadı";

// True when the program exited with status 0 within the limit; its standard
// streams are the null device.
bool run_command_with_deadline(const Command& command, std::chrono::seconds limit);

// The clip's whole audio as a 16 kHz mono WAV.
bool extract_audio_wav(const std::filesystem::path& clip, const std::filesystem::path& output);

// The whole audio, its voice activity, and the joined speech file. The helper
// may be replaced by a new one when it had died.
std::expected<std::variant<PreparedSpeechAudio, NoSpeech>, std::string> extract_speech_audio(
    std::int64_t file_id, const std::filesystem::path& clip, const std::filesystem::path& work,
    VadProcess& helper);

// Padded, capped at the duration when that is known, and merged where they touch.
std::vector<SpeechSpan> speech_span_map(const std::vector<SpeechSegment>& segments,
                                        std::int64_t duration_ms);
std::string speech_filter_graph(const std::vector<SpeechSpan>& spans);

std::chrono::seconds whole_audio_time_limit(std::optional<std::uint64_t> clip_bytes);
std::chrono::seconds speech_cut_time_limit(std::optional<std::uint64_t> wav_bytes);

std::filesystem::path whole_audio_path(const std::filesystem::path& work, std::int64_t file_id);
std::filesystem::path speech_audio_path(const std::filesystem::path& work, std::int64_t file_id);

}  // namespace corvak::transcribe
