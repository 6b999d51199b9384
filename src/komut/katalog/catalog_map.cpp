#include "komut/katalog/catalog_map.h"

#include "app/command_args.h"
#include "app/dispatcher.h"
#include "katalog/catalog_map.h"

namespace corvak::komut {

lib::CommandResult cmd_catalog_map(const lib::CommandCall& call) {
  CORVAK_ARG(sort, lib::read_arg<std::string>(call, "sort"));
  CORVAK_ARG(dir, lib::read_arg<std::string>(call, "dir"));
  CORVAK_ARG(previous, lib::read_optional_arg<std::string>(call, "onceki"));
  return lib::with_catalogue(call, [&](db::Connection& db) -> lib::CommandResult {
    auto map = katalog::build_catalog_map(db, sort, dir, previous);
    if (!map) return std::unexpected(map.error());
    return *map;
  });
}

}  // namespace corvak::komut
