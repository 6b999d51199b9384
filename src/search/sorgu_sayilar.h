#pragma once
// Reading the numbers of a query word without ever overflowing: a digit run
// too long for its type is not a number.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvak::search {

inline bool all_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// ASCII digits with an optional leading "+".
inline std::optional<std::uint64_t> unsigned_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (!all_ascii_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// ASCII digits with an optional leading "+" or "-".
inline std::optional<std::int64_t> signed_number(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  if (!all_ascii_digits(text)) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

inline std::optional<std::uint64_t> number_in(std::string_view text, std::uint64_t low,
                                              std::uint64_t high) {
  const auto value = unsigned_number(text);
  if (!value || *value < low || *value > high) return std::nullopt;
  return value;
}

}  // namespace corvak::search
