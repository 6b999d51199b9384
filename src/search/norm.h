#pragma once
// The text primitives every query path starts from: search tokens (with one
// token per character for scripts written without spaces, linked to their
// neighbours), plain word lists, characters with their combining marks, and
// the lowercasing used before a text reaches the image model.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dil_kaydi/language_table.h"
#include "dil_kaydi/normalize.h"

namespace corvak::search {

struct QueryToken {
  std::string text;  // as typed: never empty, never folded
  // First character of the neighbouring token when both belong to one run of
  // unspaced-script tokens; -1 otherwise.
  std::int32_t prev_char = -1;
  std::int32_t next_char = -1;
  bool operator==(const QueryToken&) const = default;
};

// Punctuation, symbols and everything after an apostrophe in a piece are
// dropped, so no token holds anything but letters, digits, combining marks
// and unspaced-script characters.
std::vector<QueryToken> tokenize_query(std::string_view text);
std::vector<std::string> query_words(std::string_view text);
// The text cut at runs of Unicode white space, empty pieces skipped.
std::vector<std::string_view> white_pieces(std::string_view text);

// Each character with the combining marks that follow it (views into `text`).
std::vector<std::string_view> split_characters(std::string_view text);
std::size_t character_count(std::string_view text);

// The lowercasing before the image model and the Turkish test live with the
// language rules, where the image model's client reaches them too.
using ::corvak::lowercase_for_language;
using ::corvak::turkish_active;
// The first character of a text, 0 for an empty one.
char32_t first_character(std::string_view text);

}  // namespace corvak::search
