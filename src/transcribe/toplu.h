#pragma once
// Batch transcription: clips with prepared speech audio are grouped so that
// one whisper-cli process (one model load) serves up to 8 clips and 90 s of
// speech.
#include <cstdint>
#include <deque>
#include <vector>

#include "transcribe/speech_job.h"

namespace corvak::transcribe {

inline constexpr std::size_t kBatchClips = 8;
inline constexpr std::int64_t kBatchAudioMs = 90'000;

// A prepared clip with no speech at all (its marker is written, no run).
bool silent_by_voice_activity(const SpeechClipJob& job);
// Summed span lengths; without spans the WAV's size / 32 (0 when unreadable).
std::int64_t batch_audio_ms(const PreparedSpeechAudio& audio);
// The members of the batch led by `current`, then the look-ahead queue in
// order: ticks, whole-audio and silent clips are passed over; the first clip
// that does not fit ends the batch. Pointers into `current` and `queue`.
std::vector<const SpeechClipJob*> form_batch(const SpeechClipJob& current, const std::deque<SpeechJob>& queue);

}  // namespace corvak::transcribe
