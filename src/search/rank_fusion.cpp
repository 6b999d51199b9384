#include "search/rank_fusion.h"

#include <algorithm>
#include <utility>

namespace corvak::search {
namespace {

// Spreads consecutive ids over the table (the splitmix64 finaliser).
std::uint64_t mix(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

std::vector<std::int64_t> fuse_ranked_lists(std::span<const RankedList> lists) {
  std::size_t votes = 0;
  for (const RankedList& list : lists) {
    if (list.weight > 0) votes += list.ids.size();
  }
  // Each id's place in `fused`, by open addressing over a table with room for
  // every vote: searches fuse tens of thousands of ids, and a node per id in
  // a map cost more than the sums.
  struct Fused {
    std::int64_t id;
    double score;
  };
  std::vector<Fused> fused;
  fused.reserve(votes);
  constexpr std::uint32_t kEmpty = 0;  // places are stored plus one
  std::size_t size = 16;
  while (size < 2 * votes) size *= 2;
  std::vector<std::uint32_t> places(size, kEmpty);
  const std::size_t mask = size - 1;
  for (const RankedList& list : lists) {
    if (!(list.weight > 0)) continue;
    for (std::size_t r = 0; r < list.ids.size(); ++r) {
      const std::int64_t id = list.ids[r];
      std::size_t at = mix(static_cast<std::uint64_t>(id)) & mask;
      while (places[at] != kEmpty && fused[places[at] - 1].id != id) at = (at + 1) & mask;
      if (places[at] == kEmpty) {
        fused.push_back({id, 0.0});
        places[at] = static_cast<std::uint32_t>(fused.size());
      }
      fused[places[at] - 1].score += list.weight / (static_cast<double>(r) + 60.0 + 1.0);
    }
  }
  // Equal scores keep the order in which their ids were first seen.
  std::stable_sort(fused.begin(), fused.end(),
                   [](const Fused& a, const Fused& b) { return a.score > b.score; });
  std::vector<std::int64_t> ids;
  ids.reserve(fused.size());
  for (const Fused& f : fused) ids.push_back(f.id);
  return ids;
}

}  // namespace corvak::search
