/*
 * Walks UTF-8 one scalar at a time, and builds trimming, counting and splitting on next_scalar.
 * Each loop lets that call move its byte offset, so the offset stays on scalar boundaries.
 */
#include "dil_kaydi/unicode.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace corvak {
inline namespace dil_kaydi {
namespace unicode {

// `at` must be below text.size(): the macro reads the first byte without checking.
char32_t next_scalar(std::string_view text, std::size_t& at) {
  UChar32 c;
  U8_NEXT_OR_FFFD(reinterpret_cast<const std::uint8_t*>(text.data()), at, text.size(), c);
  return static_cast<char32_t>(c);
}

// `c` must be a valid scalar value, because U8_APPEND_UNSAFE does not check it.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
    return;
  }
  std::uint8_t buf[U8_MAX_LENGTH];
  std::size_t n = 0;
  U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(c));
  out.append(reinterpret_cast<const char*>(buf), n);
}

bool is_white(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string_view trim_white(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white(next_scalar(text, next))) break;
    begin = next;
  }
  // Walk forward again to find where the last non-white scalar ends, since
  // UTF-8 is only decoded safely from the front.
  std::size_t end = begin;
  // For " a b " begin is 1, and end becomes 2, then 4, giving "a b". All-white text leaves end at
  // begin, so the result is empty.
  for (std::size_t at = begin; at < text.size();) {
    if (!is_white(next_scalar(text, at))) end = at;
  }
  return text.substr(begin, end - begin);
}

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); ++n) next_scalar(text, at);
  return n;
}

std::vector<std::string> split_white(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t begin = at;
    if (is_white(next_scalar(text, at))) {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has no specified content, so it is cleared before reuse.
      current.clear();
    } else {
      // Copies the original bytes, so malformed ones are not replaced by U+FFFD.
      current.append(text.substr(begin, at - begin));
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

}  // namespace unicode
}  // namespace dil_kaydi
}  // namespace corvak
