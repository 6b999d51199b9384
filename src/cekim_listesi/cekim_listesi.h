#pragma once
// Shot lists: named, ordered rows of slots, each slot waiting for one clip.
// The tables' reader and the small slot primitives the list commands, the
// placement commands and the undo engine share. All take the catalogue
// connection already locked by the caller.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"

namespace corvak::cekim_listesi {

struct SlotClip {
  std::string ad;  // the clip's trimmed title when not blank, else its file name
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> thumb_path;
  std::optional<std::string> atlas_path;
  std::optional<std::int64_t> atlas_hucre_w, atlas_hucre_h, atlas_sutun, atlas_hucre_sayisi;
};

struct ShotListSlot {
  std::int64_t id = 0;
  std::int64_t sira = 0;
  std::string ad;
  std::optional<std::int64_t> file_id;
  std::optional<SlotClip> klip;  // none when empty or the clip's row is gone
};

struct ShotList {
  std::int64_t id = 0;
  std::string ad;
  std::int64_t sira = 0;
  std::optional<std::string> sablon;
  std::vector<ShotListSlot> kutucuklar;
};

// Lists by sira then id, each with its slots by sira then id.
db::SqlResult<std::vector<ShotList>> read_shot_lists(db::Connection& db);
// The page's array, members in the documented order.
nlohmann::ordered_json to_json(const std::vector<ShotList>& lists);

// The name itself when no other list holds it (ASCII case folded), else the
// first free "name n" for n = 2, 3, ...; `except` is the list being renamed.
db::SqlResult<std::string> unique_shot_list_name(db::Connection& db, std::string_view name,
                                                 std::optional<std::int64_t> except);
// Numbers the list's slots 1..n in (sira, id) order.
db::SqlResult<void> renumber_slots(db::Connection& db, std::int64_t liste_id);

struct SlotListAndClip {
  std::int64_t liste_id = 0;
  std::optional<std::int64_t> file_id;
};
// None when the slot does not exist.
db::SqlResult<std::optional<SlotListAndClip>> slot_list_and_clip(db::Connection& db,
                                                                 std::int64_t slot_id);
// (list id, its created_at); an error when the list does not exist.
db::SqlResult<std::pair<std::int64_t, std::int64_t>> shot_list_created_at(db::Connection& db,
                                                                          std::int64_t liste_id);
db::SqlResult<std::int64_t> slot_position(db::Connection& db, std::int64_t slot_id);
db::SqlResult<bool> clip_in_shot_list(db::Connection& db, std::int64_t liste_id,
                                      std::int64_t file_id);
// A clip without a files row fails on the foreign key, a second slot of one
// list for the same clip on the unique index.
db::SqlResult<void> set_slot_clip(db::Connection& db, std::int64_t slot_id,
                                  std::optional<std::int64_t> file_id);
// Deletes the slot and renumbers the rest of its list, in one unit; the
// slot's list and clip (none when there was no such slot).
db::SqlResult<std::optional<SlotListAndClip>> delete_shot_list_slot(db::Connection& db,
                                                                    std::int64_t slot_id);

}  // namespace corvak::cekim_listesi
