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

// A copy of the list taken under its lock, so a round sorts without holding
// it; a poisoned lock reads as an empty list.
std::vector<std::int64_t> clip_priority_list();

// Moves the items whose id is in `front` ahead of the others, in the list's
// order; the rest keep their order.
template <typename It, typename IdOf>
void order_by_front_of_queue(It first, It last, const std::vector<std::int64_t>& front,
                             IdOf id_of) {
  const auto rank = [&](std::int64_t id) {
    return static_cast<std::size_t>(
        std::distance(front.begin(), std::find(front.begin(), front.end(), id)));
  };
  std::stable_sort(first, last,
                   [&](const auto& a, const auto& b) { return rank(id_of(a)) < rank(id_of(b)); });
}

// A round's step before its candidate at `next`: when the list holds ids and
// at least two candidates remain, the listed ones among them move ahead.
// Read again before every clip, so a priority given meanwhile counts at once.
template <typename Row, typename IdOf>
void put_priority_clips_first(std::vector<Row>& rows, std::size_t next, IdOf id_of) {
  if (next >= rows.size() || rows.size() - next < 2) return;
  const auto front = clip_priority_list();
  if (front.empty()) return;
  order_by_front_of_queue(rows.begin() + static_cast<std::ptrdiff_t>(next), rows.end(), front,
                          id_of);
}

}  // namespace corvak::sense
