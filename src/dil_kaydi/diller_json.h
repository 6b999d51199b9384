#pragma once
// The embedded registry document (a UTF-8 JSON array of language objects).
#include <string_view>

namespace corvak {
inline namespace dil_kaydi {

extern const std::string_view kDillerJson;

}  // namespace dil_kaydi
}  // namespace corvak
