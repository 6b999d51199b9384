/*
 * Reads a clip's stored moments and prepares them for display and export. transcript_segments
 * joins most of the parts: sentences and speech spans are read separately, matched by
 * fit_sentence_times, then filtered, trimmed and sorted. The fitted list runs parallel to the
 * sentence rows, so unusable sentences become zero-length spans and are dropped only at the end.
 * SQL errors go back to the caller, except a failed span read during fitting.
 */
#include "transcribe/transcript_readers.h"

#include <algorithm>
#include <cstdio>

#include "dil_kaydi/unicode.h"
#include "runtime/try.h"

namespace corvak::transcribe {
namespace {

// A sentence without an end is taken to last this long, or up to the next one.
constexpr std::int64_t kDefaultSentenceMs = 5000;
constexpr std::int64_t kLongestMinimumOverlapMs = 250;
constexpr std::int64_t kTrailingSpeechMs = 150;

struct SentenceRow {
  SentenceTimes times;
  std::string text;
};

db::SqlResult<std::vector<SentenceRow>> sentence_rows(db::Connection& db, std::int64_t file_id) {
  // The id breaks ties, so sentences with the same start keep a fixed order, which the stable sort
  // in transcript_segments preserves.
  auto stmt = db.prepare(
      "SELECT start_ms, end_ms, text FROM moments\n"
      "WHERE file_id = ?1 AND kind = 'transcript'\n"
      "AND text IS NOT NULL AND TRIM(text) <> ''\n"
      "ORDER BY start_ms, id");
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind_all(file_id));
  std::vector<SentenceRow> rows;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    rows.push_back({{stmt->column_int64(0), stmt->column_optional_int64(1)}, stmt->column_text(2)});
  }
  return rows;
}

}  // namespace

// Narrows each sentence to the speech inside it and never widens it. The spans must be sorted by
// start.
std::vector<Span> fit_sentence_times(const std::vector<SentenceTimes>& sentences,
                                     const std::vector<Span>& spans, std::int64_t duration_ms) {
  std::vector<Span> fitted;
  fitted.reserve(sentences.size());
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const std::int64_t g = std::max<std::int64_t>(0, sentences[i].start_ms);
    // An open end becomes start + 5,000 ms or the next start, whichever is earlier: from 10,000
    // with the next sentence at 12,000 it is 12,000, with the next at 20,000 it is 15,000.
    std::int64_t h = g + kDefaultSentenceMs;
    if (sentences[i].end_ms)
      h = *sentences[i].end_ms;
    else if (i + 1 < sentences.size() && g + kDefaultSentenceMs >= sentences[i + 1].start_ms)
      h = sentences[i + 1].start_ms;
    // A duration of zero or less sets no limit.
    const std::int64_t d = duration_ms > 0 && duration_ms < h ? duration_ms : h;
    if (g >= d) {
      // Keeps the result aligned with the input by index; transcript_segments removes it later.
      fitted.emplace_back(g, g);
      continue;
    }
    // A span must cover half the sentence, but no more than 250 ms and at least 1 ms: 300 ms of
    // sentence needs 150, 2,000 ms needs 250. This keeps a neighbour's speech that barely touches
    // the sentence from moving its edges.
    const std::int64_t least = std::min(d - g > 3 ? (d - g) / 2 : 1, kLongestMinimumOverlapMs);
    std::optional<std::int64_t> first, last;
    for (const auto& [m, o] : spans) {
      // Relies on the start order: no later span can reach this sentence.
      if (m >= d) break;
      if (std::min(d, o) - std::max(m, g) < least) continue;
      if (!first) first = m;
      last = o;
    }
    if (!first) {
      fitted.emplace_back(g, d);
      continue;
    }
    // A sentence at 1,000–6,000 with speech at 2,000–3,000 and 4,000–4,500 becomes 2,000–4,650.
    // The pause between the spans stays inside, and the 150 ms tail is capped at the sentence's
    // end.
    const std::int64_t a = std::max(g, *first);
    const std::int64_t b = std::min(*last + kTrailingSpeechMs, d);
    fitted.push_back(a < b ? Span{a, b} : Span{g, d});
  }
  return fitted;
}

db::SqlResult<std::vector<Span>> speech_activity_spans(db::Connection& db, std::int64_t file_id) {
  // The ordering is what fit_sentence_times depends on, and open or empty spans are left out
  // because it needs both ends.
  auto stmt = db.prepare(
      "SELECT start_ms, end_ms FROM moments\n"
      "WHERE file_id = ?1 AND kind = 'speech_activity'\n"
      "AND end_ms IS NOT NULL AND end_ms > start_ms\n"
      "ORDER BY start_ms");
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind_all(file_id));
  std::vector<Span> spans;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    spans.emplace_back(stmt->column_int64(0), stmt->column_int64(1));
  }
  return spans;
}

db::SqlResult<std::vector<FittedSentence>> transcript_segments(db::Connection& db,
                                                               std::int64_t file_id,
                                                               std::int64_t duration_ms) {
  auto rows = sentence_rows(db, file_id);
  if (!rows) return std::unexpected(rows.error());
  // A failed span read only means the sentences keep their own times.
  const std::vector<Span> spans = speech_activity_spans(db, file_id).value_or(std::vector<Span>{});
  std::vector<SentenceTimes> times;
  times.reserve(rows->size());
  for (const SentenceRow& r : *rows) times.push_back(r.times);
  const std::vector<Span> fitted = fit_sentence_times(times, spans, duration_ms);
  std::vector<FittedSentence> out;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    if (fitted[i].first >= fitted[i].second) continue;
    out.push_back({fitted[i].first, fitted[i].second,
                   std::string(dil_kaydi::unicode::trim_white((*rows)[i].text))});
  }
  // Fitting can reorder starts: a sentence at 1,000 may move to 2,000 while the next one, at 1,500
  // with no matching speech, stays.
  std::stable_sort(out.begin(), out.end(), [](const FittedSentence& a, const FittedSentence& b) {
    return a.start_ms < b.start_ms;
  });
  return out;
}

std::string subtitle_timestamp(std::int64_t ms, TimestampForm form) {
  ms = std::max<std::int64_t>(0, ms);
  char text[48];
  // 3,723,004 ms gives 01:02:03,004 in the comma form. Hours are not wrapped and may take more
  // than two digits.
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%03lld",
                static_cast<long long>(ms / 3'600'000), static_cast<long long>(ms / 60'000 % 60),
                static_cast<long long>(ms / 1000 % 60), form == TimestampForm::Comma ? ',' : '.',
                static_cast<long long>(ms % 1000));
  return text;
}

db::SqlResult<MomentTexts> moment_texts(db::Connection& db, std::int64_t file_id,
                                        std::string_view kind) {
  auto stmt = db.prepare(
      "SELECT start_ms, COALESCE(text, '') FROM moments\n"
      "WHERE file_id = ?1 AND kind = ?2\n"
      "ORDER BY start_ms");
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind_all(file_id, kind));
  // Tells a clip with no rows of this kind from one whose rows are all blank; a NULL text counts
  // as blank.
  bool any = false;
  std::vector<std::pair<std::int64_t, std::string>> texts;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    any = true;
    std::string text = stmt->column_text(1);
    // Trimming serves the test only; the text is returned untrimmed.
    if (!dil_kaydi::unicode::trim_white(text).empty())
      texts.emplace_back(stmt->column_int64(0), std::move(text));
  }
  if (!any) return NoMoments{};
  if (texts.empty()) return OnlyBlank{};
  return texts;
}

}  // namespace corvak::transcribe
