// Word correction of the full-text query: when nothing matched, each word is
// replaced by the closest index term of its own script.
#include <unicode/uchar.h>

#include <algorithm>
#include <optional>

#include "dil_kaydi/normalize.h"
#include "dil_kaydi/unicode.h"
#include "search/arama.h"
#include "search/norm.h"

namespace corvak::search {
namespace {

constexpr bool in(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

// Ranges are tested in order, and what none of them claims falls to Other. There the start of the
// letter's 128-code-point block is kept beside the class, so U+05D0 yields 0x0580 and letters from
// separate blocks do not pass for one script.
WordScript script_of_letter(char32_t c) {
  if (c < 0x0250 || in(c, 0x1E00, 0x1EFF) || in(c, 0x2C60, 0x2C7F) || in(c, 0xA720, 0xA7FF) ||
      in(c, 0xFF21, 0xFF5A)) {
    return {ScriptClass::Latin};
  }
  if (in(c, 0x1100, 0x11FF) || in(c, 0x3130, 0x318F) || in(c, 0xAC00, 0xD7AF)) {
    return {ScriptClass::Hangul};
  }
  if (in(c, 0x3040, 0x30FF) || in(c, 0x3400, 0x4DBF) || in(c, 0x4E00, 0x9FFF) ||
      in(c, 0xF900, 0xFAFF) || in(c, 0xFF66, 0xFF9F) || in(c, 0x20000, 0x3FFFF) ||
      in(c, 0x0E00, 0x0FFF) || in(c, 0x1000, 0x109F) || in(c, 0x1780, 0x17FF)) {
    return {ScriptClass::Unspaced};
  }
  if (in(c, 0x0400, 0x052F) || in(c, 0x1C80, 0x1C8F)) return {ScriptClass::Cyrillic};
  if (in(c, 0x0370, 0x03FF) || in(c, 0x1F00, 0x1FFF)) return {ScriptClass::Greek};
  if (in(c, 0x0600, 0x06FF) || in(c, 0x0750, 0x077F) || in(c, 0x08A0, 0x08FF) ||
      in(c, 0xFB50, 0xFDFF) || in(c, 0xFE70, 0xFEFF)) {
    return {ScriptClass::Arabic};
  }
  return {ScriptClass::Other, c & ~char32_t{0x7F}};
}

// The term is a view into the caller's vocabulary, which must stay unchanged while the entries are
// in use.
struct VocabularyEntry {
  std::string_view term;
  std::optional<WordScript> script;
  std::size_t length = 0;
};

}  // namespace

// Digits, marks and punctuation are passed over, so "mp4" counts as Latin. Nothing comes back both
// for a word without letters and for one that mixes scripts.
std::optional<WordScript> word_script(std::string_view word) {
  std::optional<WordScript> found;
  for (std::size_t at = 0; at < word.size();) {
    const char32_t c = dil_kaydi::unicode::next_scalar(word, at);
    if (is_combining_mark(c) || !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) {
      continue;
    }
    const WordScript script = script_of_letter(c);
    if (found && *found != script) return std::nullopt;
    found = script;
  }
  return found;
}

// Counts insertions, deletions and substitutions over whole characters, not bytes, keeping two
// rows of the table instead of all of it. Swapped neighbours cost two edits: "video" and "vidoe"
// are 2 apart.
std::size_t word_edit_distance(std::string_view a, std::string_view b) {
  const std::vector<std::string_view> x = search::split_characters(a);
  const std::vector<std::string_view> y = search::split_characters(b);
  if (x.empty()) return y.size();
  if (y.empty()) return x.size();
  std::vector<std::size_t> previous(y.size() + 1), current(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t substitute = previous[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitute});
    }
    // The finished row becomes `previous`, which is why the result is read from there after the
    // last round.
    std::swap(previous, current);
  }
  return previous[y.size()];
}

std::vector<std::string> correct_query_words(const std::vector<std::string>& words,
                                             const std::vector<std::string>& vocabulary) {
  // Each term's script and length once, however many words there are.
  std::vector<VocabularyEntry> entries;
  entries.reserve(vocabulary.size());
  for (const std::string& term : vocabulary) {
    entries.push_back({term, word_script(term), search::character_count(term)});
  }
  std::vector<std::string> out;
  for (const std::string& word : words) {
    const std::optional<WordScript> script = word_script(word);
    const std::size_t length = search::character_count(word);
    // Words that cannot be corrected are still pushed, so the result has one entry per input word,
    // in the same order.
    if (!script || script->kind == ScriptClass::Unspaced || length < 3) {
      out.push_back(word);
      continue;
    }
    // One edit is allowed for words of 3 or 4 characters and for Hangul of any length, two for the
    // rest.
    const std::size_t tolerance = length < 5 || script->kind == ScriptClass::Hangul ? 1 : 2;
    std::optional<std::string_view> best;
    std::size_t best_distance = 0;
    for (const VocabularyEntry& entry : entries) {
      if (entry.script != script) continue;
      // The distance cannot be smaller than the difference in length, so this cheap test spares
      // the full table for terms that are bound to fail.
      const std::size_t gap = entry.length > length ? entry.length - length : length - entry.length;
      if (gap > tolerance) continue;
      const std::size_t distance = word_edit_distance(word, entry.term);
      // A later term has to be strictly closer to win, so among equals the earlier one in the
      // vocabulary stays.
      if (distance > tolerance || (best && distance >= best_distance)) continue;
      best = entry.term;
      best_distance = distance;
    }
    out.push_back(best ? std::string(*best) : word);
  }
  return out;
}

}  // namespace corvak::search
