#pragma once
// Word-level rules that let a query word meet its inflected, colloquial and
// agglutinated forms in the full-text index, and the test for queries that
// name a camera file. Turkish rules apply only when tr is in the set.
#include <string>
#include <string_view>
#include <vector>

#include "dil_kaydi/language_table.h"

namespace corvak::search {

// One case or possessive ending off a folded (ASCII) word, leaving at least
// three bytes; the word unchanged otherwise.
std::string strip_turkish_suffix(std::string_view word, LanguageSet languages);

// The full-text forms ("w" exact, "w"* prefix) of one query word. Words come
// from tokenize_query, so they never hold a double quote.
std::vector<std::string> term_match_forms(bool prefix, LanguageSet languages,
                                          std::string_view word);

// At most 8 phrase variants by Turkish spoken and written forms; the first
// variant starts with the first word as typed.
std::vector<std::vector<std::string>> spoken_form_variants(const std::vector<std::string>& words,
                                                           LanguageSet languages);

// GOPR0123, IMG 4711, A001 C002: some word has three ASCII digits and every
// word has a digit or is a camera file word.
bool looks_like_camera_file_name(std::string_view query);

}  // namespace corvak::search
