#include "komut/katalog/catalog_map.h"

#include "app/command_args.h"
#include "app/dispatcher.h"
#include "katalog/catalog_map.h"

namespace corvak::komut::katalog {

app::CommandResult cmd_catalog_map(const app::CommandCall& call) {
  CORVAK_ARG(sort, app::read_arg<std::string>(call, "sort"));
  CORVAK_ARG(dir, app::read_arg<std::string>(call, "dir"));
  CORVAK_ARG(previous, app::read_optional_arg<std::string>(call, "onceki"));
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    auto map = corvak::katalog::build_catalog_map(db, sort, dir, previous);
    if (!map) return std::unexpected(map.error());
    return *map;
  });
}

}  // namespace corvak::komut::katalog
