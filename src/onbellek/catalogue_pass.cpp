#include "onbellek/catalogue_pass.h"

#include "makine/engines.h"

namespace corvak::onbellek {

CataloguePassScope::CataloguePassScope(lib::AppState& state) : state_(state) {
  state_.catalogue_passes_running.fetch_add(1, std::memory_order_acq_rel);
}

CataloguePassScope::~CataloguePassScope() {
  if (state_.catalogue_passes_running.fetch_sub(1, std::memory_order_acq_rel) == 1)
    makine::close_idle_engines();
}

}  // namespace corvak::onbellek
