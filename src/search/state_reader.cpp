#include "search/state_reader.h"

#include <memory>

namespace corvak::search {

db::SearchReader* state_reader_for(lib::AppState& state, db::Connection& catalogue) {
  // Made under the catalogue lock like every other use, so two searches
  // never both make one.
  if (!state.search_reader) {
    state.search_reader = lib::SearchReaderSlot(new db::SearchReader(&state.catalogue_readers),
                                                [](db::SearchReader* reader) { delete reader; });
  }
  return state.search_reader->for_search(catalogue, state.catalogue_generation.load());
}

void close_state_reader(lib::AppState& state) {
  if (state.search_reader) state.search_reader->close();
}

}  // namespace corvak::search
