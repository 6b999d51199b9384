#include "search/rank_fusion.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace corvak::search {

std::vector<std::int64_t> fuse_ranked_lists(std::span<const RankedList> lists) {
  std::unordered_map<std::int64_t, double> scores;
  for (const RankedList& list : lists) {
    if (!(list.weight > 0)) continue;
    for (std::size_t r = 0; r < list.ids.size(); ++r)
      scores[list.ids[r]] += list.weight / (static_cast<double>(r) + 60.0 + 1.0);
  }
  std::vector<std::pair<std::int64_t, double>> pairs(scores.begin(), scores.end());
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::int64_t> ids;
  ids.reserve(pairs.size());
  for (const auto& [id, score] : pairs) ids.push_back(id);
  return ids;
}

}  // namespace corvak::search
