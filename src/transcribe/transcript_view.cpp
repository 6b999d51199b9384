/*
 * Builds a clip's subtitle or text export and the JSON for the clip view from stored transcript
 * rows, and writes corrected sentences back. Raw segments and the view's sentences pass through
 * fit_sentence_times with the stored speech spans, and the results are matched back by index. A
 * row's stored start is its key: the view returns it beside the fitted start, so that a correction
 * can find the row again.
 */
#include "transcribe/transcript_view.h"

#include <algorithm>
#include <map>

#include "dil_kaydi/speech_languages.h"
#include "dil_kaydi/unicode.h"
#include "runtime/text.h"
#include "runtime/try.h"
#include "transcribe/ham_desifre.h"
#include "transcribe/moment_writers.h"
#include "transcribe/transcript_readers.h"

namespace corvak::transcribe {
namespace {

using ordered = nlohmann::ordered_json;

constexpr std::string_view kTranscript = "transcript";

// One export entry, from either source. Plain text ignores the times; subtitle_file prints them.
struct Cue {
  std::int64_t start_ms;
  std::int64_t end_ms;
  std::string text;
};

std::string_view extension(ExportForm form) {
  return form == ExportForm::Vtt ? "vtt" : form == ExportForm::Srt ? "srt" : "txt";
}

// The cue's lines trimmed, empty ones dropped.
std::string cue_text(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The bound is inclusive so that the piece after the last newline is visited too. For "a\n"
  // (size 2) the passes start at 0 and 2, then start becomes 3 and the loop ends.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = dil_kaydi::unicode::trim_white(line);
    // A blank line ends a cue in SRT and WebVTT, so one inside the text would cut the cue short.
    if (!line.empty()) lines.emplace_back(line);
    start = end + 1;
  }
  return join_texts(lines, "\n");
}

// The forms differ only in the header and the timestamp style. Anything but Vtt is written as SRT,
// so the caller must branch off Text first.
std::string subtitle_file(const std::vector<Cue>& cues, ExportForm form) {
  const auto stamp = form == ExportForm::Vtt ? TimestampForm::Point : TimestampForm::Comma;
  std::string out = form == ExportForm::Vtt ? "WEBVTT\n\n" : "";
  for (std::size_t i = 0; i < cues.size(); ++i) {
    out += std::to_string(i + 1) + "\n" + subtitle_timestamp(cues[i].start_ms, stamp) + " --> " +
           subtitle_timestamp(cues[i].end_ms, stamp) + "\n" + cue_text(cues[i].text) + "\n\n";
  }
  return out;
}

std::vector<Cue> raw_segment_cues(db::Connection& db, std::int64_t file_id,
                                  const std::vector<HamBolut>& segments, std::int64_t duration_ms) {
  // A failed read counts as having no spans, so the export still goes on.
  const std::vector<Span> spans = speech_activity_spans(db, file_id).value_or(std::vector<Span>{});
  std::vector<SentenceTimes> times;
  for (const HamBolut& s : segments) times.push_back({s.baslangic, s.bitis});
  const std::vector<Span> fitted = fit_sentence_times(times, spans, duration_ms);
  std::vector<Cue> cues;
  // Relies on one fitted span per segment, in the same order. Empty or reversed spans are dropped
  // here, before subtitle_file numbers the cues, so the numbers stay consecutive.
  for (std::size_t i = 0; i < segments.size(); ++i)
    if (fitted[i].first < fitted[i].second)
      cues.push_back({fitted[i].first, fitted[i].second, segments[i].metin});
  return cues;
}

std::string proposed_name(db::Connection& db, std::int64_t file_id, ExportForm form) {
  const auto name = db.query_optional_text("SELECT file_name FROM files WHERE id = ?1", file_id);
  std::string stem;
  if (name && *name) {
    const std::string& n = **name;
    // Cuts the last extension only: "a.b.mp4" gives "a.b", while ".mp4" gives an empty stem and so
    // falls back to "konusma", as does a failed query or a missing name.
    const std::size_t dot = n.rfind('.');
    stem = std::string(
        dil_kaydi::unicode::trim_white(dot == std::string::npos ? n : n.substr(0, dot)));
    // A name that would reach another folder is no usable stem.
    if (stem.find('/') != std::string::npos || stem == "." || stem == "..") stem.clear();
  }
  if (stem.empty()) stem = "konusma";
  return stem + "." + std::string(extension(form));
}

// The clip's transcript rows keyed by their stored start.
template <typename T, typename Read>
db::SqlResult<std::map<std::int64_t, T>> by_start(db::Connection& db, std::string_view sql,
                                                  std::int64_t file_id, Read read) {
  // Column 0 of the query must be start_ms, and read picks the value from the current row. Where
  // two rows share a start, the one read last stays.
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind_all(file_id));
  std::map<std::int64_t, T> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    out[stmt->column_int64(0)] = read(*stmt);
  }
  return out;
}

