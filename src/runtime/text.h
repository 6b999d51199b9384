#pragma once
// Small text helpers every module needs: UTF-8 checks and white-space trims.
#include <string>
#include <string_view>

namespace corvak {

bool is_valid_utf8(std::string_view bytes);
// Invalid sequences become U+FFFD, one per maximal bad subpart.
std::string utf8_lossy(std::string_view bytes);
// Trims ASCII white space (blank, tab, line feed, carriage return, form feed, vertical tab).
std::string_view trim_white(std::string_view text);

}  // namespace corvak
