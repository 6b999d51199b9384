#pragma once
// Does a stored text (a file name, a title, a transcript line, screen text)
// hold any word of a query? Built once per stored text and asked about each
// query word. Both sides are folded; a query word (or its Turkish stem)
// matches the beginning of a word of the text, and words of scripts written
// without spaces are looked up inside the text with its white space removed.
#include <string>
#include <string_view>
#include <vector>

#include "dil_kaydi/language_table.h"

namespace corvak::search {

struct TextMatcher {
  std::vector<std::string> terms;  // folded word runs, then their Turkish variants
  std::string compact;             // the folded text without white space
};

TextMatcher text_matcher_new(std::string_view text, LanguageSet languages);
std::vector<std::string> matcher_terms(std::string_view text, LanguageSet languages);
// The query's words: tokens one by one, linked unspaced-script tokens as one word.
std::vector<std::string> words_of_text(std::string_view text);
bool matcher_hits_word(const TextMatcher& matcher, std::string_view word, LanguageSet languages);
bool word_begins_term(const std::vector<std::string>& terms, std::string_view word,
                      LanguageSet languages);
// A blank query matches nothing.
bool text_has_query_words(std::string_view text, std::string_view query, LanguageSet languages);

// A query's words folded, stemmed and sorted by how they are looked up, once,
// for asking many texts: found_in(text) answers as text_has_query_words(text,
// query, languages) does, and hits(matcher) as matcher_hits_word does for any
// word.
class QueryWords {
 public:
  QueryWords(std::string_view query, LanguageSet languages);
  bool found_in(std::string_view text) const;
  bool hits(const TextMatcher& matcher) const;

 private:
  struct Word {
    std::string text;    // as words_of_text gives it
    std::string folded;  // empty: the word begins no term
    std::string stem;
    bool in_compact = false;  // looked up in the text without white space
  };
  LanguageSet languages_;
  std::vector<Word> words_;
  bool any_compact_ = false, any_term_ = false;
};

}  // namespace corvak::search
