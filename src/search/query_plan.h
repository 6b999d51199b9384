#pragma once
// What one search's free text becomes, worked out once per search: its words,
// the words every hit must hold, their Turkish stems, the spoken and written
// phrase variants and the terms the term query is made of. The full-text
// channel turns it into its MATCH expressions and the grading reads the same
// required words, so the two never disagree on what the query asked for.
//
//   const QueryPlan plan = plan_query(query.free_text, query.terms, query.languages);
#include <string>
#include <string_view>
#include <vector>

#include "dil_kaydi/language_table.h"

namespace corvak::search {

struct QueryPlan {
  LanguageSet languages;
  std::string text;                // the free text without outer white space
  std::vector<std::string> words;  // its words, in the folded form the index holds
  // The words a hit must hold in some form: the filler words dropped, unless
  // nothing else is left or the word sits next to hiragana (Japanese
  // particles are words).
  std::vector<std::string> required;
  std::vector<std::string> stems;  // per required word: its Turkish stem, or the word itself
  // The words' spoken and written phrase variants; none for fewer than two words.
  std::vector<std::vector<std::string>> spoken;
  // The texts of the term query: the request's terms, or the required words
  // when it has none.
  std::vector<std::string> terms;
  bool operator==(const QueryPlan&) const = default;
};

QueryPlan plan_query(std::string_view free_text, const std::vector<std::string>& terms,
                     LanguageSet languages);

}  // namespace corvak::search
