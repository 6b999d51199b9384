#pragma once
// The one strict JSON reader: one value, only whitespace after it, and no
// object that names a key twice at any depth (the lenient reader would keep
// the last copy silently).
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvak {
inline namespace runtime {

// None for any syntax error, trailing text or repeated key.
std::optional<nlohmann::json> parse_strict_json(std::string_view text);

// The same reading with the reason of a refusal: "duplicate field `{key}`"
// for a repeated key, else the parser's own text.
std::expected<nlohmann::json, std::string> read_strict_json(std::string_view text);

// How a refusal names a value it did not expect: "integer `5`", "string \"x\"",
// "floating point `1.5`", "map", "sequence", "null".
std::string json_value_description(const nlohmann::json& value);
// "invalid type: {description}, expected {expected}"
std::string json_invalid_type(const nlohmann::json& value, std::string_view expected);

// Each element of a sequence read by `each`; the first refusal is the answer.
template <typename T, typename Each>
std::expected<std::vector<T>, std::string> read_strict_list(const nlohmann::json& v, Each each) {
  if (!v.is_array()) return std::unexpected(json_invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto item = each(e);
    if (!item) return std::unexpected(std::move(item).error());
    out.push_back(std::move(*item));
  }
  return out;
}

// The members of one strictly read record: unknown keys are skipped, a
// missing required one is "missing field `{}`", a value of another type or
// one outside its integer width is refused with the reader's text.
class StrictRecord {
 public:
  static std::expected<StrictRecord, std::string> of(const nlohmann::json& value,
                                                     std::string_view record);

  const nlohmann::json* find(std::string_view key) const;

  template <typename T>
  std::expected<T, std::string> required(std::string_view key) const {
    const nlohmann::json* v = find(key);
    if (!v) return std::unexpected("missing field `" + std::string(key) + "`");
    return value_as<T>(*v);
  }
  template <typename T>
  std::expected<T, std::string> or_default(std::string_view key, T fallback) const {
    const nlohmann::json* v = find(key);
    if (!v) return fallback;
    return value_as<T>(*v);
  }
  // Missing and null are both absent.
  template <typename T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const {
    const nlohmann::json* v = find(key);
    if (!v || v->is_null()) return std::optional<T>();
    auto read = value_as<T>(*v);
    if (!read) return std::unexpected(std::move(read).error());
    return std::optional<T>(std::move(*read));
  }

  template <typename T>
  static std::expected<T, std::string> value_as(const nlohmann::json& v) {
    if constexpr (std::is_same_v<T, std::string>) {
      if (!v.is_string()) return std::unexpected(json_invalid_type(v, "a string"));
      return v.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!v.is_boolean()) return std::unexpected(json_invalid_type(v, "a boolean"));
      return v.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
      return integer_as<T>(v);
    } else {
      return v;  // nlohmann::json: any value
    }
  }

 private:
  template <typename T>
  static std::expected<T, std::string> integer_as(const nlohmann::json& v) {
    constexpr std::string_view name = integer_name<T>();
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected("invalid value: integer `" + std::to_string(u) + "`, expected " +
                               std::string(name));
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      auto i = v.get<std::int64_t>();
      if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          (i > 0 && static_cast<std::uint64_t>(i) >
                        static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
        return std::unexpected("invalid value: integer `" + std::to_string(i) + "`, expected " +
                               std::string(name));
      return static_cast<T>(i);
    }
    return std::unexpected(json_invalid_type(v, name));
  }
  template <typename T>
  static constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>)
      return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>)
      return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>)
      return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>)
      return "u64";
    else if constexpr (std::is_same_v<T, std::int32_t>)
      return "i32";
    else
      return "i64";
  }

  explicit StrictRecord(const nlohmann::json* object) : object_(object) {}
  const nlohmann::json* object_;
};

// Compact JSON as the companion link and its peers write it: no blanks,
// keys in the value's own order, floating-point numbers in their shortest
// form that reads back the same ("30.0", "1e16", "1.5e-7"), a value that is
// not finite as null, other characters than the escaped ones as UTF-8.
// Refuses text that is not valid UTF-8.
std::expected<std::string, std::string> write_compact_json(const nlohmann::ordered_json& value);

// The same forms for writers that emit straight into a buffer. A number
// that is not finite is written as null; a float in the shortest digits
// that read back to the same 32-bit value.
void append_json_double(std::string& out, double value);
void append_json_float(std::string& out, float value);
// A JSON string: quote and backslash escaped, \b \t \n \f \r, other control
// bytes as \u00xx, everything else as its UTF-8 bytes. False (and a partly
// written string) when the text is not valid UTF-8.
bool append_json_string(std::string& out, std::string_view text);

}  // namespace runtime
}  // namespace corvak
