#pragma once
// The preparing half of a speech pass: clip after clip it finds the speech
// with the voice-activity helper, stores the speech-activity moments, writes
// empty results itself for clips without speech, and hands every clip on to
// transcription through the bounded job channel.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "transcribe/speech_job.h"
#include "transcribe/vad.h"

namespace corvak::app {
struct AppState;
}

namespace corvak::transcribe {

struct GateClip {
  std::int64_t file_id = 0;
  std::filesystem::path path;
};

struct VadGateInput {
  SpeechJobChannel::Sender jobs;
  std::optional<VadProcess> helper{};
  std::vector<GateClip> clips{};
  std::shared_ptr<const std::atomic<bool>> stop{};
  std::shared_ptr<app::AppState> state{};
  std::filesystem::path work{};
  std::uint64_t generation = 0;
};

// Ends when every clip is handled or a stop condition holds; drops the sender
// and stops the helper in every case. Fails only on a poisoned catalogue lock.
std::expected<void, std::string> vad_gate(VadGateInput input);

// None when the clip has no speech-activity rows, else their summed length.
db::SqlResult<std::optional<std::int64_t>> speech_activity_total(db::Connection& db,
                                                                 std::int64_t file_id);

// The segments as speech-activity moments, or the empty marker for none.
db::SqlResult<void> store_speech_activity(db::Connection& db, std::int64_t file_id,
                                          const std::vector<SpeechSegment>& segments);

}  // namespace corvak::transcribe
