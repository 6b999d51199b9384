#pragma once
// A background pass that writes the catalogue counts itself in the
// application state while it runs, so that a catalogue swap can wait for it;
// the last pass out closes the idle inference engines.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/app_state.h"

namespace corvak::onbellek {

class CataloguePassScope {
 public:
  explicit CataloguePassScope(app::AppState& state);
  ~CataloguePassScope();
  CataloguePassScope(const CataloguePassScope&) = delete;
  CataloguePassScope& operator=(const CataloguePassScope&) = delete;

 private:
  app::AppState& state_;
};

// The place of a file id in a copy of the state's `filmstrip_priority` (the
// clips the page last asked filmstrips for), taken once: a repeated id counts
// at its last place, an id not listed after all listed ones. Passes sort
// their clips stably by it, so those keep their own order among themselves.
class FilmstripPriorityRank {
 public:
  explicit FilmstripPriorityRank(app::AppState& state);
  std::size_t operator()(std::int64_t id) const;
  bool empty() const { return priority_.empty(); }

 private:
  std::vector<std::int64_t> priority_;
};

}  // namespace corvak::onbellek
