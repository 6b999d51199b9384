#pragma once
// Writing JSON: std::optional as its value or null, and a struct writer that
// names its members. nlohmann 3.11.2 knows no std::optional, and its
// NLOHMANN_DEFINE_TYPE_* macros write only nlohmann::json, while our answers
// and records are mostly ordered_json. Only writing: records are read by the
// strict readers, and a from_json for std::optional would make every
// implicit json → std::optional<json> conversion ambiguous.
#include <optional>

#include <nlohmann/json.hpp>

namespace nlohmann {

template <typename T>
struct adl_serializer<std::optional<T>> {
  template <typename BasicJsonType>
  static void to_json(BasicJsonType& j, const std::optional<T>& value) {
    if (value)
      j = *value;
    else
      j = nullptr;
  }
};

}  // namespace nlohmann

// to_json for a struct, one key per named member in the order named, for
// nlohmann::json and ordered_json alike (the latter keeps that order). Put it
// in the struct's namespace.
#define CORVAK_JSON_WRITER(Type, ...)                                                            \
  template <typename BasicJsonType,                                                              \
            nlohmann::detail::enable_if_t<nlohmann::detail::is_basic_json<BasicJsonType>::value, \
                                          int> = 0>                                              \
  void to_json(BasicJsonType& nlohmann_json_j, const Type& nlohmann_json_t) {                    \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_TO, __VA_ARGS__))                     \
  }
