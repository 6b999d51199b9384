/*
 * Holds the process's one priority list, built on first use, and hands out copies of it.
 */
#include "sense/front_of_queue.h"

namespace corvak::sense {

Guarded<std::vector<std::int64_t>>& front_of_queue() {
  static Guarded<std::vector<std::int64_t>> list;
  return list;
}

std::vector<std::int64_t> clip_priority_list() {
  auto list = front_of_queue().lock();
  if (!list) return {};
  return **list;
}

}  // namespace corvak::sense
