/*
 * Answers a command with a catalogue map built on the connection that read_beside_lock hands to
 * the first callback. The second callback takes a mark from the live connection, and the map is
 * built against that mark, so the two share the locals mark and answer.
 */
#include "komut/katalog/catalog_map.h"

#include <optional>

#include "app/command_args.h"
#include "app/dispatcher.h"
#include "app/read_beside.h"
#include "katalog/catalog_map.h"

namespace corvak::komut::katalog {

app::CommandResult cmd_catalog_map(const app::CommandCall& call) {
  CORVAK_ARG(sort, app::read_arg<std::string>(call, "sort"));
  CORVAK_ARG(dir, app::read_arg<std::string>(call, "dir"));
  CORVAK_ARG(previous, app::read_optional_arg<std::string>(call, "onceki"));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  // A point per clip: beside the lock, which the window's synchronous
  // commands then get at once.
  db::SqlResult<corvak::katalog::CatalogMapMark> mark =
      std::unexpected(db::SqliteError::generic("no mark"));
  app::CommandResult answer;
  auto read = app::read_beside_lock(
      **state,
      [&](db::Connection& db) {
        // mark starts as the "no mark" error, so running before the live callback answers an error
        // instead of dereferencing an empty result.
        if (!mark) {
          answer = std::unexpected(mark.error().message);
          return;
        }
        auto map = corvak::katalog::build_catalog_map(db, *mark, sort, dir, previous);
        if (!map) {
          answer = std::unexpected(map.error());
          return;
        }
        answer = std::move(*map);
      },
      [&](db::Connection& live) { mark = corvak::katalog::catalog_map_mark(live); });
  // Covers the read itself; a map that failed to build is reported through answer.
  if (!read) return std::unexpected(std::move(read).error());
  return answer;
}

}  // namespace corvak::komut::katalog
