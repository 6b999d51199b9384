#include "search/query_word_matcher.h"

#include "dil_kaydi/normalize.h"
#include "dil_kaydi/unicode.h"
#include "search/govde.h"
#include "search/norm.h"

namespace corvak::search {
namespace {

bool begins_with_unspaced(std::string_view text) {
  return !text.empty() && is_unspaced_script_char(first_character(text));
}

bool form_matches(std::string_view form, std::string_view term) {
  if (dil_unicode::scalar_count(form) < 2) return form == term;
  return term.starts_with(form);
}

}  // namespace

std::vector<std::string> matcher_terms(std::string_view text, LanguageSet languages) {
  const std::string folded = strip_diacritics(fold_case_turkish(text));
  std::vector<std::string> terms;
  const std::vector<std::string_view> runs = index_words(folded);
  for (std::string_view run : runs) terms.emplace_back(run);
  if (turkish_active(languages)) {
    for (std::string& variant : expand_turkish_words(runs)) terms.push_back(std::move(variant));
  }
  return terms;
}

TextMatcher text_matcher_new(std::string_view text, LanguageSet languages) {
  TextMatcher matcher{matcher_terms(text, languages), {}};
  const std::string folded = fold_case_turkish(text);
  for (std::size_t at = 0; at < folded.size();) {
    const std::size_t start = at;
    if (!dil_unicode::is_white(dil_unicode::next_scalar(folded, at))) {
      matcher.compact.append(folded, start, at - start);
    }
  }
  return matcher;
}

std::vector<std::string> words_of_text(std::string_view text) {
  std::vector<std::string> words;
  std::string pending;
  for (QueryToken& token : tokenize_query(fold_case_turkish(text))) {
    const bool unspaced = begins_with_unspaced(token.text);
    if (unspaced && token.prev_char != -1) {
      pending += token.text;
      continue;
    }
    if (!pending.empty()) words.push_back(std::move(pending));
    pending.clear();
    if (unspaced) {
      pending = std::move(token.text);
    } else {
      words.push_back(std::move(token.text));
    }
  }
  if (!pending.empty()) words.push_back(std::move(pending));
  return words;
}

bool matcher_hits_word(const TextMatcher& matcher, std::string_view word, LanguageSet languages) {
  if (begins_with_unspaced(word) && split_characters(word).size() > 1) {
    return matcher.compact.find(word) != std::string::npos;
  }
  return word_begins_term(matcher.terms, word, languages);
}

bool word_begins_term(const std::vector<std::string>& terms, std::string_view word,
                      LanguageSet languages) {
  const std::string folded = fold_case_turkish(word);
  if (folded.empty()) return false;
  const std::string stem = strip_turkish_suffix(folded, languages);
  for (const std::string& term : terms) {
    if (form_matches(folded, term) || form_matches(stem, term)) return true;
  }
  return false;
}

bool text_has_query_words(std::string_view text, std::string_view query, LanguageSet languages) {
  if (dil_unicode::trim_white(query).empty()) return false;
  const TextMatcher matcher = text_matcher_new(text, languages);
  for (const std::string& word : words_of_text(query)) {
    if (matcher_hits_word(matcher, word, languages)) return true;
  }
  return false;
}

}  // namespace corvak::search
