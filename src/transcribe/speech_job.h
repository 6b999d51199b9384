#pragma once
// The messages from the preparing half of a speech pass to batch
// transcription: a tick for a clip the gate finished itself, or a clip to
// transcribe with its prepared audio when there is any.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <variant>

#include "app/bounded_channel.h"
#include "transcribe/wav_files.h"

namespace corvak::transcribe {

inline constexpr std::size_t kSpeechJobQueue = 16;

struct SpeechProgressTick {};

struct SpeechClipJob {
  std::filesystem::path path{};
  std::int64_t file_id = 0;
  std::uint64_t preparation_ms = 0;
  // None: transcribe the whole audio track.
  std::optional<PreparedSpeechAudio> prepared{};
};

using SpeechJob = std::variant<SpeechProgressTick, SpeechClipJob>;
using SpeechJobChannel = app::BoundedChannel<SpeechJob>;

}  // namespace corvak::transcribe
