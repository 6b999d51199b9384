#include "search/state_reader.h"

#include <memory>

namespace corvak::search {

search::SearchReader* state_reader_for(app::AppState& state, db::Connection& catalogue) {
  // Made under the catalogue lock like every other use, so two searches
  // never both make one.
  if (!state.search_reader) {
    state.search_reader =
        app::SearchReaderSlot(new search::SearchReader(&state.catalogue_readers),
                              [](search::SearchReader* reader) { delete reader; });
  }
  return state.search_reader->for_search(catalogue, state.catalogue_generation.load());
}

void close_state_reader(app::AppState& state) {
  if (state.search_reader) state.search_reader->close();
}

}  // namespace corvak::search
