#pragma once
// The one strict JSON reader: one value, only whitespace after it, and no
// object that names a key twice at any depth (the lenient reader would keep
// the last copy silently).
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvak {

// None for any syntax error, trailing text or repeated key.
std::optional<nlohmann::json> parse_strict_json(std::string_view text);

}  // namespace corvak
