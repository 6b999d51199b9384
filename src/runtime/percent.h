#pragma once
// Percent-encoding of addresses: decoding a path taken from a request, and
// encoding a file path so no character of it can leave the path part.
#include <string>
#include <string_view>

namespace corvak {
inline namespace runtime {

// 0–15 for a hexadecimal digit, -1 otherwise.
int hex_digit_value(char c);

// "%" and two hexadecimal digits become that byte; anything else, a lone "%"
// included, stays as it is. The result may hold any byte.
std::string percent_decode(std::string_view text);

// Every byte except A–Z a–z 0–9 - . _ ~ and "/" becomes %XX.
std::string percent_encode_path(std::string_view path);

}  // namespace runtime
}  // namespace corvak
