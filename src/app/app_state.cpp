/*
 * Moves the handed-over sender, folder and connection into the state; the other members start from
 * their defaults in the class.
 */
#include "app/app_state.h"

namespace corvak::app {

AppState::AppState(IncomingMediaChannel::Sender incoming_media, std::filesystem::path thumbs,
                   db::Connection catalogue_connection)
    : incoming_media_tx(std::move(incoming_media)),
      thumbs_dir(std::move(thumbs)),
      catalogue(std::move(catalogue_connection)) {}

AppState::~AppState() = default;

}  // namespace corvak::app
