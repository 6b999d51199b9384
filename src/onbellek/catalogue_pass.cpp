/*
 * Counts running passes in the application state and ranks file ids by a copied list.
 */
#include "onbellek/catalogue_pass.h"

#include <algorithm>

#include "makine/engines.h"

namespace corvak::onbellek {

CataloguePassScope::CataloguePassScope(app::AppState& state) : state_(state) {
  state_.catalogue_passes_running.fetch_add(1, std::memory_order_acq_rel);
}

CataloguePassScope::~CataloguePassScope() {
  // fetch_sub gives the count before the subtraction, so 1 means no other pass is left.
  if (state_.catalogue_passes_running.fetch_sub(1, std::memory_order_acq_rel) == 1)
    makine::close_idle_engines();
}

FilmstripPriorityRank::FilmstripPriorityRank(app::AppState& state) {
  // An unusable list counts as empty.
  if (auto held = state.filmstrip_priority.lock()) priority_ = **held;
}

std::size_t FilmstripPriorityRank::operator()(std::int64_t id) const {
  const auto last = std::find(priority_.rbegin(), priority_.rend(), id);
  // With the list 5, 7, 5, id 5 gives 2, id 7 gives 1 and id 9 gives 3.
  return last == priority_.rend() ? priority_.size() : std::size_t(priority_.rend() - last - 1);
}

}  // namespace corvak::onbellek
