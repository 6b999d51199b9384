#include "search/aktif_arama.h"

#include <mutex>

#include "makine/generations.h"
#include "makine/heavy_slots.h"

namespace corvak::search {
namespace {

// A plain mutex: the record is plain data, so a failure inside leaves it usable.
std::mutex g_mutex;
ActiveSearch g_active;

}  // namespace

std::uint64_t begin_active_search(std::optional<std::uint64_t> istek) {
  std::lock_guard lock(g_mutex);
  const std::uint64_t generation = makine::begin_search_generation().held;
  g_active = {istek, generation};
  return generation;
}

bool drop_active_search(std::uint64_t istek) {
  std::lock_guard lock(g_mutex);
  if (g_active.istek != istek) return false;
  std::uint64_t expected = g_active.generation;
  const bool moved =
      makine::search_generation().compare_exchange_strong(expected, g_active.generation + 1);
  g_active.istek.reset();
  makine::wake_heavy_slot_waiters();
  return moved;
}

ActiveSearch active_search() {
  std::lock_guard lock(g_mutex);
  return g_active;
}

}  // namespace corvak::search
