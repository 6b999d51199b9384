#pragma once
// "{}" placeholders filled in order (g++ 12 has no <format>). Values are
// texts, integers or truth values ("true"/"false").
#include <concepts>
#include <string>
#include <string_view>

namespace corvak {
inline namespace runtime {

namespace fill_detail {
inline std::string text_of(std::string_view s) { return std::string(s); }
inline std::string text_of(const char* s) { return std::string(s); }
inline std::string text_of(const std::string& s) { return s; }
inline std::string text_of(bool b) { return b ? "true" : "false"; }
template <std::integral I>
requires(!std::same_as<I, bool>) std::string text_of(I i) { return std::to_string(i); }
}  // namespace fill_detail

template <typename... Args>
std::string fill_in(std::string_view tmpl, const Args&... args) {
  const std::string values[] = {fill_detail::text_of(args)..., std::string()};
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && next < sizeof...(Args)) {
      out += values[next++];
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

}  // namespace runtime
}  // namespace corvak