// Blank rows don't match, so a marker for an empty result is never turned into a sentence.
constexpr std::string_view kCorrectSentence =
    "UPDATE moments SET text = ?3, vec = ?4, source = ?5\n"
    "WHERE file_id = ?1 AND kind = 'transcript' AND start_ms = ?2\n"
    "AND TRIM(COALESCE(text, '')) <> ''";

}  // namespace

// An unknown name is no error: "VTT" or an empty string gives plain text, because the match is
// exact.
ExportForm export_form(std::string_view bicim) {
  if (bicim == "vtt") return ExportForm::Vtt;
  if (bicim == "srt") return ExportForm::Srt;
  return ExportForm::Text;
}

std::expected<TranscriptExport, std::string> build_transcript_export(db::Connection& db,
                                                                     std::int64_t file_id,
                                                                     ExportForm form) {
  const std::int64_t duration =
      db.query_int64("SELECT COALESCE(duration_ms, 0) FROM files WHERE id = ?1", file_id)
          .value_or(0);
  auto stored =
      db.query_optional_text("SELECT bolutler FROM ham_desifre WHERE file_id=?1", file_id);
  if (!stored) return std::unexpected(stored.error().message);
  std::optional<std::vector<HamBolut>> segments;
  if (*stored) {
    // Segments are parsed whatever the form, because has_raw_segments is reported for text too;
    // unreadable ones therefore fail a text export as well.
    auto read = read_raw_segments(**stored);
    if (!read) return std::unexpected(read.error());
    segments = std::move(*read);
  }
  TranscriptExport file;
  file.has_raw_segments = segments.has_value();
  std::vector<Cue> cues;
  // The choice rests on whether segments are stored, not on how many survive fitting: a stored but
  // empty list does not fall back to sentences.
  if (form == ExportForm::Text || !segments) {
    auto sentences = transcript_segments(db, file_id, duration);
    if (!sentences) return std::unexpected(sentences.error().message);
    for (auto& s : *sentences) cues.push_back({s.start_ms, s.end_ms, std::move(s.text)});
  } else {
    cues = raw_segment_cues(db, file_id, *segments, duration);
  }
  // Leaves text unset and the name empty, while has_raw_segments is already filled in.
  if (cues.empty()) return file;
  if (form == ExportForm::Text) {
    std::vector<std::string> texts;
    for (const Cue& c : cues) texts.push_back(c.text);
    file.text = join_texts(texts, "\n\n");
  } else {
    file.text = subtitle_file(cues, form);
  }
  file.proposed_name = proposed_name(db, file_id, form);
  return file;
}

