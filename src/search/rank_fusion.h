#pragma once
// Weighted reciprocal-rank fusion: every list votes for each of its ids with
// weight / (position + 61), positions counted from 0. Only positions count,
// never the scores behind the lists, so full-text, frame-vector and
// text-vector hits fuse without their scores being comparable.
#include <cstdint>
#include <span>
#include <vector>

namespace corvak::search {

struct RankedList {
  std::vector<std::int64_t> ids;  // best first; a repeated id votes again
  double weight = 0;              // zero or negative: the list is left out
};

// The distinct ids, highest fused score first; equal scores in the order
// their ids first appear (list by list, best first).
std::vector<std::int64_t> fuse_ranked_lists(std::span<const RankedList> lists);

}  // namespace corvak::search
