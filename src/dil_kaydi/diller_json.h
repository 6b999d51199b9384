#pragma once
// The embedded registry document (a UTF-8 JSON array of language objects).
#include <string_view>

namespace corvak {

extern const std::string_view kDillerJson;

}  // namespace corvak
