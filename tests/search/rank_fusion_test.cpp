// Rank fusion by weighted reciprocal rank.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "search/rank_fusion.h"

namespace corvak::search {
namespace {

using Ids = std::vector<std::int64_t>;

TEST(RankFusion, OrdersByTheSumOfVotes) {
  struct Case {
    const char* name;
    std::vector<RankedList> lists;
    Ids fused;
  };
  const Case cases[] = {
      {"no lists", {}, {}},
      {"only weight 0", {{{1, 2}, 0.0}}, {}},
      {"one list keeps its order", {{{5, 3, 9}, 0.5}}, {5, 3, 9}},
      // 1: 1/61 + 0.5/62 ≈ 0.024458; 3: 1/63 + 0.5/61 ≈ 0.024070; 2: 1/62 ≈ 0.016129.
      {"two weighted lists", {{{1, 2, 3}, 1.0}, {{3, 1}, 0.5}}, {1, 3, 2}},
      // 4 at 0 and 5: 1/61 + 1/66 beats 8 alone at 1.
      {"a repeated id votes twice", {{{4, 8, 9, 10, 11, 4}, 1.0}}, {4, 8, 9, 10, 11}},
      {"a negative weight changes nothing", {{{1, 2}, 1.0}, {{2, 7, 1}, -3.0}}, {1, 2}},
      // 7 and 9 both 0.5/61, 3 and 4 both 0.5/62: ties in the order first seen.
      {"equal votes keep the order first seen", {{{7, 3}, 0.5}, {{9, 4}, 0.5}}, {7, 9, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fuse_ranked_lists(c.lists), c.fused);
  }
}

// Many ids, repeats, far-apart and negative ids: the same as summing the
// votes per id in a map and ordering by score, then by first appearance.
TEST(RankFusion, ManyIdsMatchAPlainSum) {
  std::mt19937_64 random(5);
  std::vector<RankedList> lists = {{{}, 1.0}, {{}, 0.5}, {{}, 0.125}};
  for (RankedList& list : lists) {
    for (int i = 0; i < 30000; ++i) {
      const auto id = static_cast<std::int64_t>(random() % 40000);
      list.ids.push_back(i % 3 == 0 ? -id : id % 7 == 0 ? id << 40 : id);
    }
  }
  std::map<std::int64_t, std::pair<double, std::size_t>> sums;  // score, first seen
  for (const RankedList& list : lists) {
    for (std::size_t r = 0; r < list.ids.size(); ++r) {
      auto [at, fresh] = sums.try_emplace(list.ids[r], 0.0, sums.size());
      at->second.first += list.weight / (static_cast<double>(r) + 61.0);
    }
  }
  std::vector<std::pair<std::int64_t, std::pair<double, std::size_t>>> expected(sums.begin(),
                                                                                sums.end());
  std::ranges::sort(expected, [](const auto& a, const auto& b) {
    return a.second.first != b.second.first ? a.second.first > b.second.first
                                            : a.second.second < b.second.second;
  });
  Ids want;
  for (const auto& e : expected) want.push_back(e.first);
  EXPECT_EQ(fuse_ranked_lists(lists), want);
}

}  // namespace
}  // namespace corvak::search
