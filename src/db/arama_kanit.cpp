/*
 * Finds which stored texts of the given clips explain why a search hit them. `gather_evidence`
 * runs one UNION ALL statement over names, notes, tags, cameras, dates and timed texts, then tests
 * the rows in C++, since the word matching depends on the query's languages. Rows that pass
 * `row_taken` are capped per file and source, and their text goes through `evidence_snippet`,
 * which cuts long texts around the first hit.
 */
#include "db/arama_kanit.h"

#include <algorithm>
#include <map>

#include "db/search_rows.h"
#include "dil_kaydi/normalize.h"
#include "dil_kaydi/unicode.h"
#include "runtime/fill.h"
#include "search/filter_keys.h"
#include "search/query_word_matcher.h"

namespace corvak::db {
namespace {

// Counted per pair of file and source, so a clip with many matching speech rows still has room for
// its tags and notes.
constexpr std::size_t kItemsPerSource = 4;
// These lengths count characters, not bytes. A window of 178 plus an ellipsis at both ends comes
// to 180, so a cut text is no longer than the longest one shown whole.
constexpr std::size_t kWholeText = 180;
constexpr std::size_t kWindow = 178;
constexpr std::size_t kLeadIn = 60;

// `ids` is the row source of the clip ids every part is limited to.
std::string evidence_sql(const std::string& ids, bool speech, bool ocr) {
  // The parts share one column layout, read by position later: file id, source label, start in
  // milliseconds or NULL, text. The labels are also what `row_taken` compares. The date part fills
  // its own placeholder first and has "({})" appended afterwards, which leaves that one for the
  // ids.
  std::vector<std::string> parts = {
      "SELECT f.id, 'filename', NULL, f.file_name FROM files f WHERE f.id IN ({})",
      "SELECT f.id, 'title', NULL, f.title FROM files f WHERE f.id IN ({}) AND f.title IS NOT NULL",
      "SELECT f.id, 'note', NULL, f.note FROM files f WHERE f.id IN ({}) AND f.note IS NOT NULL",
      "SELECT ft.file_id, 'tag', NULL, t.name FROM file_tags ft JOIN tags t ON t.id = ft.tag_id "
      "WHERE ft.file_id IN ({})",
      "SELECT ci.file_id, 'folder', NULL, c.name FROM collection_items ci JOIN collections c ON "
      "c.id = ci.collection_id WHERE ci.file_id IN ({})",
      "SELECT f.id, 'camera', NULL, c.display_name FROM files f JOIN cameras c ON c.raw_key = "
      "f.camera_raw WHERE f.id IN ({})",
      fill_in("SELECT f.id, 'date', NULL, strftime('%Y-%m-%d', {}) FROM files f WHERE f.id IN ",
              search::kCaptureDayArguments) +
          "({})",
      "SELECT cl.file_id, 'scene', cl.start_ms, COALESCE(cl.title, '') || ' ' || "
      "COALESCE(cl.note, '') FROM clips cl WHERE cl.file_id IN ({}) AND cl.is_whole_file = 0 AND "
      "(cl.title IS NOT NULL OR cl.note IS NOT NULL)",
      "SELECT m.file_id, 'plugin', m.start_ms, m.text FROM moments m WHERE m.file_id IN ({}) AND "
      "m.kind LIKE 'plugin:%' AND m.text IS NOT NULL"};
  if (speech) {
    parts.push_back(
        "SELECT m.file_id, 'speech', m.start_ms, m.text FROM moments m WHERE m.file_id IN ({}) "
        "AND m.kind = 'transcript' AND m.text IS NOT NULL");
  }
  if (ocr) {
    parts.push_back(
        "SELECT m.file_id, 'ocr', m.start_ms, m.text FROM moments m WHERE m.file_id IN ({}) AND "
        "m.kind = 'ocr' AND m.text IS NOT NULL");
  }
  std::string sql;
  for (const std::string& part : parts) {
    if (!sql.empty()) sql += " UNION ALL ";
    sql += fill_in(part, ids);
  }
  // File first, then start time. SQLite sorts NULL lowest, so a file's untimed texts come before
  // its timed ones, and the cap keeps the earliest moments.
  return sql + " ORDER BY 1, 3";
}

bool has_date_condition(const search::SearchQuery& q) {
  return q.day || q.month || q.year || q.relative_day;
}

// The condition text that tests a row of this source, when the query names one.
const std::optional<std::string>* named_condition(const search::SearchQuery& q,
                                                  std::string_view source) {
  if (source == "folder") return &q.folder;
  if (source == "camera") return &q.camera;
  if (source == "tag") return &q.tag;
  return nullptr;
}

// A date row counts as soon as the query has a date condition, without comparing its text. For the
// others, failing the named condition does not reject the row: the free text gets its turn as
// well.
bool row_taken(const search::SearchQuery& q, std::string_view source, std::string_view text) {
  if (source == "date" && has_date_condition(q)) return true;
  if (const auto* condition = named_condition(q, source); condition && condition->has_value()) {
    if (search::text_has_query_words(text, **condition, q.languages)) return true;
  }
  return search::text_has_query_words(text, q.free_text, q.languages);
}

}  // namespace

// Works on decoded characters and maps back to bytes through `offsets`, so a cut cannot split a
// UTF-8 sequence.
std::string evidence_snippet(std::string_view text, std::string_view free_text,
                             LanguageSet languages) {
  // Byte offset of every character, and one past the end.
  std::vector<std::size_t> offsets;
  std::vector<char32_t> chars;
  for (std::size_t at = 0; at < text.size();) {
    offsets.push_back(at);
    chars.push_back(dil_unicode::next_scalar(text, at));
  }
  const std::size_t n = chars.size();
  offsets.push_back(text.size());
  if (n <= kWholeText) return std::string(text);

  const std::vector<std::string> words = search::words_of_text(free_text);
  // Stays 0 when no word matches, for instance when a row was taken for its folder condition
  // alone; the snippet then begins at the start of the text.
  std::size_t k = 0;
  for (std::size_t start = 0; start < n;) {
    if (!is_word_character(chars[start])) {
      ++start;
      continue;
    }
    std::size_t end = start;
    while (end < n && is_word_character(chars[end])) ++end;
    // The matcher is built from the word in the text, and the query's words are tried against it.
    // The scan stops at the first hit, so later words cost nothing.
    const search::TextMatcher matcher = search::text_matcher_new(
        text.substr(offsets[start], offsets[end] - offsets[start]), languages);
    if (std::ranges::any_of(words, [&](const std::string& w) {
          return search::matcher_hits_word(matcher, w, languages);
        })) {
      k = start;
      break;
    }
    start = end;
  }

  // The test keeps the unsigned subtraction from wrapping when the hit lies within the first 60
  // characters.
  const std::size_t s0 = k < kLeadIn ? 0 : k - kLeadIn;
  const std::size_t e0 = s0 + kWindow;
  // Near the end the window slides back to keep its full width. With 300 characters and a hit at
  // 250, s0 is 190 and e0 is 368, so the window becomes 122 to 300.
  std::size_t s = e0 < n ? s0 : n - kWindow;
  std::size_t e = std::min(n, e0);
  if (s > 0) {
    // Moves the start past the first space, so the snippet opens on a whole word. Searching only
    // up to the hit keeps the hit itself inside; without a space there, the cut stays mid-word.
    for (std::size_t i = s; i < std::max(s, k); ++i) {
      if (chars[i] == U' ') {
        s = i + 1;
        break;
      }
    }
  }
  if (e0 < n) {
    // The end moves back to the last space, but not before the hit. The loop tests `i` before
    // lowering it, so it also ends properly at a floor of 0.
    const std::size_t floor = std::max(s, k);
    for (std::size_t i = e; i-- > floor;) {
      if (chars[i] == U' ') {
        e = i;
        break;
      }
    }
  }
  std::string snippet = s > 0 ? "…" : "";
  if (e > s) snippet.append(text.substr(offsets[s], offsets[e] - offsets[s]));
  if (e < n) snippet += "…";
  return snippet;
}

SqlResult<std::vector<EvidenceItem>> gather_evidence(Connection& db,
                                                     std::span<const std::int64_t> ids,
                                                     const search::SearchQuery& query,
                                                     bool speech_searchable,
                                                     bool screen_text_searchable) {
  std::vector<EvidenceItem> items;
  if (ids.empty()) return items;
  // The ids go in once as one bound JSON array: written out as a list in
  // every part of the union, they cost more to compile than to run.
  auto stmt = db.prepare(
      evidence_sql("SELECT value FROM json_each(?1)", speech_searchable, screen_text_searchable));
  if (!stmt) return std::unexpected(std::move(stmt).error());
  if (auto bound = stmt->bind(1, "[" + id_list(ids) + "]"); !bound)
    return std::unexpected(std::move(bound).error());
  std::map<std::pair<std::int64_t, std::string>, std::size_t> taken;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return items;
    const std::string source = stmt->column_text(1);
    const std::string text = stmt->column_text(3);
    if (!row_taken(query, source, text)) continue;
    const std::int64_t file_id = stmt->column_int64(0);
    // A new key starts at zero. Counting comes after `row_taken`, so rows that do not match use up
    // none of the four places.
    std::size_t& count = taken[{file_id, source}];
    if (count == kItemsPerSource) continue;
    ++count;
    items.push_back({file_id, source, stmt->column_optional_int64(2),
                     evidence_snippet(text, query.free_text, query.languages)});
  }
}

}  // namespace corvak::db
