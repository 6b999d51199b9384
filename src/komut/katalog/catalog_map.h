#pragma once
// The catalogue map: one small point per live clip in the clip view's order,
// with its state and which analyses it has, under a change key that lets a
// caller skip the read when nothing it shows can have changed.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/command_call.h"
#include "db/sqlite.h"

namespace corvak::komut::katalog {

struct CatalogPoint {
  std::int64_t id = 0;
  std::optional<std::string> state;
  std::int64_t in_col = 0;
  bool cozuldu = false, teslim = false, onizleme = false, goruntu = false, konusma = false,
       yazi = false;
};

// The caller holds the catalogue connection for the whole call, so the key
// and the points describe one state of the catalogue.
std::expected<nlohmann::ordered_json, std::string> build_catalog_map(
    db::Connection& db, const std::string& sort, const std::string& dir,
    const std::optional<std::string>& previous_key);
db::SqlResult<CatalogPoint> read_catalog_point(const db::Statement& row);

app::CommandResult cmd_catalog_map(const app::CommandCall& call);

}  // namespace corvak::komut::katalog
