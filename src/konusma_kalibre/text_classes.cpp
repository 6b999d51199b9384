/*
 * Sorts characters into letters, digits and CJK, and converts between UTF-8 and character vectors.
 * ASCII is settled by plain range checks, and other characters go to ICU's property tables.
 */
#include "konusma_kalibre/text_classes.h"

#include <unicode/uchar.h>

#include "dil_kaydi/unicode.h"

namespace corvak::konusma_kalibre {
namespace {

bool in(char32_t c, char32_t low, char32_t high) { return c >= low && c <= high; }

}  // namespace

// U+00AA is the first alphabetic character above ASCII, so lower ones skip the lookup.
bool is_transcript_letter(char32_t c) {
  if (c < 0x80) return in(c, 'a', 'z') || in(c, 'A', 'Z');
  return c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

// Any numeric type counts, not just decimal digits: "²" and "½" are digits here too. U+00B2 is the
// first such character above ASCII.
bool is_transcript_digit(char32_t c) {
  if (c < 0x80) return in(c, '0', '9');
  return c >= 0xB2 &&
         u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_cjk(char32_t c) {
  return in(c, 0x1100, 0x11FF) || in(c, 0x3040, 0x30FF) || in(c, 0x3400, 0x4DBF) ||
         in(c, 0x4E00, 0x9FFF) || in(c, 0xAC00, 0xD7AF);
}

bool contains_cjk(std::string_view text) {
  for (std::size_t at = 0; at < text.size();)
    if (is_cjk(dil_kaydi::unicode::next_scalar(text, at))) return true;
  return false;
}

// Each character takes at least one byte, so the byte count is enough room.
std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();)
    out.push_back(dil_kaydi::unicode::next_scalar(text, at));
  return out;
}

std::string utf8(const std::vector<char32_t>& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) dil_kaydi::unicode::append_utf8(out, c);
  return out;
}

char32_t lower_scalar(char32_t c) {
  if (c < 0x80) return in(c, 'A', 'Z') ? c + 32 : c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

}  // namespace corvak::konusma_kalibre
