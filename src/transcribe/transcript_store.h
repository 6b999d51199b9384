#pragma once
// A finished clip transcription written to the catalogue in one unit: raw
// segments in `ham_desifre`, clean sentences as transcript moments (or the
// empty marker), a heard-but-unlisted language counted, and the usage
// counters of the transcript's language. Also the model tag every generated
// transcript carries.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "konusma_kalibre/calibration.h"
#include "transcribe/ham_desifre.h"

namespace corvak::transcribe {

// Every generated transcript's tag ends with this (the model's build).
inline constexpr std::string_view kTranscriptTagTail = "@turbo-b3-s4";

std::string forced_model_tag(std::string_view code);
std::string detected_model_tag(std::string_view code);
std::string hint_model_tag(std::string_view code);

struct TranscriptionOutcome {
  std::vector<HamBolut> raw_segments{};  // clip time
  std::vector<konusma_kalibre::TranscriptSentence> sentences{};
  std::string model_tag{};
  // Detected by whisper but not among the chosen languages.
  std::optional<std::string> heard_language{};
};

// The caller holds the catalogue lock. Answers the transcript moments written
// (0 for the empty marker).
db::SqlResult<std::int64_t> store_transcription(db::Connection& db, std::int64_t file_id,
                                                const TranscriptionOutcome& outcome);

// The usage counters of one stored transcript.
void record_detected_language(std::string_view model_tag, bool empty);

}  // namespace corvak::transcribe
