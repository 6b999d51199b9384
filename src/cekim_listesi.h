#pragma once
// Shot lists: named lists of slots, each slot waiting for one clip. Here the
// reader and the creator that the dispatcher's commands use.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "runtime/guarded.h"

namespace corvak {

struct ShotClip {
  std::string ad;  // the clip's title when not blank, else its file name
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> thumb_path;
  std::optional<std::string> atlas_path;
  std::optional<std::int64_t> atlas_hucre_w, atlas_hucre_h, atlas_sutun, atlas_hucre_sayisi;
};

struct ShotSlot {
  std::int64_t id = 0;
  std::int64_t sira = 0;
  std::string ad;
  std::optional<std::int64_t> file_id;
  std::optional<ShotClip> klip;  // when the slot's file row exists
};

struct ShotList {
  std::int64_t id = 0;
  std::string ad;
  std::int64_t sira = 0;
  std::optional<std::string> sablon;
  std::vector<ShotSlot> kutucuklar;
};

// Lists by sira then id, each with its slots by sira then id.
db::SqlResult<std::vector<ShotList>> cekim_listeleri(db::Connection& db);
// The page's array, members in the documented order.
nlohmann::ordered_json to_json(const std::vector<ShotList>& lists);

// Creates the list after the existing ones with one slot per name, in one
// unit, under the catalogue's lock; gives the new list's id.
std::expected<std::int64_t, std::string> cekim_listesi_olustur(
    Guarded<db::Connection>& catalogue, const std::string& ad,
    const std::vector<std::string>& kutucuklar, const std::optional<std::string>& sablon);

}  // namespace corvak
