/*
 * Decides whether a stored text holds a query word by folding both sides and choosing one of two
 * lookups. A word of several characters that begins in an unspaced script is searched anywhere in
 * the text without its white space; other words must begin one of the text's terms. The free
 * functions prepare and test one word at a time, while QueryWords prepares a query's words once
 * and runs the same tests over many texts.
 */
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

// A form of one character must equal the whole term, because as a prefix it would match far too
// much: "a" does not match "araba", while "ar" does.
bool form_matches(std::string_view form, std::string_view term) {
  if (dil_kaydi::unicode::scalar_count(form) < 2) return form == term;
  return term.starts_with(form);
}

bool looked_up_compact(std::string_view word) {
  return begins_with_unspaced(word) && split_characters(word).size() > 1;
}

std::string compact_of(std::string_view text) {
  const std::string folded = fold_case_turkish(text);
  std::string compact;
  for (std::size_t at = 0; at < folded.size();) {
    // next_scalar moves `at` past the character it reads, so the bytes from `start` to `at` are
    // that one character, copied whole.
    const std::size_t start = at;
    if (!dil_kaydi::unicode::is_white(dil_kaydi::unicode::next_scalar(folded, at))) {
      compact.append(folded, start, at - start);
    }
  }
  return compact;
}

}  // namespace

std::vector<std::string> matcher_terms(std::string_view text, LanguageSet languages) {
  const std::string folded = strip_diacritics(fold_case_turkish(text));
  std::vector<std::string> terms;
  // The runs are views into `folded`, which must stay unchanged until the variants are built.
  const std::vector<std::string_view> runs = index_words(folded);
  for (std::string_view run : runs) terms.emplace_back(run);
  if (turkish_active(languages)) {
    for (std::string& variant : expand_turkish_words(runs)) terms.push_back(std::move(variant));
  }
  return terms;
}

TextMatcher text_matcher_new(std::string_view text, LanguageSet languages) {
  return TextMatcher{matcher_terms(text, languages), compact_of(text)};
}

// An unspaced token linked to the one before it extends the pending word; any other token closes
// that word first. Three linked characters followed by a Latin word thus give two words.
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
    // A moved-from string has an unspecified value, so it is emptied before the next token tests
    // or extends it.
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
  if (looked_up_compact(word)) {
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
  return QueryWords(query, languages).found_in(text);
}

QueryWords::QueryWords(std::string_view query, LanguageSet languages) : languages_(languages) {
  if (dil_kaydi::unicode::trim_white(query).empty()) return;
  for (std::string& text : words_of_text(query)) {
    Word word{std::move(text), {}, {}, false};
    word.in_compact = looked_up_compact(word.text);
    // Compact words keep `folded` empty, so any_term_ stays false for a query made of them alone
    // and found_in skips building terms.
    if (!word.in_compact) {
      word.folded = fold_case_turkish(word.text);
      if (!word.folded.empty()) word.stem = strip_turkish_suffix(word.folded, languages);
    }
    any_compact_ = any_compact_ || word.in_compact;
    any_term_ = any_term_ || !word.folded.empty();
    words_.push_back(std::move(word));
  }
}

bool QueryWords::hits(const TextMatcher& matcher) const {
  for (const Word& word : words_) {
    if (word.in_compact) {
      if (matcher.compact.find(word.text) != std::string::npos) return true;
      continue;
    }
    if (word.folded.empty()) continue;
    for (const std::string& term : matcher.terms) {
      if (form_matches(word.folded, term) || form_matches(word.stem, term)) return true;
    }
  }
  return false;
}

bool QueryWords::found_in(std::string_view text) const {
  if (!any_compact_ && !any_term_) return false;
  // Only the parts of the matcher some word looks at.
  const TextMatcher matcher{
      any_term_ ? matcher_terms(text, languages_) : std::vector<std::string>{},
      any_compact_ ? compact_of(text) : std::string()};
  return hits(matcher);
}

}  // namespace corvak::search
