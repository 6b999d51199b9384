#pragma once
// Saved searches: the typed phrases and exclusions of a search kept under a
// name in table saved_searches. The catalogue side treats the text as
// opaque; the caller holds the catalogue lock.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace corvak::search {

struct SavedSearch {
  std::int64_t id = 0;
  std::string name;
  std::string query;
  bool operator==(const SavedSearch&) const = default;
};

// By name, in byte order (capitals before small letters).
std::expected<std::vector<SavedSearch>, std::string> list_saved_searches(db::Connection& db);
// The id of the saved search with the trimmed name; saving a name again
// replaces its text and keeps its id and first created_at.
std::expected<std::int64_t, std::string> save_search(db::Connection& db, std::string_view name,
                                                     std::string_view query,
                                                     std::int64_t created_at);
std::expected<void, std::string> delete_saved_search(db::Connection& db, std::int64_t id);

}  // namespace corvak::search
