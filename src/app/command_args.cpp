/*
 * Turns the arguments of a page call into typed values or error texts. The read functions in the
 * header convert the name with camel_case_key, find the value through args_detail::member and pass
 * it to an ArgDecoder. Decoders describe just the mismatch; the read functions add key and command
 * with invalid_args_text.
 */
#include "app/command_args.h"
#include "runtime/fill.h"
#include "runtime/strict_json.h"

#include <charconv>
#include <limits>

namespace corvak::app {

std::string camel_case_key(std::string_view snake) {
  std::string out;
  out.reserve(snake.size());
  bool upper_next = false;
  for (char c : snake) {
    // A leading underscore is kept because out is still empty: "_id" stays "_id", while "a__b"
    // becomes "aB" and "part_2" becomes "part2".
    if (c == '_' && !out.empty()) {
      upper_next = true;
      continue;
    }
    out += upper_next && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper_next = false;
  }
  return out;
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  return fill_in("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_text(std::string_view key, std::string_view command) {
  return invalid_args_text(key, command,
                           fill_in("command {} missing required key {}", command, key));
}

std::string unexpected_description(const nlohmann::json& value) {
  return json_value_description(value);
}

std::string invalid_type_text(const nlohmann::json& value, std::string_view expected) {
  return fill_in("invalid type: {}, expected {}", unexpected_description(value), expected);
}

std::expected<std::int64_t, std::string> ArgDecoder<std::int64_t>::decode(const nlohmann::json& v) {
  // nlohmann::json counts unsigned numbers as integers and parses non-negative ones as unsigned,
  // so a parsed 5 takes the second branch. There 9223372036854775807 fits and 9223372036854775808
  // is refused.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(u);
    return std::unexpected(fill_in("invalid value: integer `{}`, expected i64", u));
  }
  return std::unexpected(invalid_type_text(v, "i64"));
}

std::expected<double, std::string> ArgDecoder<double>::decode(const nlohmann::json& v) {
  if (v.is_number()) return v.get<double>();
  return std::unexpected(invalid_type_text(v, "f64"));
}

std::expected<std::uint64_t, std::string> ArgDecoder<std::uint64_t>::decode(
    const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // JSON built in code can hold a non-negative number as signed; -1 is refused as a value, not as
  // a type.
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
    return std::unexpected(fill_in("invalid value: integer `{}`, expected u64", i));
  }
  return std::unexpected(invalid_type_text(v, "u64"));
}

std::expected<bool, std::string> ArgDecoder<bool>::decode(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return std::unexpected(invalid_type_text(v, "a boolean"));
}

std::expected<std::string, std::string> ArgDecoder<std::string>::decode(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::unexpected(invalid_type_text(v, "a string"));
}

namespace args_detail {
std::expected<const nlohmann::json*, std::string> member(const CommandCall& call,
                                                         std::string_view key) {
  if (std::holds_alternative<RawPayload>(call.args)) {
    return std::unexpected(invalid_args_text(
        key, call.name,
        fill_in("command {} expected a value for key {} but the IPC call used a bytes payload",
                call.name, key)));
  }
  const auto& args = std::get<nlohmann::json>(call.args);
  // Arguments that are not an object count as having no members, so a required parameter reports a
  // missing key.
  if (!args.is_object()) return static_cast<const nlohmann::json*>(nullptr);
  auto it = args.find(key);
  if (it == args.end()) return static_cast<const nlohmann::json*>(nullptr);
  // Points into call.args, so it is valid only while those stay unchanged. A member set to null
  // still gives a non-null pointer, unlike a missing one.
  return &*it;
}
}  // namespace args_detail

}  // namespace corvak::app
