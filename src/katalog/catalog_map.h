#pragma once
// The catalogue map: one small point per live clip in the clip view's order,
// with its state and which analyses it has, under a change key that lets a
// caller skip the read when nothing it shows can have changed.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"

namespace corvak::katalog {

struct CatalogPoint {
  std::int64_t id = 0;
  std::optional<std::string> state;
  std::int64_t in_col = 0;
  bool cozuldu = false, teslim = false, onizleme = false, goruntu = false, konusma = false,
       yazi = false;
};

// What the change key knows of the live connection: its identity, the
// changes made through it and its data version, read while the lock is held.
struct CatalogMapMark {
  std::string identity;
  std::uint64_t changes = 0;
  std::int64_t version = 0;
};
db::SqlResult<CatalogMapMark> catalog_map_mark(db::Connection& live);

// The caller holds the catalogue connection for the whole call, so the key
// and the points describe one state of the catalogue.
std::expected<nlohmann::ordered_json, std::string> build_catalog_map(
    db::Connection& db, const std::string& sort, const std::string& dir,
    const std::optional<std::string>& previous_key);
// The same, read on a read connection (app::read_beside_lock) whose snapshot
// began when `mark` was read of the live one: the key is the one the live
// connection would give.
std::expected<nlohmann::ordered_json, std::string> build_catalog_map(
    db::Connection& read, const CatalogMapMark& mark, const std::string& sort,
    const std::string& dir, const std::optional<std::string>& previous_key);
db::SqlResult<CatalogPoint> read_catalog_point(const db::Statement& row);

}  // namespace corvak::katalog
