#pragma once
// The most recent search request: its request number (if the page gave one)
// and its search generation, taken together under one lock so that
// `drop_active_search` never sees a generation without its number.
#include <cstdint>
#include <optional>

namespace corvak::search {

struct ActiveSearch {
  std::optional<std::uint64_t> istek;
  std::uint64_t generation = 0;
};

// Moves the search generation on and records the request; the new generation.
std::uint64_t begin_active_search(std::optional<std::uint64_t> istek);

// For the running request `istek`: moves the generation on (if no newer
// search did already), forgets the number and wakes the heavy-slot waiters.
// True when this call superseded the search.
bool drop_active_search(std::uint64_t istek);

ActiveSearch active_search();

}  // namespace corvak::search
