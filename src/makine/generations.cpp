/*
 * Keeps two process-wide counters: one for changes to search data, one that numbers searches so
 * that an older search can find out it was replaced.
 */
#include "makine/generations.h"

namespace corvak::makine {

std::atomic<std::uint64_t>& search_data_generation() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

void raise_search_data_generation() { search_data_generation().fetch_add(1); }

std::atomic<std::uint64_t>& search_generation() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

SupersedeToken begin_search_generation() {
  // fetch_add gives the old value: from 7 the counter moves to 8 and the token holds 8.
  const std::uint64_t held = search_generation().fetch_add(1) + 1;
  return SupersedeToken{&search_generation(), held};
}

runtime::Expected<void> supersede_test(const std::optional<SupersedeToken>& token) {
  if (token && token->superseded())
    return std::unexpected(runtime::Error::cancelled(std::string(kSuperseded)));
  return {};
}

}  // namespace corvak::makine
