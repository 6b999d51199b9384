#pragma once
// The one strict JSON reader: one value, only whitespace after it, and no
// object that names a key twice at any depth (the lenient reader would keep
// the last copy silently).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvak {

// None for any syntax error, trailing text or repeated key.
std::optional<nlohmann::json> parse_strict_json(std::string_view text);

// The same reading with the reason of a refusal: "duplicate field `{key}`"
// for a repeated key, else the parser's own text.
std::expected<nlohmann::json, std::string> read_strict_json(std::string_view text);

}  // namespace corvak
