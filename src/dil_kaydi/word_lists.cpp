/*
 * Answers what a folded word means in a set of languages: a month, a relative day or a filler. The
 * lookups walk the registry through for_each_chosen, so where languages disagree, registry order
 * or an explicit veto decides. month_of_word and relative_date_word first try fixed languages and
 * then the caller's set, using indices resolved once in Indices. FillerWords runs the other way,
 * listing words and passing each through is_language_filler_word.
 */
#include "dil_kaydi/word_lists.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "dil_kaydi/normalize.h"
#include "dil_kaydi/unicode.h"

namespace corvak {
inline namespace dil_kaydi {
namespace {

bool lists(const std::vector<std::string>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The code must be one that parse_language_code accepts, since value() throws otherwise.
std::size_t index_of(std::string_view code) { return parse_language_code(code).value(); }

LanguageSet set_of(std::initializer_list<std::string_view> codes) {
  LanguageSet set;
  for (std::string_view code : codes) set.insert(index_of(code));
  return set;
}

struct Indices {
  std::size_t tr = index_of("tr");
  std::size_t en = index_of("en");
  std::size_t es = index_of("es");
  std::size_t pt = index_of("pt");
  LanguageSet turkish_english = set_of({"tr", "en"});
  LanguageSet always_dated = set_of({"tr", "en", "es", "pt"});
};

// Built on the first call rather than at program start, then shared by later lookups.
const Indices& indices() {
  static const Indices fixed;
  return fixed;
}

// English short month names are not in the registry: the Turkish user who
// types "jan" means January unless Spanish or Portuguese claim the word.
constexpr std::array<std::string_view, 12> kEnglishAbbreviations = {
    "jan", "feb", "mar", "apr", "", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};

// Visits in ascending registry order; `visit` returns false to end the walk.
template <typename Visit>
void for_each_chosen(LanguageSet languages, Visit visit) {
  const auto& registry = language_registry();
  for (std::size_t i = 0; i < registry.size(); ++i) {
    if (languages.contains(i) && !visit(i, registry[i])) return;
  }
}

}  // namespace

std::string normalized_words(std::string_view text) {
  const std::string folded = fold_case_turkish(dil_kaydi::unicode::trim_white(text));
  std::string out;
  out.reserve(folded.size());
  bool in_white = false;
  for (std::size_t at = 0; at < folded.size();) {
    const std::size_t start = at;
    if (dil_kaydi::unicode::is_white(dil_kaydi::unicode::next_scalar(folded, at))) {
      in_white = true;
      continue;
    }
    // The blank is written only when another word follows, so a run of white space gives one and a
    // trailing run none. A leading run would give one too, hence the trim before the loop.
    if (in_white) out.push_back(' ');
    in_white = false;
    out.append(folded, start, at - start);
  }
  return out;
}

// The first language in registry order with a match wins. Within a language full names go before
// abbreviations, but an earlier language's abbreviation beats a later one's full name.
std::optional<int> month_in_languages(LanguageSet languages, std::string_view word) {
  std::optional<int> month;
  for_each_chosen(languages, [&](std::size_t, const LanguageEntry& entry) {
    for (std::size_t k = 0; !month && k < entry.aylar.size() && k < 12; ++k) {
      if (entry.aylar[k] == word) month = static_cast<int>(k) + 1;
    }
    for (std::size_t k = 0; !month && k < entry.ay_kisaltma.size() && k < 12; ++k) {
      if (lists(entry.ay_kisaltma[k], word)) month = static_cast<int>(k) + 1;
    }
    return !month;
  });
  return month;
}

std::optional<int> month_of_word(std::string_view word, LanguageSet languages) {
  const Indices& fixed = indices();
  if (auto month = month_in_languages(fixed.turkish_english, word)) return month;
  // With only Turkish chosen "jan" gives 1 here; with Turkish and Spanish it is left to the
  // registry lists below. Adding English turns the abbreviations on again.
  const bool english_abbreviations =
      languages.contains(fixed.en) ||
      (languages.contains(fixed.tr) && !languages.contains(fixed.pt) &&
       !languages.contains(fixed.es));
  if (english_abbreviations && (word.size() == 3 || word.size() == 4)) {
    if (word == "sept") return 9;
    for (std::size_t k = 0; k < kEnglishAbbreviations.size(); ++k) {
      // The empty fifth entry holds its place, so "jun" at index 5 still gives 6.
      if (!kEnglishAbbreviations[k].empty() && word == kEnglishAbbreviations[k]) {
        return static_cast<int>(k) + 1;
      }
    }
  } else if (languages.contains(fixed.es) && word == "setiembre") {
    // At nine bytes the word fails the length test above, so it gets here even when English
    // abbreviations are on.
    return 9;
  }
  return month_in_languages(languages, word);
}

// The index of the list holding the word is the day itself. A language's own tarih_disi does not
// veto its own day words; only that of another language in the set does.
std::optional<int> relative_day_in_languages(LanguageSet languages, std::string_view word) {
  std::optional<int> day;
  for_each_chosen(languages, [&](std::size_t, const LanguageEntry& entry) {
    for (std::size_t group = 0; group < entry.goreli.size(); ++group) {
      if (!lists(entry.goreli[group], word)) continue;
      bool never_a_date = false;
      for_each_chosen(languages, [&](std::size_t, const LanguageEntry& other) {
        if (other.kod != entry.kod && lists(other.tarih_disi, word)) never_a_date = true;
        return !never_a_date;
      });
      if (!never_a_date) day = static_cast<int>(group);
      // Stops at the first language listing the word, even after a veto, so a later language
      // cannot bring the day back.
      return false;
    }
    return true;
  });
  return day;
}

std::optional<int> relative_date_word(std::string_view word, LanguageSet languages) {
  // Here only the four fixed languages can veto each other; other chosen languages have no say. A
  // word vetoed here can still give a day below if the vetoing language is not chosen.
  if (auto day = relative_day_in_languages(indices().always_dated, word)) return day;
  return relative_day_in_languages(languages, word);
}

bool is_language_filler_word(LanguageSet languages, std::string_view word) {
  bool filler = false;
  bool protected_word = false;
  for_each_chosen(languages, [&](std::size_t, const LanguageEntry& entry) {
    if (lists(entry.korunan, word))
      protected_word = true;
    else if (lists(entry.dolgu, word))
      filler = true;
    // Finding a filler does not end the walk, because a later language may still protect the word.
    return !protected_word;
  });
  return filler && !protected_word;
}

std::optional<std::string_view> FillerWords::next_filler_word() {
  const auto& registry = language_registry();
  for (; language_ < registry.size(); ++language_, word_ = 0) {
    if (!languages_.contains(language_)) continue;
    const auto& words = registry[language_].dolgu;
    while (word_ < words.size()) {
      // word_ moves on before the return, so the next call resumes after this word. The returned
      // view points into the registry's string.
      const std::string& word = words[word_++];
      if (is_language_filler_word(languages_, word)) return word;
    }
  }
  return std::nullopt;
}

}  // namespace dil_kaydi
}  // namespace corvak
