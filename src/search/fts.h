#pragma once
// The one place that writes statements over the full-text index `search_fts`,
// and the place where a search's query plan becomes its FTS5 expressions.
// Other callers (filter keys, folder names) hand in an expression they built
// and take the statement from here.
//
// Words enter the expressions bare: every word comes out of tokenize_query,
// which keeps only letters, digits, combining marks and unspaced-script
// characters, and the plan holds folded (lowercase) text, so neither quotes
// nor upper-case operators can appear.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dil_kaydi/language_table.h"
#include "search/query_plan.h"

namespace corvak::search {

using FtsColumns = std::vector<std::string_view>;

// The MATCH expressions of one plan, in the order the full-text channel reads
// their hits.
struct FtsExpressions {
  std::string words;                  // every required word, or its stem, as a prefix
  std::optional<std::string> phrase;  // several words: the phrase variants
  std::optional<std::string> near;    // several words of spaced scripts: within 3 words
  std::optional<std::string> terms;   // the term groups; none when no term has a word
  std::optional<std::string> broad;   // two or more required words: any one of them
  bool operator==(const FtsExpressions&) const = default;
};
// Nothing for a plan without words.
std::optional<FtsExpressions> fts_expressions(const QueryPlan& plan, const FtsColumns& columns);

// Any one of `words` (a word or its Turkish stem, as a prefix).
std::string any_word_expression(const std::vector<std::string>& words, const FtsColumns& columns,
                                LanguageSet languages);
// (col:word* OR … OR col:stem* …): the word and its Turkish stem on every column.
std::string word_match_group(LanguageSet languages, const FtsColumns& columns,
                             std::string_view word);
// One parenthesised group of term clauses per term that has a word.
std::vector<std::string> expand_term_variants(const std::vector<std::string>& terms,
                                              const FtsColumns& columns, LanguageSet languages);
// Any one of `words` as a phrase (a prefix from two characters on) in the
// texts other than speech: (core:"w"* OR ocr:"w"*) OR …
std::string any_word_outside_speech_expression(const std::vector<std::string>& words);
// Every one of `words`, as itself and whole, on one of the columns:
// ("w" on any column) AND … ; empty when there is no word.
std::string whole_words_expression(const std::vector<std::string>& words,
                                   const FtsColumns& columns);

// The live files whose index row matches ?1, best bm25 first, at most ?2.
std::string_view fts_ranked_live_files_sql();
// The files (live or not) whose row matches ?1, in no particular order.
std::string_view fts_matching_files_sql();
// The files among `id_list` (ids joined by commas) whose row matches ?1.
std::string fts_files_among_sql(std::string_view id_list);
// A condition on `f.id`: the file's row matches `expression`, written into the
// text. Only for fixed expressions the program builds itself, never for words
// someone typed (those are bound).
std::string fts_file_condition(std::string_view expression);
// How many live files have a row matching ?1.
std::string_view fts_live_file_count_sql();

}  // namespace corvak::search
