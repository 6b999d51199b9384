#pragma once
// The counted keys' sums in one pass over the context's clips. Each clip's
// columns are read once and the keys that test only the clip's own columns
// are decided here; the keys that look into other tables, and the active
// keys of the context, come from the statement as one 0/1 column each.
// This gives the counts of one SUM(CASE …) per key over the same rows at a
// fraction of the statement's work.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "search/facets.h"

namespace corvak::search {

// The count of each key, in the order given; none when a clip holds a
// value of a storage class these tests do not read (text in a number
// column, a blob, a text with a NUL byte, an integer beyond 2^53, more than
// 64 active keys): the caller then counts with the per-key sums.
db::SqlResult<std::optional<std::vector<std::int64_t>>> count_keys_per_row(
    db::Connection& db, const FacetContext& context, std::span<const std::string_view> keys);

}  // namespace corvak::search
