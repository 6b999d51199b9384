/*
 * Turns a WAV into a transcript by running whisper, reading the JSON it leaves behind and settling
 * on a language. The full-audio and speech-span routes both go through
 * transcribe_with_language_choice, which may run whisper again when a detected language is
 * refused. Afterwards both drop sentences that the sound environment speaks against, and the
 * speech-span route also moves the times from the joined WAV back to the clip. An empty result at
 * any stage means no transcript, and the temporary WAV is removed in that case too.
 */
#include "transcribe/tek_cozum.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>

#include "dil_kaydi/language_table.h"
#include "makine/coverage.h"
#include "runtime/log.h"
#include "transcribe/cozum.h"
#include "transcribe/wav_files.h"

namespace corvak::transcribe {

namespace fs = std::filesystem;
using konusma_kalibre::TimeSpan;

namespace {

// Has to equal the silence that really lies between two spans in the joined WAV; a difference
// would shift the times of every span after the first, and add up with each gap.
constexpr std::int64_t kSpanGapMs = 600;

// None means the file could not be opened or read; an empty file gives an empty string.
std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return std::nullopt;
  return text;
}

std::string two_decimals(double p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", p);
  return buf;
}

std::string joined(const std::vector<std::string>& codes) {
  std::string out;
  for (const auto& c : codes) out += (out.empty() ? "" : ",") + c;
  return out;
}

// `as_end` maps a time in the silence after a span to that span's end.
std::int64_t map_time(std::int64_t t, std::span<const TimeSpan> spans, bool as_end) {
  // `spans` must not be empty. With spans 1000–3000 and 10000–12000, the joined WAV holds the
  // first at 0–2000, silence up to 2600 and the second at 2600–4600. So 3100 maps to 10000 + 500 =
  // 10500, and 2300, inside the silence, maps to 3000 as an end but to 10000 as a start. Exactly
  // 2000 still belongs to the first span and gives 3000 either way.
  std::int64_t offset = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const auto [start, end] = spans[i];
    // A span whose end lies before its start counts as empty instead of pulling the offset back.
    const std::int64_t length = std::max<std::int64_t>(0, end - start);
    if (t <= offset + length)
      return start + std::min(std::max<std::int64_t>(t - offset, 0), length);
    // No silence is counted after the last span; a later time is held at that span's end.
    if (i + 1 == spans.size()) break;
    offset += length + kSpanGapMs;
    if (t < offset) return as_end ? end : spans[i + 1].first;
  }
  return spans.back().second;
}

}  // namespace

std::string language_argument(const SpeechLanguageChoice& choice) {
  if (choice.auto_detect || choice.languages.size() > 1) return "auto";
  return choice.languages.empty() ? "en" : choice.languages.front();
}

TranscriptionOutcome outcome_of(ParsedTranscript parsed, std::string model_tag) {
  return TranscriptionOutcome{std::move(parsed.raw_segments), std::move(parsed.sentences),
                              std::move(model_tag), std::nullopt};
}

std::optional<SingleRun> transcribe_single(const fs::path& wav, const fs::path& output_base,
                                           std::string_view language,
                                           const std::optional<SpeechSpanContext>& spans) {
  const auto program = makine::find_whisper_program();
  if (!program) return std::nullopt;
  probe_coreml_encoder(*program);
  const auto run = run_whisper(*program, language, {WhisperJob{wav, output_base}});
  // Only a cut run and one that never started are turned away by status. Any other status goes on
  // to the JSON, and a missing or unparsable file then gives no result.
  if (run.status == WhisperStatus::Cut) {
    write_log_line(kLogWarning,
                   "konuşma çözümlemesi zaman aşımına uğradı — klip kuyrukta bırakılıyor");
    return std::nullopt;
  }
  if (run.status == WhisperStatus::NotStarted) {
    write_log_line(kLogWarning, "konuşma çözümlemesi başlatılamadı — klip kuyrukta bırakılıyor");
    return std::nullopt;
  }
  std::error_code ec;
  std::optional<std::int64_t> audio_ms;
  // The length comes from the file size: 44 bytes are taken off and 32 bytes count as one
  // millisecond, so 320044 bytes give 10000 ms. A file of 44 bytes or less gives 0, and an
  // unreadable size leaves the length unknown.
  if (const auto size = fs::file_size(wav, ec); !ec)
    audio_ms = size > 44 ? static_cast<std::int64_t>((size - 44) / 32) : 0;
  const fs::path json_path = output_base.string() + ".json";
  const auto json = read_whole(json_path);
  // Removed before the read is checked, because further runs for the same clip use the same output
  // base and must not pick up this run's result.
  fs::remove(json_path, ec);
  if (!json) return std::nullopt;
  auto parsed = parse_whisper_json(*json, audio_ms, spans,
                                   run.dtw_used ? WordTiming::Dtw : WordTiming::TokenOffsets);
  if (!parsed) return std::nullopt;
  return SingleRun{std::move(*parsed), detected_language_probability(run, wav, true)};
}

