// The application state linked with its own layer and the ones below only:
// should any piece of it be defined in a higher layer again, this program
// stops linking.
#include "app/app_state.h"

int main() {
  auto db = corvak::db::Connection::open_in_memory();
  if (!db) return 1;
  auto [tx, rx] = corvak::app::IncomingMediaChannel::make();
  corvak::app::AppState state(std::move(tx), "thumbs", std::move(*db));
  return 0;
}
