#pragma once
// Facet counts: how many clips each filter chip would leave, every counted
// key in one statement, and the chip families whose members come from the
// catalogue itself (sources, import batches, cameras, shoots, days, places,
// sense chips). Also the small reads of cameras, shoots, days and undecided
// hashed clips that other commands use directly.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"

namespace corvak::search {

struct FilterChip {
  std::int64_t id = 0;
  std::string name;
  std::string label;
  std::int64_t count = 0;
  std::optional<std::int64_t> an;
  std::optional<std::int64_t> yuva;
  bool operator==(const FilterChip&) const = default;
};
// "id", "name", "label", "count", then "an" and "yuva" only when present.
void to_json(nlohmann::ordered_json& j, const FilterChip& chip);

struct FacetContext {
  std::vector<std::string> active_keys;
  // Appended after "WHERE f.deleted_at IS NULL": empty or beginning with "AND".
  std::string base_clause;
};

// The base clause and the conditions of the active keys outside the
// counted key's own group.
std::string facet_context_sql(const FacetContext& context, std::string_view key);

// The counted keys (counted_filter_keys), in their order.
db::SqlResult<std::vector<FilterChip>> count_clips_per_filter(db::Connection& db,
                                                              const FacetContext& context);
// The chips of count_filter_facets that count over the whole library
// whatever the context: the gates first, then sessions and days.
struct LibraryChips {
  std::vector<FilterChip> gates, timed;
  bool operator==(const LibraryChips&) const = default;
};
db::SqlResult<LibraryChips> count_library_chips(db::Connection& db, std::string_view state_keyword);
// `library`: those chips already counted for this keyword; null counts them.
db::SqlResult<std::vector<FilterChip>> count_filter_facets(db::Connection& db,
                                                           const FacetContext& context,
                                                           std::string_view state_keyword,
                                                           const LibraryChips* library = nullptr);
db::SqlResult<std::vector<FilterChip>> count_clips_per_sense_chip(db::Connection& db,
                                                                  const FacetContext& context,
                                                                  std::string_view language,
                                                                  bool with_sense_chips,
                                                                  bool with_unfinished_take);
db::SqlResult<std::vector<FilterChip>> count_clips_per_place(db::Connection& db,
                                                             const FacetContext& context,
                                                             std::string_view language);

// One per display name (letter case aside), most clips first, then by name.
db::SqlResult<std::vector<FilterChip>> count_clips_per_camera(db::Connection& db);

struct Shoot {
  std::int64_t start = 0, end = 0, count = 0;
  bool operator==(const Shoot&) const = default;
};
// Runs of capture times without a gap over 90 minutes, of at least 2 clips,
// newest first.
db::SqlResult<std::vector<Shoot>> list_shoots(db::Connection& db);

}  // namespace corvak::search
