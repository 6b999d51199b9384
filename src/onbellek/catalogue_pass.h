#pragma once
// A background pass that writes the catalogue counts itself in the
// application state while it runs, so that a catalogue swap can wait for it;
// the last pass out closes the idle inference engines.
#include "lib/app_state.h"

namespace corvak::onbellek {

class CataloguePassScope {
 public:
  explicit CataloguePassScope(lib::AppState& state);
  ~CataloguePassScope();
  CataloguePassScope(const CataloguePassScope&) = delete;
  CataloguePassScope& operator=(const CataloguePassScope&) = delete;

 private:
  lib::AppState& state_;
};

}  // namespace corvak::onbellek
