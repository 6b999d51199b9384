#pragma once
// One clip's WAV transcribed alone, and the rules that decide its language:
// which language whisper-cli is given, whether a detected language is taken,
// and otherwise a forced run or up to three hint runs with the best kept.
// Also the two finishing steps the batch shares: the sound-environment filter
// and mapping joined-WAV times back to clip time.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ses_olcumu/classifier.h"
#include "transcribe/ayristirma.h"
#include "transcribe/languages.h"
#include "transcribe/speech_job.h"
#include "transcribe/transcript_store.h"

namespace corvak::transcribe {

// "auto" with auto detection on or several languages, the one code, else "en".
std::string language_argument(const SpeechLanguageChoice& choice);

// A finished run's parsed output and the detected-language probability, if printed.
struct SingleRun {
  ParsedTranscript parsed;
  std::optional<double> probability;
};

// None when there is no program, the run was cut or not started, or its JSON
// cannot be read or parsed.
std::optional<SingleRun> transcribe_single(const std::filesystem::path& wav,
                                           const std::filesystem::path& output_base,
                                           std::string_view language,
                                           const std::optional<SpeechSpanContext>& spans);

TranscriptionOutcome outcome_of(ParsedTranscript parsed, std::string model_tag);

// `run` is the parsed output of an "auto" run of this WAV.
std::optional<TranscriptionOutcome> accept_detected_language(
    const SingleRun& run, const std::filesystem::path& wav,
    const std::filesystem::path& output_base, const SpeechLanguageChoice& choice,
    const std::optional<SpeechSpanContext>& spans);

std::optional<TranscriptionOutcome> transcribe_with_language_choice(
    const std::filesystem::path& wav, const std::filesystem::path& output_base,
    const SpeechLanguageChoice& choice, const std::optional<SpeechSpanContext>& spans);

// Whole-audio route: "tam-{id}.wav" in the work folder, removed afterwards.
std::optional<TranscriptionOutcome> prepare_full_audio_job(std::int64_t file_id,
                                                           const std::filesystem::path& clip,
                                                           const std::filesystem::path& work,
                                                           const SpeechLanguageChoice& choice);

// Speech-WAV route: the job's prepared WAV alone, removed afterwards.
std::optional<TranscriptionOutcome> prepare_speech_spans_job(const SpeechClipJob& job,
                                                             const std::filesystem::path& work,
                                                             const SpeechLanguageChoice& choice);

// Drops the sentences heard under music or crowd sound.
TranscriptionOutcome filter_sentences_by_ambience(
    TranscriptionOutcome outcome,
    const std::optional<std::vector<ses_olcumu::SceneWindow>>& windows);

// Joined-WAV times (spans in order, 600 ms of silence between two) to clip time.
std::int64_t map_start_to_clip(std::int64_t t, std::span<const konusma_kalibre::TimeSpan> spans);
std::int64_t map_end_to_clip(std::int64_t t, std::span<const konusma_kalibre::TimeSpan> spans);
TranscriptionOutcome map_to_clip_time(TranscriptionOutcome outcome,
                                      std::span<const konusma_kalibre::TimeSpan> spans);

}  // namespace corvak::transcribe
