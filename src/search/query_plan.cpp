/*
 * Turns a search's free text into one plan, each step feeding the next: the trimmed text gives the
 * words, both give the required words, and those give the stems and, when the request brings none,
 * the terms. A text without words returns early with the later lists empty, even when the request
 * did bring terms.
 */
#include "search/query_plan.h"

#include "dil_kaydi/unicode.h"
#include "dil_kaydi/word_lists.h"
#include "search/govde.h"
#include "search/norm.h"

namespace corvak::search {
namespace {

bool is_hiragana(std::int32_t c) { return c >= 0x3041 && c <= 0x309F; }

std::vector<std::string> required_of(std::string_view text, LanguageSet languages,
                                     const std::vector<std::string>& words) {
  std::vector<std::string> kept;
  for (const QueryToken& token : tokenize_query(text)) {
    // A filler word stays when a linked neighbour begins with hiragana; a missing link is -1,
    // which lies outside that range.
    if (is_hiragana(token.prev_char) || is_hiragana(token.next_char) ||
        !is_language_filler_word(languages, token.text)) {
      kept.push_back(token.text);
    }
  }
  return kept.empty() ? words : kept;
}

}  // namespace

QueryPlan plan_query(std::string_view free_text, const std::vector<std::string>& terms,
                     LanguageSet languages) {
  QueryPlan plan;
  plan.languages = languages;
  plan.text = std::string(dil_kaydi::unicode::trim_white(free_text));
  plan.words = query_words(plan.text);
  if (plan.words.empty()) return plan;
  plan.required = required_of(plan.text, languages, plan.words);
  for (const std::string& word : plan.required)
    plan.stems.push_back(strip_turkish_suffix(word, languages));
  if (plan.words.size() >= 2) plan.spoken = spoken_form_variants(plan.words, languages);
  plan.terms = terms.empty() ? plan.required : terms;
  return plan;
}

}  // namespace corvak::search