std::optional<TranscriptionOutcome> accept_detected_language(
    const SingleRun& run, const fs::path& wav, const fs::path& output_base,
    const SpeechLanguageChoice& choice, const std::optional<SpeechSpanContext>& spans) {
  const auto& detected = run.parsed.language;
  // Stays empty when nothing was detected or the code is not in the language table; such a
  // detection is not accepted, however high its probability.
  std::optional<std::string> canonical;
  if (detected)
    if (const auto index = parse_language_code(*detected))
      canonical = language_registry()[*index].kod;
  // A language on the user's list is taken without looking at the probability.
  const bool listed = canonical && std::find(choice.languages.begin(), choice.languages.end(),
                                             *canonical) != choice.languages.end();
  // A language outside the list needs auto detection switched on and a printed probability that
  // reaches the threshold.
  const bool confident =
      run.probability && choice.auto_detect && *run.probability >= kDetectionThreshold;
  if (canonical && (listed || confident))
    return outcome_of(run.parsed, detected_model_tag(*canonical));

  write_log_line(kLogInfo,
                 "konuşma dili " + detected.value_or("?") + " algılandı (olasılık " +
                     (run.probability ? two_decimals(*run.probability) : std::string("?")) +
                     "), kabul edilmedi — " + joined(choice.languages) + " ile çözülüyor");
  if (choice.auto_detect) {
    std::optional<SingleRun> best;
    std::string best_code;
    double best_score = 0;
    // Tries at most the first three listed languages. One failed run gives up the whole clip
    // instead of choosing among the others, so the result never rests on a partial comparison.
    for (std::size_t i = 0; i < choice.languages.size() && i < 3; ++i) {
      auto hint = transcribe_single(wav, output_base, choice.languages[i], spans);
      if (!hint) return std::nullopt;
      const double score =
          hint->parsed.clip_score.value_or(-std::numeric_limits<double>::infinity());
      // The test for an empty `best` takes the first run even when it has no score and counts as
      // minus infinity. A tie keeps the earlier language: scores of -0.4, -0.2 and -0.2 keep the
      // second.
      if (!best || score > best_score) {
        best_score = score;
        best_code = choice.languages[i];
        best = std::move(hint);
      }
    }
    // Reached without a run when auto detection is on but the language list is empty.
    if (!best) return std::nullopt;
    return outcome_of(std::move(best->parsed), hint_model_tag(best_code));
  }
  // Without auto detection the first listed language is forced, and the refused detection is kept
  // in `heard_language` when the table knows it.
  const std::string code = choice.languages.empty() ? "en" : choice.languages.front();
  auto forced = transcribe_single(wav, output_base, code, spans);
  if (!forced) return std::nullopt;
  auto outcome = outcome_of(std::move(forced->parsed), forced_model_tag(code));
  outcome.heard_language = canonical;
  return outcome;
}

std::optional<TranscriptionOutcome> transcribe_with_language_choice(
    const fs::path& wav, const fs::path& output_base, const SpeechLanguageChoice& choice,
    const std::optional<SpeechSpanContext>& spans) {
  const std::string language = language_argument(choice);
  auto run = transcribe_single(wav, output_base, language, spans);
  if (!run) return std::nullopt;
  // Only an "auto" run has a detection to judge; a run with a fixed language is taken as it is and
  // tagged as forced.
  if (language == "auto") return accept_detected_language(*run, wav, output_base, choice, spans);
  return outcome_of(std::move(run->parsed), forced_model_tag(language));
}

std::optional<TranscriptionOutcome> prepare_full_audio_job(std::int64_t file_id,
                                                           const fs::path& clip,
                                                           const fs::path& work,
                                                           const SpeechLanguageChoice& choice) {
  // Checked before the audio is extracted, so no WAV is written when there is no program to read
  // it.
  if (!makine::find_whisper_program()) return std::nullopt;
  const std::string stem = "tam-" + std::to_string(file_id);
  const fs::path wav = work / (stem + ".wav");
  std::error_code ec;
  if (!extract_audio_wav(clip, wav)) {
    // A failed extraction may leave a partial file behind.
    fs::remove(wav, ec);
    return std::nullopt;
  }
  auto outcome = transcribe_with_language_choice(wav, work / stem, choice, std::nullopt);
  std::optional<std::vector<ses_olcumu::SceneWindow>> windows;
  if (outcome)
    if (auto answer = ses_olcumu::run_sound_classifier(wav)) windows = std::move(answer->windows);
  fs::remove(wav, ec);
  if (!outcome) return std::nullopt;
  return filter_sentences_by_ambience(std::move(*outcome), windows);
}

