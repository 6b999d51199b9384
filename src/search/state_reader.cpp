// The application state's constructor and destructor live beside the
// search's reader: the state's header only declares the reader's type, so
// that the application base stays below the search.
#include "app/app_state.h"

#include "search/okuyucu.h"

namespace corvak::lib {

AppState::AppState(IncomingMediaChannel::Sender incoming_media, std::filesystem::path thumbs,
                   db::Connection catalogue_connection)
    : incoming_media_tx(std::move(incoming_media)),
      thumbs_dir(std::move(thumbs)),
      catalogue(std::move(catalogue_connection)),
      search_reader(std::make_unique<db::SearchReader>(&catalogue_readers)) {}

AppState::~AppState() = default;

}  // namespace corvak::lib
