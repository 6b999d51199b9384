#pragma once
// The page's own measurements (timings, feature use, answers to short
// questions, shown notices) turned into usage-counter keys. Anything the
// page sends that is not one of the known forms counts nothing.
#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace corvak::olcum {

inline constexpr std::size_t kMostPagePairs = 300;
using PageCounterPair = std::pair<std::string, std::uint64_t>;

// At most the first 300 pairs, in order.
void count_page_pairs(std::span<const PageCounterPair> pairs);

// "uyari." + the rest of a notice key: lower-case letters and digits, other
// runs one "_", at most 56 characters; empty when nothing is left.
std::string warning_counter_suffix(std::string_view message_key);

}  // namespace corvak::olcum
