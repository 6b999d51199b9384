#pragma once
// Batch transcription: clips with prepared speech audio are grouped so that
// one whisper-cli process (one model load) serves up to 8 clips and 90 s of
// speech.
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "transcribe/languages.h"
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
std::vector<const SpeechClipJob*> form_batch(const SpeechClipJob& current,
                                             const std::deque<SpeechJob>& queue);

}  // namespace corvak::transcribe

namespace corvak::app {
struct AppState;
}

namespace corvak::transcribe {

// What one speech pass hands its batch transcription.
struct BatchPass {
  app::AppState& state;
  SpeechJobChannel::Receiver& jobs;
  std::deque<SpeechJob>& queue;  // owned by the pass, which removes the WAVs left in it
  std::uint64_t generation = 0;  // the catalogue generation at the start of the pass
  std::string kind_suffix;
  std::uint64_t total = 0;
  std::filesystem::path work;
  std::filesystem::path& current_audio;  // removed by the pass when the batch returns
  SpeechLanguageChoice languages;
  std::uint64_t& with_text;  // clips that got a non-empty transcript
};

// Removes the audio files of jobs left in the queue, then of every job still
// coming through the channel until its sender has gone.
void discard_prepared_jobs(std::deque<SpeechJob>& queue, SpeechJobChannel::Receiver& jobs);

// Runs until the channel is empty and closed or a stop test fails. The only
// error is a poisoned catalogue lock.
std::expected<void, std::string> transcribe_batch(BatchPass& pass);

}  // namespace corvak::transcribe
