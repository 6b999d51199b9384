#pragma once
// The character classes transcript lines are judged by: letters and digits
// by Unicode's Alphabetic and Numeric properties, the scripts that count as
// CJK for the length and phrase rules, and white space.
#include <string>
#include <string_view>
#include <vector>

namespace corvak::konusma_kalibre {

bool is_transcript_letter(char32_t c);
bool is_transcript_digit(char32_t c);
inline bool is_letter_or_digit(char32_t c) {
  return is_transcript_letter(c) || is_transcript_digit(c);
}
// Hangul jamo and syllables, kana, and the CJK ideographs.
bool is_cjk(char32_t c);
bool contains_cjk(std::string_view text);

std::vector<char32_t> scalars(std::string_view text);
std::string utf8(const std::vector<char32_t>& text);

// Unicode's default lower-case mapping of one character when it is one
// character, the character itself otherwise.
char32_t lower_scalar(char32_t c);

}  // namespace corvak::konusma_kalibre
