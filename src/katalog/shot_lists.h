#pragma once
// The edits of shot lists and their slots, and the placing of clips in slots.
// Only deleting a list or a slot and moving clips are undoable; each of those
// writes its own undo group inside the edit's savepoint. All take the locked
// catalogue connection and answer a database failure with its text.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "katalog/decisions.h"

namespace corvak::katalog {

inline constexpr std::string_view kListSlotMissing = "error.backend.list_slot_missing";

std::expected<std::int64_t, std::string> create_shot_list(db::Connection& db, std::string_view ad,
                                                          std::span<const std::string> kutucuklar,
                                                          const std::optional<std::string>& sablon,
                                                          std::int64_t now);
// The name stored, which may carry a number.
std::expected<std::string, std::string> rename_shot_list(db::Connection& db, std::int64_t id,
                                                         std::string_view ad);
std::expected<void, std::string> delete_shot_list(db::Connection& db, std::int64_t id,
                                                  std::int64_t now);
std::expected<std::int64_t, std::string> add_slot(db::Connection& db, std::int64_t liste,
                                                  std::string_view ad);
std::expected<void, std::string> rename_slot(db::Connection& db, std::int64_t id,
                                             std::string_view ad);
std::expected<void, std::string> delete_slot(db::Connection& db, std::int64_t id, std::int64_t now);
std::expected<void, std::string> move_slot(db::Connection& db, std::int64_t id, std::int64_t sira);

// Puts the clip into the slot, keeping one slot per clip and list: a clip
// already elsewhere in the list moves, and the clip it displaces takes its old
// slot or leaves the list. None when the slot does not exist.
db::SqlResult<std::optional<std::vector<SlotMove>>> place_clip_in_slot(db::Connection& db,
                                                                       std::int64_t slot_id,
                                                                       std::int64_t file_id);
// One group of `kutucuk` rows; nothing for no move. A failure is logged.
db::SqlResult<std::int64_t> write_slot_undo_group(db::Connection& db,
                                                  std::span<const SlotMove> moves,
                                                  std::int64_t now);

std::expected<void, std::string> put_clip_in_slot(db::Connection& db, std::int64_t slot_id,
                                                  std::int64_t file_id, std::int64_t now);
struct SlotDrop {
  std::int64_t yerlesmeyen = 0;  // left out: no empty slot followed
  std::int64_t reddedilen = 0;   // left out: the clip is rejected
  bool operator==(const SlotDrop&) const = default;
};
// The first clip into the slot, the rest into the empty slots behind it.
// Rejected clips are left out, since a reject empties every slot of a clip.
std::expected<SlotDrop, std::string> drop_clips_on_slot(db::Connection& db, std::int64_t slot_id,
                                                        const Ids& ids, std::int64_t now);
std::expected<void, std::string> empty_slot(db::Connection& db, std::int64_t slot_id,
                                            std::int64_t now);

}  // namespace corvak::katalog
