#pragma once
// A file that ends in an Insta360 trailer holding one exposure record, for
// tests of the readers that look for it (header-only).
#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "scan/vendor_metadata.h"

namespace corvak::testing {

inline void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
inline void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// An exposure record followed by the 40-byte trailer end.
inline std::string insta360_file(const std::vector<std::pair<std::uint64_t, double>>& entries) {
  std::string body = "leading media bytes";
  std::string record;
  for (auto [stamp, exposure] : entries) {
    put_u64(record, stamp);
    put_u64(record, std::bit_cast<std::uint64_t>(exposure));
  }
  std::string trailer = "head" + record;
  trailer += '\x00';
  trailer += '\x04';
  put_u32(trailer, static_cast<std::uint32_t>(record.size()));
  std::uint32_t length = static_cast<std::uint32_t>(trailer.size() + 40);
  put_u32(trailer, length);
  put_u32(trailer, 0);
  trailer += scan::kInsta360Marker;
  return body + trailer;
}

}  // namespace corvak::testing
