#pragma once
// Reading a handler's parameters from the call: snake_case names are sent in
// lower camel case, a missing required member or a value of the wrong type is
// refused with the texts the page expects, before the handler does any work.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_call.h"

namespace corvak::app {

// file_id -> fileId; one-word names are unchanged.
std::string camel_case_key(std::string_view snake);

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);
std::string missing_key_text(std::string_view key, std::string_view command);

// How a JSON value converts to a parameter type; the error is the decoder's
// description of the mismatch ("invalid type: string \"1\", expected i64").
template <typename T>
struct ArgDecoder;

std::string unexpected_description(const nlohmann::json& value);
std::string invalid_type_text(const nlohmann::json& value, std::string_view expected);

template <>
struct ArgDecoder<std::int64_t> {
  static std::expected<std::int64_t, std::string> decode(const nlohmann::json& v);
};
template <>
struct ArgDecoder<std::uint64_t> {
  static std::expected<std::uint64_t, std::string> decode(const nlohmann::json& v);
};
template <>
struct ArgDecoder<double> {
  static std::expected<double, std::string> decode(const nlohmann::json& v);
};
template <>
struct ArgDecoder<bool> {
  static std::expected<bool, std::string> decode(const nlohmann::json& v);
};
template <>
struct ArgDecoder<std::string> {
  static std::expected<std::string, std::string> decode(const nlohmann::json& v);
};
template <>
struct ArgDecoder<nlohmann::json> {
  static std::expected<nlohmann::json, std::string> decode(const nlohmann::json& v) { return v; }
};
template <typename T>
struct ArgDecoder<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> decode(const nlohmann::json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type_text(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto one = ArgDecoder<T>::decode(item);
      if (!one) return std::unexpected(std::move(one).error());
      out.push_back(std::move(*one));
    }
    return out;
  }
};

namespace args_detail {
// The member for the key, nothing when missing; an error text for a bytes payload.
std::expected<const nlohmann::json*, std::string> member(const CommandCall& call,
                                                         std::string_view key);
}  // namespace args_detail

// A required parameter; the key is the logic's snake_case name.
template <typename T>
std::expected<T, std::string> read_arg(const CommandCall& call, std::string_view snake_key) {
  const std::string key = camel_case_key(snake_key);
  auto found = args_detail::member(call, key);
  if (!found) return std::unexpected(std::move(found).error());
  if (!*found) return std::unexpected(missing_key_text(key, call.name));
  auto value = ArgDecoder<T>::decode(**found);
  if (!value) return std::unexpected(invalid_args_text(key, call.name, value.error()));
  return value;
}

// An optional parameter: missing or null is absent.
template <typename T>
std::expected<std::optional<T>, std::string> read_optional_arg(const CommandCall& call,
                                                               std::string_view snake_key) {
  const std::string key = camel_case_key(snake_key);
  auto found = args_detail::member(call, key);
  if (!found) return std::unexpected(std::move(found).error());
  if (!*found || (*found)->is_null()) return std::optional<T>();
  auto value = ArgDecoder<T>::decode(**found);
  if (!value) return std::unexpected(invalid_args_text(key, call.name, value.error()));
  return std::optional<T>(std::move(*value));
}

}  // namespace corvak::app

// Reads a parameter into `var`, or returns its error text from the handler.
#define CORVAK_ARG(var, expr)                                             \
  auto var##_read = (expr);                                               \
  if (!var##_read) return std::unexpected(std::move(var##_read).error()); \
  auto var = std::move(*var##_read)
