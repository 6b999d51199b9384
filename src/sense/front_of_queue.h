#pragma once
// The clips the user asked the analyses to take first, in that order: one
// list for the process, read and copied by each analysis pass before a clip.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "runtime/guarded.h"

namespace corvak::sense {

Guarded<std::vector<std::int64_t>>& front_of_queue();

// Moves the items whose id is in `front` ahead of the others, in the list's
// order; the rest keep their order.
template <typename It, typename IdOf>
void order_by_front_of_queue(It first, It last, const std::vector<std::int64_t>& front, IdOf id_of) {
  const auto rank = [&](std::int64_t id) {
    return static_cast<std::size_t>(std::distance(front.begin(), std::find(front.begin(), front.end(), id)));
  };
  std::stable_sort(first, last, [&](const auto& a, const auto& b) { return rank(id_of(a)) < rank(id_of(b)); });
}

}  // namespace corvak::sense
