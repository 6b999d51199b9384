/*
 * Analyses one clip for its screen text or its speech, stores the result in the catalogue and
 * returns the marks whose text matches the query. Both searches take the same path: check that the
 * needed programs and models are there, analyse without holding the catalogue lock, check that the
 * clip's file can still be reached, store under the lock if the request may still write, then
 * match. A refused or failed store doesn't fail the search, because the marks come from the result
 * in memory; a lock that can't be taken does.
 */
#include "klipte_ara/yazi_konusma.h"

#include "app/app_state.h"
#include "dil_kaydi/unicode.h"
#include "klipte_ara/reach.h"
#include "makine/coverage.h"
#include "makine/engines.h"
#include "makine/models.h"
#include "ocr/clip_text.h"
#include "ocr/store.h"
#include "ocr/text_reader.h"
#include "runtime/error_text.h"
#include "runtime/fill.h"
#include "runtime/guarded.h"
#include "runtime/log.h"
#include "runtime/try.h"
#include "surec/programs.h"
#include "transcribe/moment_writers.h"
#include "transcribe/speech_children.h"
#include "transcribe/tek_cozum.h"
#include "transcribe/vad_gate.h"

namespace corvak::klipte_ara {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kPoisoned = kPoisonedLock;

std::string structured(std::string_view key) { return error_key_message(key); }

void log_store_failure(std::int64_t clip_id, std::string_view error) {
  write_log_line(kLogWarning,
                 fill_in("klipte arama sonucu kataloğa yazılamadı (klip {}): {}", clip_id, error));
}

// Trims only the text shown in the mark; the callers match against the untrimmed line.
InClipMark text_mark(std::int64_t ms, std::string_view text, std::string_view field) {
  return InClipMark{ms, 1.0F, std::string(dil_kaydi::unicode::trim_white(text)), false,
                    std::string(field)};
}

}  // namespace

FieldMarks search_in_clip_text(const InClipRequest& request) {
  std::error_code ec;
  if (!fs::is_regular_file(resolve_helper_program("corvak-ocr"), ec))
    return std::unexpected(structured("klipte.needs_text"));
  const auto& codes = request.speech_languages.languages;
  // The reader's languages, the model name and the stored options all come from the same codes, so
  // the stored record describes the reading that produced it.
  ocr::set_ocr_languages(codes);
  const std::string model = "vision-" + transcribe::join_codes(codes);
  auto read = ocr::read_clip_text(
      request.clip_path, request.work, request.duration_ms, std::nullopt, [] { return false; },
      std::nullopt);
  // Asked before looking at `read`: a clip that went away usually makes the read fail too, and the
  // offline message then names the cause. A read that succeeded is also dropped here when the file
  // is gone.
  if (!clip_file_reachable(request.clip_path))
    return std::unexpected(structured("klipte.offline_yazi"));
  if (!read) return std::unexpected(structured("klipte.text_failed"));
  {
    // The enclosing block gives the lock back before matching starts, so emitting marks doesn't
    // hold up other users of the catalogue.
    auto db = request.state->catalogue.lock();
    if (!db) return std::unexpected(std::string(kPoisoned));
    if (may_store_in_clip_results(request)) {
      const auto record = ocr::ocr_request_options(*read, codes);
      if (auto stored =
              ocr::store_ocr_text(**db, request.clip_id, model, read->moments, record, false);
          !stored)
        log_store_failure(request.clip_id, stored.error().message);
    }
  }
  std::vector<InClipMark> marks;
  for (const auto& line : read->moments) {
    if (!text_matches(line.text, request.query, request.languages)) continue;
    marks.push_back(text_mark(line.start_ms, line.text, kFieldYazi));
    emit_in_clip_mark(request, marks.back());
  }
  return marks;
}

