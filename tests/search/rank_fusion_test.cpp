// Rank fusion by weighted reciprocal rank.
#include <gtest/gtest.h>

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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fuse_ranked_lists(c.lists), c.fused);
  }
}

}  // namespace
}  // namespace corvak::search
