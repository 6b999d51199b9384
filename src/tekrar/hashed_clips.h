#pragma once
// The undecided clips a repeat can be found among, with the picture's
// difference hash each is compared by.
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "db/sqlite.h"

namespace corvak::tekrar {

struct HashedClip {
  std::int64_t id = 0;
  std::uint64_t dhash = 0;
  std::optional<double> sharpness;
  bool operator==(const HashedClip&) const = default;
};
// Live clips with a difference hash and no state decision, by id.
db::SqlResult<std::vector<HashedClip>> undecided_hashed_clips(db::Connection& db);
// Inline: the repeat grouping calls it for every pair of clips.
inline bool dhash_is_near(unsigned limit, std::uint64_t a, std::uint64_t b) {
  return static_cast<unsigned>(std::popcount(a ^ b)) <= limit;
}

}  // namespace corvak::tekrar