std::expected<nlohmann::ordered_json, std::string> transcript_view(db::Connection& db,
                                                                   std::int64_t file_id) {
  auto texts = moment_texts(db, file_id, kTranscript);
  if (!texts) return std::unexpected(texts.error().message);
  // MAX lets any model tag win over the empty string and returns a single NULL when no row
  // matches. User-corrected rows are left out of the search for the language.
  auto tag = db.query_optional_text(
      "SELECT MAX(COALESCE(model, '')) FROM moments\n"
      "WHERE file_id = ?1 AND kind = 'transcript' AND source <> 'kullanici'",
      file_id);
  if (!tag) return std::unexpected(tag.error().message);
  const auto language = *tag ? transcript_language_from_model(**tag) : std::nullopt;
  ordered answer;
  answer["hal"] = std::holds_alternative<NoMoments>(*texts)   ? "yok"
                  : std::holds_alternative<OnlyBlank>(*texts) ? "bos"
                                                              : "var";
  answer["cumleler"] = ordered::array();
  const bool named = language && !language->code.empty();
  answer["dil"] = named ? ordered(language->code) : ordered(nullptr);
  answer["dil_kipi"] = named ? ordered(language->mode) : ordered(nullptr);
  const auto* sentences = std::get_if<std::vector<std::pair<std::int64_t, std::string>>>(&*texts);
  // The keys are set by now, with "cumleler" an empty array, so callers get the same shape with or
  // without sentences.
  if (!sentences) return answer;

  // An empty blob passes this filter and NULL doesn't, so the view shows [] for the first and null
  // for the second. correct_transcript_rows depends on that difference.
  auto vecs =
      by_start<std::vector<std::byte>>(db,
                                       "SELECT start_ms, vec FROM moments WHERE file_id = ?1 AND "
                                       "kind = 'transcript' AND vec IS NOT NULL",
                                       file_id, [](db::Statement& s) { return s.column_blob(1); });
  if (!vecs) return std::unexpected(vecs.error().message);
  auto ends = by_start<std::int64_t>(
      db,
      "SELECT start_ms, end_ms FROM moments WHERE file_id = ?1 AND kind = 'transcript'\n"
      "AND end_ms IS NOT NULL AND end_ms > start_ms",
      file_id, [](db::Statement& s) { return s.column_int64(1); });
  if (!ends) return std::unexpected(ends.error().message);
  const std::vector<Span> spans = speech_activity_spans(db, file_id).value_or(std::vector<Span>{});

  std::vector<SentenceTimes> times;
  for (const auto& [start, text] : *sentences) {
    const auto end = ends->find(start);
    // Rows without a usable end are missing from the map, so the fitting gets no end for them.
    times.push_back({start, end == ends->end() ? std::nullopt : std::optional(end->second)});
  }
  const std::vector<Span> fitted = fit_sentence_times(times, spans, 0);
  std::vector<std::pair<std::int64_t, ordered>> rows;
  for (std::size_t i = 0; i < sentences->size(); ++i) {
    const auto& [stored_start, text] = (*sentences)[i];
    ordered vec = nullptr;
    if (const auto found = vecs->find(stored_start); found != vecs->end()) {
      vec = ordered::array();
      for (std::byte b : found->second) vec.push_back(std::to_integer<int>(b));
    }
    const auto [start, end] = fitted[i];
    // A sentence stored at 1000 and fitted to 1200-2500 becomes [1200, text, vec, 2500, 1000]. The
    // last number must stay the stored start, because correct_transcript_rows matches on it and
    // would miss the row with 1200.
    rows.emplace_back(
        start, ordered::array({start, text, vec, end > start ? ordered(end) : ordered(nullptr),
                               stored_start}));
  }
  // Fitting can change the starts, so the order is set afresh; sentences with equal starts keep
  // the order they were read in.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& row : rows) answer["cumleler"].push_back(std::move(row.second));
  return answer;
}

// Each bind runs only if the one before it succeeded, so the first error is the one returned. No
// matching row is not an error and gives 0.
db::SqlResult<std::int64_t> correct_transcript_rows(db::Connection& db, std::int64_t file_id,
                                                    std::int64_t ms, const std::string& text) {
  auto stmt = db.prepare(kCorrectSentence);
  if (!stmt) return std::unexpected(stmt.error());
  auto bound = stmt->bind_all(file_id, ms, text);
  // An empty vec, not NULL: the row is a corrected one, not of the old generation.
  if (bound) bound = stmt->bind_blob(4, {});
  if (bound) bound = stmt->bind(5, kUserSource);
  if (bound) bound = stmt->run();
  if (!bound) return std::unexpected(bound.error());
  // Counts the rows of the latest change on this connection, so it must be read before another
  // statement writes.
  return db.changes();
}

// Twins are found by the same stored start; one without such a row is passed over silently. The
// first error ends the loop, before the copy and with earlier twins already changed.
db::SqlResult<void> spread_correction_to_twins(db::Connection& db, std::int64_t file_id,
                                               std::int64_t ms, const std::string& text) {
  auto twins = content_twins(db, file_id);
  if (!twins) return std::unexpected(twins.error());
  for (const std::int64_t twin : *twins) CORVAK_TRY(correct_transcript_rows(db, twin, ms, text));
  CORVAK_TRY(copy_results_to_content_twins(db, file_id, kTranscript));
  return {};
}

}  // namespace corvak::transcribe
