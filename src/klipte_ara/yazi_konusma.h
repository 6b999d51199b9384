#pragma once
// The screen-text and speech fields of an in-clip search for a clip whose
// text or transcript is not in the catalogue yet: the clip is read with
// corvak-ocr, or its speech found and transcribed, right now; the result is
// stored as the background workers would store it, then matched.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "db/sqlite.h"
#include "klipte_ara/marks.h"
#include "transcribe/transcript_store.h"
#include "transcribe/wav_files.h"

namespace corvak::klipte_ara {

struct InClipSpeechResult {
  std::optional<transcribe::TranscriptionOutcome> transcript;
  // The helper's segments, when it ran and its analysis held.
  std::optional<std::vector<transcribe::SpeechSegment>> speech_spans;
};

FieldMarks search_in_clip_text(const InClipRequest& request);
FieldMarks search_in_clip_speech(const InClipRequest& request);

std::optional<InClipSpeechResult> run_in_clip_speech(
    std::int64_t clip_id, const std::filesystem::path& clip, const std::filesystem::path& scratch,
    const transcribe::SpeechLanguageChoice& choice);
// The caller holds the catalogue lock.
db::SqlResult<void> store_in_clip_speech(db::Connection& db, std::int64_t clip_id,
                                         const InClipSpeechResult& result);

}  // namespace corvak::klipte_ara
