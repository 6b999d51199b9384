/*
 * Builds errors from a plain text or a message key, and converts them to and from the single text
 * a command fails with. Whether key is empty decides which form an error has, both in message()
 * and in with_context().
 */
#include "runtime/error.h"

#include <ostream>

#include <nlohmann/json.hpp>

namespace corvak {
inline namespace runtime {

Error Error::text(std::string detail, ErrorKind kind) {
  return Error(kind, {}, {}, std::move(detail));
}

Error Error::keyed(std::string_view key, std::vector<ErrorParam> params, ErrorKind kind) {
  return Error(kind, std::string(key), std::move(params), {});
}

std::string Error::message() const { return key.empty() ? detail : error_key_message(key, params); }

Error Error::from_message(std::string_view message) {
  if (!message.starts_with(kErrorPrefix)) return text(std::string(message));
  const auto body = nlohmann::json::parse(message.substr(kErrorPrefix.size()), nullptr,
                                          /*allow_exceptions=*/false);
  // A body that failed to parse is not an object either, so it also ends as a plain text.
  const auto key = body.is_object() ? body.find("key") : body.end();
  if (key == body.end() || !key->is_string()) return text(std::string(message));
  Error out = keyed(key->get<std::string>());
  if (const auto params = body.find("params"); params != body.end()) {
    if (!params->is_object()) return text(std::string(message));
    for (const auto& [name, value] : params->items()) {
      // One value that is not a string drops the key and the params gathered so far; the whole
      // message is kept, prefix included.
      if (!value.is_string()) return text(std::string(message));
      out.params.emplace_back(name, value.get<std::string>());
    }
  }
  return out;
}

Error Error::with_context(std::string_view context) && {
  if (key.empty()) detail.insert(0, context);
  return std::move(*this);
}

std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.message(); }

}  // namespace runtime
}  // namespace corvak
