#pragma once
// Collections: the user's own groups of clips (folders on the page), up to
// nine of them on the shortcut slots 1 to 9. Being in a collection and being
// "maybe" or "reject" exclude each other. Every change is one undo group.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.h"
#include "katalog/undo_log.h"
#include "search/facets.h"

namespace corvak::katalog {

// The first collection (except the given one) whose folded name equals the
// folded name given.
db::SqlResult<std::optional<std::int64_t>> find_collection_by_folded_name(
    db::Connection& db, std::string_view name, std::optional<std::int64_t> except);
// The existing collection of that folded name, or a new one on the preferred
// slot when it is free, else on the lowest free slot; (id, created).
db::SqlResult<std::pair<std::int64_t, bool>> find_or_create_collection(
    db::Connection& db, std::string_view name, std::int64_t created_at,
    std::optional<std::int64_t> preferred_slot);
// The collection's slot; an error when there is no such collection.
db::SqlResult<std::optional<std::int64_t>> collection_slot(db::Connection& db,
                                                           std::int64_t collection_id);
// Adds or removes the files and refreshes their search rows; no undo row.
db::SqlResult<void> set_collection_item(db::Connection& db, std::int64_t collection_id,
                                        const Ids& ids, bool member);
// The membership change with the states it clears and its undo group.
std::expected<void, std::string> set_collection_membership(db::Connection& db,
                                                           std::int64_t collection_id,
                                                           const Ids& ids, bool member,
                                                           std::int64_t now);
// Records the collection and its members under `group`, deletes it and
// refreshes the members' search rows, all in one unit. A collection that does
// not exist writes and deletes nothing.
db::SqlResult<void> delete_collection_with_undo(db::Connection& db, std::int64_t collection_id,
                                                std::int64_t group, std::int64_t now);
// One chip per collection, by id: label = its name, count = its members still
// in the library, yuva = its slot; the name is empty and there is no moment.
db::SqlResult<std::vector<search::FilterChip>> list_collections_with_counts(db::Connection& db);

// The commands' edits over the locked connection.
std::expected<std::int64_t, std::string> create_collection(db::Connection& db,
                                                           std::string_view name,
                                                           std::optional<std::int64_t> yuva,
                                                           std::int64_t now);
std::expected<void, std::string> swap_collection_slots(db::Connection& db, std::int64_t a,
                                                       std::int64_t b);
std::expected<void, std::string> delete_collection(db::Connection& db, std::int64_t collection_id,
                                                   std::int64_t now);
// A name another collection holds (folded) answers the structured
// "error.backend.duplicate_collection_name".
std::expected<void, std::string> rename_collection(db::Connection& db, std::int64_t collection_id,
                                                   std::string_view name, std::int64_t now);

struct CollectionName {
  std::int64_t id = 0;
  std::string name;
};
// Every collection, in the order they were made.
db::SqlResult<std::vector<CollectionName>> list_collection_names(db::Connection& db);

}  // namespace corvak::katalog
