#pragma once
// Lookups over the registry's word lists: month names, relative days and
// filler words in the chosen languages. Words given to them must already be
// folded with fold_case_turkish; they compare bytes and fold nothing.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "dil_kaydi/language_table.h"

namespace corvak {
inline namespace dil_kaydi {

// Trimmed, folded, and every inner run of Unicode white space one blank.
std::string normalized_words(std::string_view text);

// 1-12. Turkish and English month names always count; English abbreviations
// when English is chosen, or Turkish without Portuguese or Spanish.
std::optional<int> month_of_word(std::string_view word, LanguageSet languages);
std::optional<int> month_in_languages(LanguageSet languages, std::string_view word);

// 0 today, 1 yesterday, 2 the day before. Turkish, English, Spanish and
// Portuguese day words always count.
std::optional<int> relative_date_word(std::string_view word, LanguageSet languages);
// None as soon as another chosen language says the word is never a date.
std::optional<int> relative_day_in_languages(LanguageSet languages, std::string_view word);

// A word that any chosen language protects is never a filler.
bool is_language_filler_word(LanguageSet languages, std::string_view word);

// The filler words of the chosen languages, language by language in registry
// order; a word two languages list comes twice.
class FillerWords {
 public:
  explicit FillerWords(LanguageSet languages) : languages_(languages) {}
  std::optional<std::string_view> next_filler_word();

 private:
  LanguageSet languages_;
  std::size_t language_ = 0;
  std::size_t word_ = 0;
};

}  // namespace dil_kaydi
}  // namespace corvak