std::optional<TranscriptionOutcome> prepare_speech_spans_job(const SpeechClipJob& job,
                                                             const fs::path& work,
                                                             const SpeechLanguageChoice& choice) {
  if (!job.prepared) return std::nullopt;
  const auto& audio = *job.prepared;
  std::optional<SpeechSpanContext> spans;
  std::vector<TimeSpan> clip_spans;
  for (const auto& s : audio.span_map) clip_spans.emplace_back(s.start_ms, s.end_ms);
  // The parser gets the span context only with a density that is not negative and with both lists
  // filled. `clip_spans` is built regardless, because the mapping back to clip time needs it
  // either way.
  if (audio.density >= 0.0F && !audio.span_map.empty() && !audio.segments.empty()) {
    spans.emplace();
    spans->span_map = clip_spans;
    for (const auto& s : audio.segments) spans->speech_spans.emplace_back(s.start_ms, s.end_ms);
  }
  auto outcome = transcribe_with_language_choice(
      audio.audio_path, work / ("vad-" + std::to_string(job.file_id) + "-result"), choice, spans);
  std::error_code ec;
  fs::remove(audio.audio_path, ec);
  if (!outcome) return std::nullopt;
  // The filter runs first, while the sentence times are still those of the joined WAV; mapping
  // moves them to clip time only afterwards.
  return map_to_clip_time(filter_sentences_by_ambience(std::move(*outcome), audio.windows),
                          clip_spans);
}

TranscriptionOutcome filter_sentences_by_ambience(
    TranscriptionOutcome outcome,
    const std::optional<std::vector<ses_olcumu::SceneWindow>>& windows) {
  // Without windows there is nothing to judge by, so the outcome passes through unchanged.
  // Otherwise only sentences are dropped; the raw segments stay complete.
  if (!windows || windows->empty()) return outcome;
  std::size_t not_heard = 0, not_sure = 0, phrase = 0;
  std::erase_if(outcome.sentences, [&](const TranscriptSentence& s) {
    switch (konusma_kalibre::ambience_verdict(s, *windows)) {
      case konusma_kalibre::AmbienceVerdict::Keep:
        return false;
      case konusma_kalibre::AmbienceVerdict::SpeechNotHeard:
        ++not_heard;
        return true;
      case konusma_kalibre::AmbienceVerdict::NotSure:
        ++not_sure;
        return true;
      case konusma_kalibre::AmbienceVerdict::ChannelPhrase:
        ++phrase;
        return true;
    }
    return false;
  });
  if (const auto total = not_heard + not_sure + phrase; total > 0)
    write_log_line(kLogInfo, "ses ortamı: müzik/kalabalık altında " + std::to_string(total) +
                                 " segment yazılmadı (" + std::to_string(not_heard) +
                                 " konuşma duyulmadı, " + std::to_string(not_sure) +
                                 " emin değil, " + std::to_string(phrase) + " kanal kalıbı)");
  return outcome;
}

// An empty span list means the times are already clip times. The check also protects map_time,
// which reads the last span.
std::int64_t map_start_to_clip(std::int64_t t, std::span<const TimeSpan> spans) {
  return spans.empty() ? t : map_time(t, spans, false);
}

std::int64_t map_end_to_clip(std::int64_t t, std::span<const TimeSpan> spans) {
  return spans.empty() ? t : map_time(t, spans, true);
}

TranscriptionOutcome map_to_clip_time(TranscriptionOutcome outcome,
                                      std::span<const TimeSpan> spans) {
  if (spans.empty()) return outcome;
  for (auto& segment : outcome.raw_segments) {
    segment.baslangic = map_start_to_clip(segment.baslangic, spans);
    segment.bitis = map_end_to_clip(segment.bitis, spans);
    bool broken = false;
    for (auto& word : segment.kelimeler) {
      word.baslangic = map_start_to_clip(word.baslangic, spans);
      word.bitis = map_end_to_clip(word.bitis, spans);
      // A word lying wholly in the silence between two spans comes out reversed, because its start
      // moves forward and its end moves back. With spans 1000–3000 and 10000–12000, a word at
      // 2100–2500 becomes 10000–3000.
      broken = broken || word.baslangic >= word.bitis;
    }
    // One such word discards the word times of the whole segment; the segment itself stays, with
    // its own mapped times.
    if (broken) segment.kelimeler.clear();
  }
  // Segments that lay wholly in a silence are reversed in the same way and are dropped, as are
  // those left with no length.
  std::erase_if(outcome.raw_segments, [](const HamBolut& s) { return s.baslangic >= s.bitis; });
  for (auto& sentence : outcome.sentences) {
    sentence.start_ms = map_start_to_clip(sentence.start_ms, spans);
    // A sentence without an end time stays without one.
    if (sentence.end_ms) sentence.end_ms = map_end_to_clip(*sentence.end_ms, spans);
  }
  return outcome;
}

}  // namespace corvak::transcribe
