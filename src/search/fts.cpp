/*
 * Turns a query plan into FTS5 MATCH expressions and supplies the SQL that runs them over
 * search_fts. A word and its stem become one parenthesised group of column clauses, and
 * fts_expressions joins such groups with AND for the strict reading and with OR for the broad one.
 * The plan's spoken variants feed the phrase and NEAR expressions, while its terms pass through
 * term_group. No state is kept and no statement is run: callers receive text.
 */
#include "search/fts.h"

#include <algorithm>
#include <utility>

#include "dil_kaydi/normalize.h"
#include "dil_kaydi/unicode.h"
#include "search/govde.h"
#include "search/norm.h"

namespace corvak::search {
namespace {

// The separator depends on what has been written so far, not on the index, so empty parts at the
// front leave no stray separator. No parts give empty text.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out.append(separator);
    out.append(part);
  }
  return out;
}

// Length is counted in characters, not bytes: "ş" takes two bytes in UTF-8 but is one character
// and gets no star. A starred single letter would match each token that starts with it.
std::string star_for(std::string_view word) {
  return dil_kaydi::unicode::scalar_count(word) >= 2 ? "*" : "";
}

// The star follows the closing quote, so FTS5 treats just the last word as a prefix: core:"red
// car"* also finds "red cars". The variant must hold at least one word, because back() is read
// unconditionally.
std::string phrase_clause(std::string_view column, const std::vector<std::string>& variant) {
  return std::string(column) + ":\"" + join(variant, " ") + "\"" + star_for(variant.back());
}

// Unlike in a phrase, each word carries its own star and the order is free: "red" and "car" give
// core:NEAR("red"* "car"*, 3).
std::string near_clause(std::string_view column, const std::vector<std::string>& variant) {
  std::vector<std::string> parts;
  for (const std::string& word : variant) parts.push_back("\"" + word + "\"" + star_for(word));
  return std::string(column) + ":NEAR(" + join(parts, " ") + ", 3)";
}

bool has_whitespace(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (dil_kaydi::unicode::is_white(dil_kaydi::unicode::next_scalar(text, at))) return true;
  }
  return false;
}

// True for a camera file name, or for a term with an underscore and a digit but no white space,
// such as clip_12. term_group hands the answer to term_match_forms.
bool prefix_term(std::string_view term) {
  if (looks_like_camera_file_name(term)) return true;
  const bool digit =
      std::any_of(term.begin(), term.end(), [](char c) { return c >= '0' && c <= '9'; });
  return !has_whitespace(term) && term.find('_') != std::string_view::npos && digit;
}

// "w"* -> w and true; "w" -> w and false.
std::pair<std::string, bool> bare_form(std::string_view form) {
  const bool star = form.ends_with('*');
  if (star) form.remove_suffix(1);
  // The size test keeps a lone quote from counting as both the opening and the closing one.
  if (form.size() >= 2 && form.front() == '"' && form.back() == '"')
    form = form.substr(1, form.size() - 2);
  return {std::string(form), star};
}

std::string term_group(std::string_view term, const FtsColumns& columns, LanguageSet languages) {
  const std::vector<std::string> words = query_words(term);
  // Empty text tells expand_term_variants to drop the term; an empty pair of parentheses would not
  // parse as FTS5.
  if (words.empty()) return {};
  const bool prefix = prefix_term(term);
  std::vector<std::string> clauses;
  if (words.size() == 1) {
    const std::vector<std::string> forms = term_match_forms(prefix, languages, words[0]);
    for (std::string_view column : columns) {
      for (const std::string& form : forms) clauses.push_back(std::string(column) + ":" + form);
    }
  } else {
    for (const auto& variant : spoken_form_variants(words, languages)) {
      // The words before the last stay whole, and only the last one varies by form. bare_form
      // strips that form's quotes because it goes inside the phrase's own: head "red" and form
      // "car"* give "red car"*.
      std::vector<std::string> head(variant.begin(), variant.end() - 1);
      const std::string joined = join(head, " ");
      for (const std::string& form : term_match_forms(prefix, languages, variant.back())) {
        const auto [bare, star] = bare_form(form);
        const std::string phrase =
            "\"" + (head.empty() ? bare : joined + " " + bare) + "\"" + (star ? "*" : "");
        for (std::string_view column : columns)
          clauses.push_back(std::string(column) + ":" + phrase);
      }
    }
  }
  return "(" + join(clauses, " OR ") + ")";
}

bool has_unspaced_word(const std::vector<std::string>& words) {
  return std::any_of(words.begin(), words.end(), [](const std::string& w) {
    return is_unspaced_script_char(first_character(w));
  });
}

// (col:word* OR … OR col:stem* …) on every column; the stem only when it
// differs from the word.
std::string word_group(const FtsColumns& columns, std::string_view word, std::string_view stem) {
  std::vector<std::string_view> forms{word};
  if (stem != word) forms.push_back(stem);
  // The word's length decides the star for the stem as well, so both forms are matched the same
  // way.
  const std::string star = star_for(word);
  std::vector<std::string> clauses;
  for (std::string_view form : forms) {
    for (std::string_view column : columns)
      clauses.push_back(std::string(column) + ":" + std::string(form) + star);
  }
  return "(" + join(clauses, " OR ") + ")";
}

