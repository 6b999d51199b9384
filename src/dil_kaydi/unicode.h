#pragma once
// Scalar-level UTF-8 walking for the language code: decoding and encoding go
// through ICU's macros, and white space is Unicode's White_Space property.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvak {
inline namespace dil_kaydi {
namespace unicode {

// The scalar at text[at], advancing `at`; bytes that are not UTF-8 read as U+FFFD.
char32_t next_scalar(std::string_view text, std::size_t& at);
void append_utf8(std::string& out, char32_t c);

bool is_white(char32_t c);
// Trims Unicode white space from both ends.
std::string_view trim_white(std::string_view text);
std::size_t scalar_count(std::string_view text);
// The pieces between runs of white space, none of them empty.
std::vector<std::string> split_white(std::string_view text);

}  // namespace unicode
}  // namespace dil_kaydi
}  // namespace corvak
