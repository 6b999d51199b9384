#include "runtime/error_text.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

namespace corvak {
inline namespace runtime {

std::string error_key_message(std::string_view key, std::vector<ErrorParam> params) {
  std::stable_sort(params.begin(), params.end(),
                   [](const ErrorParam& a, const ErrorParam& b) { return a.first < b.first; });
  // std::map orders byte-wise, shortest first on a common prefix, as the page expects.
  std::map<std::string, std::string> by_name;
  for (auto& [name, value] : params) by_name[name] = value;  // later entry wins

  std::string body;
  try {
    nlohmann::ordered_json object;
    object["key"] = std::string(key);
    if (!by_name.empty()) {
      nlohmann::ordered_json p = nlohmann::ordered_json::object();
      for (auto& [name, value] : by_name) p[name] = value;
      object["params"] = std::move(p);
    }
    body = object.dump();  // strict: invalid UTF-8 throws and takes the fallback
  } catch (const nlohmann::json::exception&) {
    body = R"({"key":"error.unknown"})";
  }
  return std::string(kErrorPrefix) + body;
}

}  // namespace runtime
}  // namespace corvak