// `stems` holds one stem per word.
std::string or_of_groups(const std::vector<std::string>& words,
                         const std::vector<std::string>& stems, const FtsColumns& columns,
                         std::string_view separator) {
  // The parentheses around each group let the separator be AND or OR without changing how the
  // clauses inside bind.
  std::vector<std::string> groups;
  for (std::size_t i = 0; i < words.size(); ++i)
    groups.push_back(word_group(columns, words[i], stems[i]));
  return join(groups, separator);
}

}  // namespace

// bm25 returns smaller numbers for better matches, so the default ascending order puts the best
// first and LIMIT cuts the weakest.
std::string_view fts_ranked_live_files_sql() {
  return "SELECT s.file_id FROM search_fts s\n"
         "           JOIN files f ON f.id = s.file_id AND f.deleted_at IS NULL\n"
         "          WHERE search_fts MATCH ?1\n"
         "          ORDER BY bm25(search_fts) LIMIT ?2";
}

std::string_view fts_matching_files_sql() {
  return "SELECT file_id FROM search_fts WHERE search_fts MATCH ?1";
}

std::string fts_files_among_sql(std::string_view id_list) {
  return "SELECT file_id FROM search_fts WHERE search_fts MATCH ?1 AND file_id IN (" +
         std::string(id_list) + ")";
}

// An apostrophe in the expression would end the SQL literal, so it must arrive doubled, as
// retake_phrase_query returns it.
std::string fts_file_condition(std::string_view expression) {
  return "f.id IN (SELECT file_id FROM search_fts WHERE search_fts MATCH '" +
         std::string(expression) + "')";
}

std::string_view fts_live_file_count_sql() {
  return "SELECT COUNT(DISTINCT s.file_id) FROM search_fts s JOIN files f ON f.id = s.file_id "
         "WHERE f.deleted_at IS NULL AND search_fts MATCH ?1";
}

std::string word_match_group(LanguageSet languages, const FtsColumns& columns,
                             std::string_view word) {
  return word_group(columns, word, strip_turkish_suffix(word, languages));
}

// Terms without words are skipped, so the result can be shorter than `terms` and positions need
// not line up.
std::vector<std::string> expand_term_variants(const std::vector<std::string>& terms,
                                              const FtsColumns& columns, LanguageSet languages) {
  std::vector<std::string> groups;
  for (const std::string& term : terms) {
    std::string group = term_group(term, columns, languages);
    if (!group.empty()) groups.push_back(std::move(group));
  }
  return groups;
}

// Quotes without a star match whole tokens. The words may be found in different columns, since AND
// joins the groups and not the columns.
std::string whole_words_expression(const std::vector<std::string>& words,
                                   const FtsColumns& columns) {
  std::vector<std::string> groups;
  for (const std::string& word : words) {
    std::vector<std::string> clauses;
    for (std::string_view column : columns)
      clauses.push_back(std::string(column) + ":\"" + word + "\"");
    groups.push_back("(" + join(clauses, " OR ") + ")");
  }
  return join(groups, " AND ");
}

std::string any_word_outside_speech_expression(const std::vector<std::string>& words) {
  std::string expression;
  for (const std::string& word : words) {
    const std::string star = star_for(word);
    if (!expression.empty()) expression += " OR ";
    expression += "(core:\"" + word + "\"" + star + " OR ocr:\"" + word + "\"" + star + ")";
  }
  return expression;
}

std::string any_word_expression(const std::vector<std::string>& words, const FtsColumns& columns,
                                LanguageSet languages) {
  std::vector<std::string> stems;
  for (const std::string& word : words) stems.push_back(strip_turkish_suffix(word, languages));
  return or_of_groups(words, stems, columns, " OR ");
}

std::optional<FtsExpressions> fts_expressions(const QueryPlan& plan, const FtsColumns& columns) {
  if (plan.words.empty()) return std::nullopt;
  FtsExpressions out;
  out.words = or_of_groups(plan.required, plan.stems, columns, " AND ");
  if (plan.words.size() >= 2) {
    std::vector<std::string> phrases;
    std::vector<std::string> nears;
    for (const auto& variant : plan.spoken) {
      for (std::string_view column : columns) {
        phrases.push_back(phrase_clause(column, variant));
        // A spoken variant can have a single word even when the plan has several; it still counts
        // as a phrase but has no neighbour to be near.
        if (variant.size() >= 2) nears.push_back(near_clause(column, variant));
      }
    }
    out.phrase = join(phrases, " OR ");
    if (!has_unspaced_word(plan.words) && !nears.empty()) out.near = join(nears, " OR ");
  }
  std::string terms = join(expand_term_variants(plan.terms, columns, plan.languages), " AND ");
  if (!terms.empty()) out.terms = std::move(terms);
  // With one required word this would be the same text as `words`, so it is left out.
  if (plan.required.size() >= 2)
    out.broad = or_of_groups(plan.required, plan.stems, columns, " OR ");
  return out;
}

}  // namespace corvak::search
