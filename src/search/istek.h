#pragma once
// One search request out of the page's query terms: each term is parsed on
// its own, so a field word of one term (a date, a camera, a folder) never
// takes the words of another; the terms' words are joined and their
// conditions merged, each value remembering the term it came from.
#include <string>
#include <vector>

#include "dil_kaydi/language_table.h"
#include "search/sorgu.h"

namespace corvak::search {

search::SearchQuery build_search_request(const std::vector<std::string>& terms,
                                         LanguageSet languages);

}  // namespace corvak::search
