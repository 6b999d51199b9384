/*
 * Parses each term alone and gathers the results into one SearchQuery. Conditions are merged as
 * the terms are read, the words are joined after the last one, and the field conditions are
 * applied at the end, when those of all terms are in place.
 */
#include "search/istek.h"

namespace corvak::search {
namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

}  // namespace

search::SearchQuery build_search_request(const std::vector<std::string>& terms,
                                         LanguageSet languages) {
  search::SearchQuery query;
  query.languages = languages;
  std::vector<std::string> free_texts, query_texts;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    search::SearchQuery parsed = search::parse_query_conditions(terms[i], languages);
    for (search::QueryCondition& condition : parsed.conditions) {
      for (search::ConditionWord& word : condition.kelimeler) word.terim = i;
      search::merge_same_conditions(query.conditions, std::move(condition));
    }
    // Added for every term, even when empty, so texts[i] belongs to terms[i]. query.terms skips
    // terms without free text and does not keep that index.
    query.texts.push_back(parsed.query_text);
    // A term of field words only adds its conditions.
    if (parsed.free_text.empty()) continue;
    // Copied, because the next line moves the string away.
    query.terms.push_back(parsed.free_text);
    free_texts.push_back(std::move(parsed.free_text));
    if (!parsed.query_text.empty()) query_texts.push_back(std::move(parsed.query_text));
  }
  query.free_text = joined(free_texts);
  query.query_text = joined(query_texts);
  search::apply_field_conditions(query);
  return query;
}

}  // namespace corvak::search
