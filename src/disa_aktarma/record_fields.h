#pragma once
// Reading the fields of one export record from a JSON object (or an array
// holding the values in field order), with the decoder texts the page knows:
// "missing field `{}`", "invalid type: {}, expected {}".
#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/command_args.h"
#include "runtime/json_fields.h"
#include "runtime/try.h"

namespace corvak::disa_aktarma {

inline std::string missing_field_text(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

template <typename T>
std::expected<T, std::string> field_value(const nlohmann::json& v) {
  return app::ArgDecoder<T>::decode(v);
}

class FieldSet {
 public:
  // Unknown keys of an object are skipped; an array gives its elements the
  // record's keys in order.
  template <std::size_t N>
  static std::expected<FieldSet, std::string> of(const nlohmann::json& value,
                                                 const std::array<const char*, N>& keys,
                                                 std::string_view record) {
    if (value.is_object()) return FieldSet(&value);
    if (!value.is_array())
      return std::unexpected(app::invalid_type_text(value, std::string(record)));
    nlohmann::json object = nlohmann::json::object();
    for (std::size_t i = 0; i < value.size() && i < N; ++i) object[keys[i]] = value[i];
    return FieldSet(std::move(object));
  }

  const nlohmann::json* find(std::string_view key) const {
    const nlohmann::json& obj = owned_ ? *owned_ : *view_;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
  }

  template <typename T>
  std::expected<T, std::string> required(std::string_view key) const {
    const nlohmann::json* v = find(key);
    if (!v) return std::unexpected(missing_field_text(key));
    return field_value<T>(*v);
  }
  template <typename T>
  std::expected<T, std::string> or_default(std::string_view key, T fallback) const {
    const nlohmann::json* v = find(key);
    if (!v) return fallback;
    return field_value<T>(*v);
  }
  // Missing and null are absent.
  template <typename T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const {
    const nlohmann::json* v = find(key);
    if (!v || v->is_null()) return std::optional<T>();
    auto read = field_value<T>(*v);
    if (!read) return std::unexpected(std::move(read).error());
    return std::optional<T>(std::move(*read));
  }

 private:
  explicit FieldSet(const nlohmann::json* view) : view_(view) {}
  explicit FieldSet(nlohmann::json owned) : owned_(std::move(owned)) {}
  const nlohmann::json* view_ = nullptr;
  std::optional<nlohmann::json> owned_;
};

}  // namespace corvak::disa_aktarma
