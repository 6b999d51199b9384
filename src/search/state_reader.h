#pragma once
// The search's reader of the application state: made here, the first time a
// search reads beside the catalogue, and owned by the state, so that the
// state itself (app/) needs nothing of the search to be built.
#include "app/app_state.h"
#include "db/sqlite.h"
#include "search/okuyucu.h"

namespace corvak::search {

// The state's reader, ready for one search over `catalogue` (see
// SearchReader::for_search; null where the search must stay on the
// catalogue's connection). The caller holds the catalogue lock and passes
// the connection behind it.
search::SearchReader* state_reader_for(app::AppState& state, db::Connection& catalogue);

// The catalogue is about to be swapped (the caller holds its lock): the
// state's reader lets go of the old file. Nothing to do before a first search.
void close_state_reader(app::AppState& state);

}  // namespace corvak::search