// Detects speech first and transcribes only what was found. When the helper can't start or the
// extraction fails, the whole audio is transcribed instead. An empty return means that the
// transcription failed; a result without a transcript means that the clip has no speech.
std::optional<InClipSpeechResult> run_in_clip_speech(
    std::int64_t clip_id, const fs::path& clip, const fs::path& scratch,
    const transcribe::SpeechLanguageChoice& choice) {
  // The spans stay empty because no detection stands behind this transcript, and
  // store_in_clip_speech then leaves the speech activity alone.
  auto whole = [&]() -> std::optional<InClipSpeechResult> {
    auto outcome = transcribe::prepare_full_audio_job(clip_id, clip, scratch, choice);
    if (!outcome) return std::nullopt;
    return InClipSpeechResult{std::move(*outcome), std::nullopt};
  };
  auto helper = transcribe::run_vad();
  if (!helper) {
    write_log_line(
        kLogInfo,
        fill_in("klipte konuşma: ses etkinliği yardımcısı açılamadı ({}), bütün ses çözülüyor",
                helper.error()));
    return whole();
  }
  // Stops the helper on every way out from here on. On the fallback, the stop comes after whole()
  // has finished, since the return value is computed before the destructor runs.
  struct StopHelper {
    transcribe::VadProcess& p;
    ~StopHelper() { transcribe::stop_vad_process(p); }
  } stop{*helper};
  auto prepared = transcribe::extract_speech_audio(clip_id, clip, scratch, *helper);
  if (!prepared) return whole();
  // Silence is a result, not a failure: the span list is present but empty, so it's stored as
  // activity with no segments, and the absent transcript becomes an empty-result marker.
  if (std::holds_alternative<transcribe::NoSpeech>(*prepared))
    return InClipSpeechResult{std::nullopt, std::vector<transcribe::SpeechSegment>{}};
  auto speech = std::get<transcribe::PreparedSpeechAudio>(std::move(*prepared));
  std::optional<std::vector<transcribe::SpeechSegment>> spans;
  // With a negative density the prepared audio is still transcribed, but its segments aren't
  // passed on for storing. The copy must be made before `speech` is moved into the job.
  if (speech.density >= 0) spans = speech.segments;
  transcribe::SpeechClipJob job{
      .path = clip, .file_id = clip_id, .preparation_ms = 0, .prepared = std::move(speech)};
  auto outcome = transcribe::prepare_speech_spans_job(job, scratch, choice);
  if (!outcome) return std::nullopt;
  return InClipSpeechResult{std::move(*outcome), std::move(spans)};
}

db::SqlResult<void> store_in_clip_speech(db::Connection& db, std::int64_t clip_id,
                                         const InClipSpeechResult& result) {
  constexpr std::string_view kActivity = "speech_activity";
  constexpr std::string_view kTranscript = "transcript";
  if (result.speech_spans) {
    if (auto s = transcribe::store_speech_activity(db, clip_id, *result.speech_spans); !s) return s;
    CORVAK_TRY(transcribe::copy_results_to_content_twins(db, clip_id, kActivity));
  }
  // An absent transcript means silence here, since search_in_clip_speech returns before storing
  // when the run failed.
  if (!result.transcript) {
    if (auto e =
            transcribe::write_empty_result_marker(db, clip_id, kTranscript, transcribe::kVadModel);
        !e)
      return e;
  } else if (auto s = transcribe::store_transcription(db, clip_id, *result.transcript); !s) {
    return std::unexpected(s.error());
  }
  CORVAK_TRY(transcribe::copy_results_to_content_twins(db, clip_id, kTranscript));
  // Reached only when each step above succeeded, so the clip's speech error row goes only once
  // there is a result in its place.
  return db.execute("DELETE FROM cozum_hatasi WHERE file_id = ?1 AND kanal = ?2", clip_id,
                    "konusma");
}

FieldMarks search_in_clip_speech(const InClipRequest& request) {
  std::error_code ec;
  // The detection model is required up front, even though run_in_clip_speech could go on without
  // its helper.
  if (!makine::find_whisper_program() || !makine::speech_model_ready() ||
      !fs::is_regular_file(makine::vad_model_path(), ec))
    return std::unexpected(structured("klipte.needs_speech"));
  // The foreground analysis takes the machine from the background ones.
  transcribe::kill_transcription_child(false);
  makine::shut_text_reader(false);
  // The generation gives each search its own folder: clip 7 with generation 3 uses klipte-7-3.
  // Cleaning up after an older search of the clip therefore can't delete the files of a newer one.
  const fs::path scratch =
      request.work / fill_in("klipte-{}-{}", request.clip_id, request.token.generation);
  fs::create_directories(scratch, ec);
  auto result =
      run_in_clip_speech(request.clip_id, request.clip_path, scratch, request.speech_languages);
  // Placed ahead of the returns below, so the folder is cleared whether or not the run succeeded.
  fs::remove_all(scratch, ec);
  if (!clip_file_reachable(request.clip_path))
    return std::unexpected(structured("klipte.offline_konusma"));
  if (!result) return std::unexpected(structured("klipte.not_indexed_speech"));
  {
    auto db = request.state->catalogue.lock();
    if (!db) return std::unexpected(std::string(kPoisoned));
    if (may_store_in_clip_results(request)) {
      if (auto stored = store_in_clip_speech(**db, request.clip_id, *result); !stored)
        log_store_failure(request.clip_id, stored.error().message);
    }
  }
  std::vector<InClipMark> marks;
  // A clip without speech answers with an empty list, not with an error.
  if (!result->transcript) return marks;
  for (const auto& sentence : result->transcript->sentences) {
    if (!sentence.text || !text_matches(*sentence.text, request.query, request.languages)) continue;
    marks.push_back(text_mark(sentence.start_ms, *sentence.text, kFieldKonusma));
    emit_in_clip_mark(request, marks.back());
  }
  return marks;
}

}  // namespace corvak::klipte_ara
