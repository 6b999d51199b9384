#pragma once
// The one normalisation every text goes through before the full-text index,
// and its building blocks, which the search uses on query terms so that query
// and index agree: case and accent folding with the four Turkish i forms as
// one letter, one-character tokens for unspaced scripts, and, when Turkish is
// in play, the colloquial and standard spellings of Turkish words.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dil_kaydi/language_table.h"

namespace corvak {
inline namespace dil_kaydi {

struct IndexTexts {
  std::string core;
  std::string speech;
  std::string ocr;
  bool operator==(const IndexTexts&) const = default;
};

// One file's three index texts. Speech uses the language its transcript tag
// names (alone) when the registry knows it, else `languages` like the others.
IndexTexts index_texts_for_file(std::string_view core, std::string_view speech,
                                std::string_view ocr,
                                std::optional<std::string_view> transcript_model,
                                LanguageSet languages);

// Folded, spaced, and with the Turkish variants appended when tr is a member.
std::string normalize_index_text(std::string_view text, LanguageSet languages);

// Lowercase, accent-free and Turkish i-insensitive; decomposed and composed
// forms fold alike.
std::string fold_case_turkish(std::string_view text);

// The ASCII letters that stand for one lowercase Latin letter (ß -> ss, ł -> l).
std::optional<std::string_view> fold_ligatures(char32_t c);

// Every ideograph, kana and Thai, Lao, Myanmar or Khmer letter set apart by
// blanks; Hangul and texts without such characters are left as they are.
std::string space_unspaced_scripts(std::string_view text);

// Maximal runs of letters, digits and combining marks, in order (views into
// `text`).
std::vector<std::string_view> index_words(std::string_view text);

// The Turkish variants the (folded) words call for, each once and none equal
// to an input word.
std::vector<std::string> expand_turkish_words(std::span<const std::string_view> words);

// Standard <-> colloquial verb endings: geliyorum <-> geliyom, yapacagim <-> yapcam.
std::vector<std::string> turkish_verb_variants(std::string_view word);

bool is_combining_mark(char32_t c);

// Whether tr is in the set.
bool turkish_active(LanguageSet languages);
// Turkish dotted and dotless i rules when the set is Turkish alone or the text
// shows Turkish letters; Unicode's default lowercase otherwise.
std::string lowercase_for_language(std::string_view text, LanguageSet languages);

// Ideographs, kana, and Thai, Lao, Myanmar and Khmer letters (not their
// vowel signs): scripts written without spaces between words.
bool is_unspaced_script_char(char32_t c);
// Letters, digits and combining marks: what index and query words are made of.
bool is_word_character(char32_t c);

// The text decomposed, without its nonspacing and enclosing marks, and
// composed again: café -> cafe, while Hangul syllables stay whole.
std::string strip_diacritics(std::string_view text);

// Written and spoken forms of one Turkish word, folded (empty slots unused).
using TurkishWordGroup = std::array<std::string_view, 3>;
std::span<const TurkishWordGroup> turkish_word_groups();

// A written two-word form and the one-word forms it is said as, folded.
struct TurkishContraction {
  std::string_view first;
  std::string_view second;
  std::array<std::string_view, 2> joined;  // an empty second slot is unused
};
std::span<const TurkishContraction> turkish_contractions();

}  // namespace dil_kaydi
}  // namespace corvak
