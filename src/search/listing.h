#pragma once
// The listing query: one view of the catalogue (scope, filter keys, state,
// words, tag, collection, sort order) as one statement over the shared clip
// columns. Only fixed texts, parsed numbers and a day without apostrophes
// enter its text; words, state and tag are bound.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "search/clip_rows.h"

namespace corvak::search {

struct ListingView {
  std::string scope;
  std::vector<std::string> filters;
  // The computed set of the scopes "arama", "retake", "similar", "semantic".
  std::optional<std::vector<std::int64_t>> ids;
};

struct ListingRequest {
  std::string sort, dir, query, filter, tag;
  std::int64_t collection = 0;
  ListingView view;
};

// The caller holds the catalogue connection.
db::SqlResult<std::vector<search::VideoRow>> list(db::Connection& db,
                                                  const ListingRequest& request);
// The statement `list` runs; it binds ?1 query, ?2 filter, ?3 tag, ?4 collection.
std::string listing_statement(const ListingRequest& request);
// The ids of `list`'s rows in the same order: the same statement yielding only
// the id, so the row details it leaves out are never worked out.
db::SqlResult<std::vector<std::int64_t>> list_ids(db::Connection& db,
                                                  const ListingRequest& request);
std::string listing_ids_statement(const ListingRequest& request);

// The ORDER BY expression of a sort key over the listing's inner columns;
// unknown keys sort by shot_at.
std::string sort_column(std::string_view sort);
// Sort keys whose clips without a value go last in both directions.
bool sorts_missing_last(std::string_view sort);
// "asc" in any letter case.
bool is_ascending(std::string_view dir);

// The scope clause: empty or beginning with "AND". With `ids_parameter`
// (e.g. "?5"), a computed set is read from that parameter, bound to the
// JSON array listing_ids_json gives, instead of being written out.
std::string listing_where_sql(const ListingView& view, std::int64_t collection,
                              std::string_view tag, std::string_view ids_parameter = {});
// The view's computed set as a JSON array of ids; "[]" when it has none.
std::string listing_ids_json(const ListingView& view);

// "cekim_listesi:" and ASCII digits whose value is a positive 64-bit integer.
std::optional<std::int64_t> parse_shot_list_token(std::string_view text);

}  // namespace corvak::search
