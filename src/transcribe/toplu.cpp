#include "transcribe/toplu.h"

#include <filesystem>

namespace corvak::transcribe {

bool silent_by_voice_activity(const SpeechClipJob& job) {
  return job.prepared && job.prepared->span_map.empty() && job.prepared->density >= 0.0F;
}

std::int64_t batch_audio_ms(const PreparedSpeechAudio& audio) {
  if (!audio.span_map.empty()) {
    std::int64_t total = 0;
    for (const auto& span : audio.span_map) total += std::max<std::int64_t>(0, span.end_ms - span.start_ms);
    return total;
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(audio.audio_path, ec);
  return ec ? 0 : static_cast<std::int64_t>(size / 32);
}

std::vector<const SpeechClipJob*> form_batch(const SpeechClipJob& current, const std::deque<SpeechJob>& queue) {
  std::vector<const SpeechClipJob*> batch{&current};
  std::int64_t total = current.prepared ? batch_audio_ms(*current.prepared) : 0;
  for (const auto& job : queue) {
    const auto* clip = std::get_if<SpeechClipJob>(&job);
    if (!clip || !clip->prepared || silent_by_voice_activity(*clip)) continue;
    const auto length = batch_audio_ms(*clip->prepared);
    if (batch.size() >= kBatchClips || total + length > kBatchAudioMs) break;
    batch.push_back(clip);
    total += length;
  }
  return batch;
}

}  // namespace corvak::transcribe
