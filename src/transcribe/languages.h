#pragma once
// The languages spoken in the footage as the workers use them: the user's
// stored list with the interface language in front, the automatic-detection
// switch, the record of languages heard but not chosen, and the clips whose
// transcripts or screen text were made for another choice.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.h"

namespace corvak::app {
struct AppState;
}

namespace corvak::transcribe {

inline constexpr std::string_view kAutoDetectKey = "speech.otomatik";
inline constexpr std::string_view kHeardUnlistedKey = "speech.heard_unlisted";
inline constexpr std::string_view kTranscriptModelName = "whisper-base";
// With automatic detection on, a language detected at least this likely is
// taken for the clip even when it is not in the list.
inline constexpr double kDetectionThreshold = 0.8;

struct SpeechLanguageChoice {
  std::vector<std::string> languages;  // never empty; the interface language first
  bool auto_detect = true;
  bool operator==(const SpeechLanguageChoice&) const = default;
};

using HeardLanguage = std::pair<std::string, std::int64_t>;

// The speech code of the interface language.
std::string interface_speech_code();

// speech.language as the user ordered it, with `ui_code` for none.
std::vector<std::string> stored_speech_languages(db::Connection& db, std::string_view ui_code);
bool read_auto_detect(db::Connection& db);

// Takes the catalogue lock itself; fills in or normalises speech.language.
SpeechLanguageChoice load_speech_languages(app::AppState& state);
// The same reading on a connection the caller holds, writing nothing.
SpeechLanguageChoice read_speech_language_choice(db::Connection& db, std::string_view ui_code);

// Sorted by count, then code; malformed entries skipped.
std::vector<HeardLanguage> read_heard_languages(db::Connection& db);
std::vector<HeardLanguage> parse_heard_languages(std::string_view text);
// A failed write is logged, not reported.
void write_heard_languages(db::Connection& db, const std::vector<HeardLanguage>& entries);

// Clips whose forced-language transcripts no longer fit `choice`.
db::SqlResult<std::vector<std::int64_t>> language_mismatch_clips(
    db::Connection& db, const SpeechLanguageChoice& choice);
// Clips holding transcripts made before word confidences were kept.
db::SqlResult<std::vector<std::int64_t>> old_generation_transcript_clips(db::Connection& db);
// Clips whose screen text was read for other languages than `joined_codes`.
db::SqlResult<std::vector<std::int64_t>> ocr_language_mismatch_clips(db::Connection& db,
                                                                     std::string_view joined_codes);

std::string join_codes(const std::vector<std::string>& codes);

// The transcripts made under the old language list keep it in their model
// name ("<model>:<code>"), so that they count as made in another language.
db::SqlResult<void> tag_transcript_model(db::Connection& db, std::string_view tagged);

}  // namespace corvak::transcribe
