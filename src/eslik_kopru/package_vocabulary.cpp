/*
 * Reads two word lists out of the catalogue: the names of tags and collections, and a ranked index
 * of the words in transcripts, screen texts, titles and notes. The index is built in one pass over
 * rows ordered by file: each token is folded to a key, and one tally per key gathers files,
 * occurrences and spellings. The keys are then ranked, and one spelling is chosen for each until
 * the limit is reached. The first SQL error ends either read and is returned in place of a partial
 * list.
 */
#include "eslik_kopru/package_vocabulary.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "db/settings.h"
#include "dil_kaydi/normalize.h"
#include "dil_kaydi/speech_languages.h"
#include "dil_kaydi/unicode.h"
#include "dil_kaydi/word_lists.h"
#include "runtime/unicode_case.h"
#include "scan/filler_words.h"
#include "search/norm.h"

namespace corvak::eslik_kopru {
namespace {

// Tally for one folded key. last_file means nothing until counted is true, so a first file is
// counted even if its id is 0.
struct KeyCount {
  std::int64_t files = 0;
  std::int64_t occurrences = 0;
  std::int64_t last_file = 0;
  bool counted = false;
  std::map<std::string, std::int64_t> forms;  // byte order settles equal counts
};

bool has_ascii_digit(std::string_view s) {
  return std::ranges::any_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool has_turkish_letter(std::string_view s) {
  for (std::string_view letter : {"ç", "ğ", "ı", "ş", "ö", "ü", "Ç", "Ğ", "Ş", "Ö", "Ü", "İ"})
    if (s.find(letter) != std::string_view::npos) return true;
  return false;
}

// The search resumes after the inserted text, so a replacement is never replaced again. `from`
// must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// A spelling already in lower case beats any other whatever the counts; within the same class the
// higher count wins. {"Ankara": 9, "ankara": 2} gives "ankara". The caller adds a form with each
// key, so best is never null.
IndexWord shown_form(const KeyCount& count) {
  const std::string* best = nullptr;
  bool best_lower = false;
  std::int64_t best_count = 0;
  for (const auto& [form, n] : count.forms) {
    const bool lower = lowercase_unicode(form) == form;
    if (!best || (lower && !best_lower) || (lower == best_lower && n > best_count)) {
      best = &form;
      best_lower = lower;
      best_count = n;
    }
  }
  if (best_lower) return {*best, ""};
  if (has_turkish_letter(*best)) {
    std::string text = *best;
    replace_all(text, "İ", "i");
    replace_all(text, "I", "ı");
    return {lowercase_unicode(text), "tr"};
  }
  return {lowercase_unicode(*best), ""};
}

}  // namespace

db::SqlResult<std::vector<std::string>> tag_and_collection_names(db::Connection& db) {
  auto stmt = db.prepare(
      "SELECT name FROM tags UNION SELECT name FROM collections ORDER BY 1 COLLATE NOCASE");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<std::string> names;
  // The limit counts names kept, so a skipped one-letter name does not use up a place.
  while (names.size() < kVocabularyNames) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    const std::string text = stmt->column_text(0);
    const auto name = dil_kaydi::unicode::trim_white(text);
    if (dil_kaydi::unicode::scalar_count(name) >= 2) names.emplace_back(name);
  }
  return names;
}

db::SqlResult<std::vector<IndexWord>> package_text_index(db::Connection& db) {
  // The order by kimlik brings all rows of a file together, which lets a single last_file per key
  // do the work of a set of files.
  auto stmt = db.prepare(
      "SELECT kimlik, metin FROM ( SELECT m.file_id AS kimlik, m.text AS metin FROM moments m JOIN "
      "files f ON f.id = "
      "m.file_id WHERE f.deleted_at IS NULL AND m.kind IN ('transcript', 'ocr') AND m.text IS NOT "
      "NULL UNION ALL "
      "SELECT f.id, COALESCE(f.title, '') || ' ' || COALESCE(f.note, '') FROM files f WHERE "
      "f.deleted_at IS NULL AND "
      "(f.title IS NOT NULL OR f.note IS NOT NULL) UNION ALL SELECT c.file_id, COALESCE(c.title, "
      "'') || ' ' || "
      "COALESCE(c.note, '') FROM clips c JOIN files f ON f.id = c.file_id WHERE f.deleted_at IS "
      "NULL AND "
      "c.is_whole_file = 0 AND (c.title IS NOT NULL OR c.note IS NOT NULL) ) ORDER BY kimlik");
  if (!stmt) return std::unexpected(stmt.error());
  const LanguageSet languages = speech_language_setting(db::ConnectionSettingReader(db));
  std::unordered_map<std::string, KeyCount> keys;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    const std::int64_t file = stmt->column_int64(0);
    for (const auto& token : search::tokenize_query(stmt->column_text(1))) {
      std::string key = fold_case_turkish(token.text);
      if (dil_kaydi::unicode::scalar_count(key) < 3 || has_ascii_digit(key) ||
          is_language_filler_word(languages, key) || scan::is_filler_word(key))
        continue;
      KeyCount& count = keys[std::move(key)];
      // A word found 4 times in file 7 and once in file 9 ends with files 2 and occurrences 5.
      if (!count.counted || count.last_file != file) ++count.files;
      count.counted = true;
      count.last_file = file;
      ++count.occurrences;
      ++count.forms[token.text];
    }
  }
  // These pointers stay valid because keys is not changed from here on.
  std::vector<std::pair<const std::string*, const KeyCount*>> order;
  order.reserve(keys.size());
  for (const auto& [key, count] : keys) order.emplace_back(&key, &count);
  std::ranges::sort(order, [](const auto& a, const auto& b) {
    if (a.second->files != b.second->files) return a.second->files > b.second->files;
    if (a.second->occurrences != b.second->occurrences)
      return a.second->occurrences > b.second->occurrences;
    // Keys are unique, so this makes the order total; the hash map's own order would otherwise
    // decide which tied words pass the limit.
    return *a.first < *b.first;
  });
  std::vector<IndexWord> words;
  std::unordered_set<std::string> produced;
  for (const auto& [key, count] : order) {
    if (words.size() == kTextIndexWords) break;
    IndexWord word = shown_form(*count);
    // When two keys lead to the same shown word, the higher-ranked one keeps the place.
    if (word.word.empty() || !produced.insert(word.word).second) continue;
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace corvak::eslik_kopru
