#pragma once
// A long successful reply whose value is an array, {"ok":[…]}, reaches the
// page in parts: runs of whole elements that the page reads one by one while
// the next is still on its way, then joins into the one array it answers.
#include <cstddef>
#include <string_view>
#include <vector>

namespace corvak::app {

struct ReplyRun {
  std::size_t begin = 0;  // the first byte of the run's first element
  std::size_t end = 0;    // one past its last element's last byte
};

// Up to `parts` runs of whole elements of the reply's array, about equal in
// size, covering all its elements in order; "[" + run + "]" is an array of
// the run's elements. Empty when the reply is not {"ok":[…]} with at least
// two elements, or its array does not end where the reply does.
std::vector<ReplyRun> array_reply_runs(std::string_view reply, std::size_t parts);

}  // namespace corvak::app
