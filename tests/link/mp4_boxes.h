#pragma once
// Hand-built ISO media boxes for the marker reader's tests (header-only).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace corvak::link::testing {

inline std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

inline std::string box(std::string_view type, std::string_view payload) {
  return be32(static_cast<std::uint32_t>(8 + payload.size())) + std::string(type) +
         std::string(payload);
}

// With a 64-bit size after the type.
inline std::string large_box(std::string_view type, std::string_view payload) {
  const std::uint64_t size = 16 + payload.size();
  return be32(1) + std::string(type) + be32(static_cast<std::uint32_t>(size >> 32)) +
         be32(static_cast<std::uint32_t>(size)) + std::string(payload);
}

// An `HMMT` payload: the count, then the values.
inline std::string hmmt(std::uint32_t count, std::initializer_list<std::uint32_t> values) {
  std::string out = be32(count);
  for (const std::uint32_t v : values) out += be32(v);
  return out;
}

}  // namespace corvak::link::testing
