#pragma once
// Unicode's default (root-locale) lower case, for every script.
#include <string>
#include <string_view>

namespace corvak {
inline namespace runtime {

std::string lowercase_unicode(std::string_view text);

}  // namespace runtime
}  // namespace corvak
