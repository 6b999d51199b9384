#pragma once
// Unicode's default (root-locale) lower case, for every script.
#include <string>
#include <string_view>

namespace corvak::inline runtime {

std::string lowercase_unicode(std::string_view text);

}  // namespace corvak::inline runtime
