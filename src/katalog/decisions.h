#pragma once
// States ("keep", "maybe", "reject") and ratings: an append-only log in
// `decisions` whose newest row by id per clip and kind is the current value,
// the side effects of "maybe" and "reject" on collections and shot-list
// slots, and the readers of previous values that every undo row needs. The
// primitives are shared by the commands, the companion bridge, plugins and
// the duplicate-copy checks; all take the locked catalogue connection.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.h"
#include "katalog/undo_log.h"

namespace corvak::katalog {

// File id to its value; an id without a `files` row is absent, a clip without
// a value maps to none.
using ValueMap = std::map<std::int64_t, std::optional<std::string>>;

inline constexpr std::string_view current_state_sql =
    "(SELECT d.value FROM decisions d WHERE d.file_id = f.id AND d.kind = 'state' ORDER BY d.id "
    "DESC LIMIT 1)";
inline constexpr std::string_view current_rating_sql =
    "(SELECT d.value FROM decisions d WHERE d.file_id = f.id AND d.kind = 'rating' ORDER BY d.id "
    "DESC LIMIT 1)";

// The ids in decimal joined by ",", for IN lists (digits only, never text).
std::string id_list_text(const Ids& ids);

// Current-value readers: one query each; an empty list reads nothing.
db::SqlResult<ValueMap> file_state_flags(db::Connection& db, const Ids& ids);
db::SqlResult<ValueMap> current_ratings(db::Connection& db, const Ids& ids);
db::SqlResult<ValueMap> read_notes_by_ids(db::Connection& db, const Ids& ids);
db::SqlResult<ValueMap> read_titles_by_ids(db::Connection& db, const Ids& ids);

// (file id, collection id) pairs of the files, in the order SQLite gives them.
db::SqlResult<std::vector<std::pair<std::int64_t, std::int64_t>>> collection_memberships(
    db::Connection& db, const Ids& ids);

// One decision row per id (repeats kept) in one unit. Writes no undo row.
db::SqlResult<void> insert_decision(db::Connection& db, const Ids& ids, std::string_view kind,
                                    std::optional<std::string> value, std::int64_t created_at);

// One change of the slot that holds a clip.
struct SlotMove {
  std::optional<std::int64_t> left;     // the slot it left
  std::optional<std::int64_t> entered;  // the slot it entered
  std::int64_t file_id = 0;
  std::int64_t liste_id = 0;
  std::int64_t liste_created_at = 0;
  bool operator==(const SlotMove&) const = default;
};

// Empties every shot-list slot holding one of the files; one move per slot.
db::SqlResult<std::vector<SlotMove>> clear_shot_list_slots_for_file(db::Connection& db,
                                                                    const Ids& ids);
// The `kutucuk` undo row of a move.
UndoRecord slot_move_undo_record(const SlotMove& move);

// The decision with its side effects, inside the caller's open savepoint
// (which it leaves open); the undo rows to record, or the error's text.
std::expected<std::vector<UndoRecord>, std::string> apply_state_decision(
    db::Connection& db, const Ids& ids, std::optional<std::string> state, std::int64_t created_at);

// apply_state_decision and its undo group as one durable unit.
std::expected<void, std::string> set_state_for_files(db::Connection& db, const Ids& ids,
                                                     const std::optional<std::string>& state,
                                                     std::int64_t created_at);

// One state decision: the files and their new state (none clears it).
using StateDecision = std::pair<Ids, std::optional<std::string>>;

// Several decisions as one user action: each applied in order (empty file
// lists skipped), their undo rows and then the extra rows written as one new
// undo group, released durably. The group number, 0 when no row was written.
// On failure nothing of the action stays. Nests inside a caller's savepoint.
std::expected<std::int64_t, std::string> set_states_in_savepoint(
    db::Connection& db, const std::vector<StateDecision>& decisions,
    std::vector<UndoRecord> extra_rows, std::int64_t created_at);

// One rating decision per id (1 or more is stored as its decimal text, 0 or
// less clears) with its `rating` undo group, as one durable edit.
std::expected<void, std::string> set_rating(db::Connection& db, const Ids& ids, std::int64_t value,
                                            std::int64_t now);

}  // namespace corvak::katalog
