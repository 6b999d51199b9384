#pragma once
// Joins texts and integers into one string: the log lines and error texts of
// the catalogue code, without a formatting library (g++ 12 has no <format>).
#include <concepts>
#include <string>
#include <string_view>

namespace corvak::db {

namespace concat_detail {
inline void append(std::string& out, std::string_view piece) { out += piece; }
inline void append(std::string& out, const char* piece) { out += piece; }
inline void append(std::string& out, const std::string& piece) { out += piece; }
template <std::integral I>
void append(std::string& out, I value) {
  out += std::to_string(value);
}
}  // namespace concat_detail

template <class... Pieces>
std::string concat(const Pieces&... pieces) {
  std::string out;
  (concat_detail::append(out, pieces), ...);
  return out;
}

}  // namespace corvak::db
