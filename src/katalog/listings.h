#pragma once
// The sidebar's tag list and the automatic filter chips beside the clip
// list. The collection list is list_collections_with_counts (collections.h).
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "search/facets.h"
#include "search/listing.h"

namespace corvak::katalog {

// One chip per tag in name order without regard to ASCII case: label = the
// name, count = the clips in the library carrying it (manual or automatic),
// the name empty.
db::SqlResult<std::vector<search::FilterChip>> list_tags_with_counts(db::Connection& db);
// A row of (id, name, count) as its chip.
search::FilterChip read_tag_row(const db::Statement& row);

// The listing context the page is showing, with the defaults of absent values.
struct AutoFilterRequest {
  std::vector<std::string> filters;
  std::string dil = "tr";
  std::string filter = "all";
  std::string tag;
  std::int64_t collection = 0;
  std::string scope = "all";
  std::int64_t anchor = 0;
};

// The context to count in: the scope, and in a similar-clips scope with an
// anchor, exactly the clips that lookup answers; or the lookup's error.
std::expected<search::ListingView, std::string> auto_filter_context(
    db::Connection& db, const AutoFilterRequest& request);
// Every chip that narrows that context, with the clips it would keep. The
// caller holds the catalogue lock for the whole call, so the similar clips
// and the counts see one catalogue state.
std::expected<std::vector<search::FilterChip>, std::string> auto_filter_chips(
    db::Connection& db, const AutoFilterRequest& request);

}  // namespace corvak::katalog
