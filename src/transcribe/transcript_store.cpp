/*
 * Stores a finished transcription inside one savepoint: the raw segments, then either the sentence
 * moments or the empty marker. A failed write step rolls the savepoint back through undo. Usage
 * counters are touched only after the release, so a rolled-back result is not counted. The model
 * tag ties the parts together: it is built here, stored with the result and parsed again to choose
 * the counters.
 */
#include "transcribe/transcript_store.h"

#include <algorithm>

#include "db/savepoint.h"
#include "dil_kaydi/speech_languages.h"
#include "runtime/fill.h"
#include "runtime/try.h"
#include "runtime/usage_counts.h"
#include "transcribe/languages.h"
#include "transcribe/moment_writers.h"

namespace corvak::transcribe {
namespace {

constexpr std::string_view kTranscript = "transcript";

// The error is held by value, so the rollback that runs first cannot alter what is returned.
template <typename T>
db::SqlResult<T> undo(db::Connection& db, db::SqliteError error) {
  db::rollback_savepoint(db);
  return std::unexpected(std::move(error));
}

// Reads the whole list, changes one entry and writes it back, so it depends on the catalogue lock
// held by the caller.
void count_heard_language(db::Connection& db, const std::string& code) {
  std::vector<HeardLanguage> heard = read_heard_languages(db);
  auto entry = std::find_if(heard.begin(), heard.end(),
                            [&](const HeardLanguage& h) { return h.first == code; });
  if (entry != heard.end())
    ++entry->second;
  else
    heard.emplace_back(code, 1);
  write_heard_languages(db, heard);
}

std::vector<MomentInput> moment_inputs(
    const std::vector<konusma_kalibre::TranscriptSentence>& sentences) {
  std::vector<MomentInput> inputs;
  inputs.reserve(sentences.size());
  for (const auto& s : sentences) {
    // One byte per word, in word order.
    std::vector<std::byte> vec(s.word_confidences.size());
    std::transform(s.word_confidences.begin(), s.word_confidences.end(), vec.begin(),
                   [](std::uint8_t b) { return static_cast<std::byte>(b); });
    inputs.push_back({s.start_ms, s.end_ms, s.text, std::move(vec)});
  }
  return inputs;
}

// Limits the codes that can form a counter key: "en" passes, while "en-US" is counted under
// "diger".
bool plain_language_key(std::string_view code) {
  return (code.size() == 2 || code.size() == 3) &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

// The three tag builders differ in the part before the code: nothing here, "auto:" when detected,
// "ipucu:" for a hint. record_detected_language reads the mode back from the tag, so the forms
// must stay distinct.
std::string forced_model_tag(std::string_view code) {
  return fill_in("{}{}", fill_in("{}:{}", kTranscriptModelName, code), kTranscriptTagTail);
}

std::string detected_model_tag(std::string_view code) {
  return fill_in("{}{}", fill_in("{}:auto:{}", kTranscriptModelName, code), kTranscriptTagTail);
}

std::string hint_model_tag(std::string_view code) {
  return fill_in("{}:ipucu:{}{}", kTranscriptModelName, code, kTranscriptTagTail);
}

db::SqlResult<std::int64_t> store_transcription(db::Connection& db, std::int64_t file_id,
                                                const TranscriptionOutcome& outcome) {
  CORVAK_TRY(db::open_savepoint(db));
  // There is one raw row per file, so transcribing a clip again replaces the earlier row.
  auto upsert = db.execute(
      "INSERT INTO ham_desifre (file_id, model, bolutler) VALUES (?1, ?2, ?3)\n"
      "ON CONFLICT(file_id) DO UPDATE SET model=excluded.model, bolutler=excluded.bolutler",
      file_id, outcome.model_tag, raw_segments_json(outcome.raw_segments));
  if (!upsert) return undo<std::int64_t>(db, upsert.error());
  // Counted inside the savepoint, before it is known whether any sentences remain.
  if (outcome.heard_language) count_heard_language(db, *outcome.heard_language);
  if (!outcome.sentences.empty()) {
    const std::vector<MomentInput> inputs = moment_inputs(outcome.sentences);
    auto written = replace_channel_moments(db, file_id, kTranscript, outcome.model_tag, inputs);
    if (!written) return undo<std::int64_t>(db, written.error());
    CORVAK_TRY(db::release_savepoint(db));
    record_detected_language(outcome.model_tag, false);
    return *written;
  }
  // An empty result keeps no raw segments: they would outlive the marker
  // that says the clip was heard and nothing was kept.
  if (auto d = db.execute("DELETE FROM ham_desifre WHERE file_id=?1", file_id); !d)
    return undo<std::int64_t>(db, d.error());
  if (auto marker = write_empty_result_marker(db, file_id, kTranscript, outcome.model_tag); !marker)
    return undo<std::int64_t>(db, marker.error());
  CORVAK_TRY(db::release_savepoint(db));
  record_detected_language(outcome.model_tag, true);
  return 0;
}

void record_detected_language(std::string_view model_tag, bool empty) {
  const auto language = transcript_language_from_model(model_tag);
  const std::string key = language && plain_language_key(language->code) ? language->code : "diger";
  std::vector<std::string> keys{fill_in("konusma.dil.{}", key)};
  // A forced language was not detected, so it raises only its own language counter.
  if (language && !language->code.empty() && language->mode != "zorla")
    keys.emplace_back("konusma.algilandi");
  if (empty) keys.emplace_back("konusma.bos");
  add_usage_counts_once(keys);
}

}  // namespace corvak::transcribe
