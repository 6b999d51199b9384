#pragma once
// The live clips per capture day in each clip's own zone, as the day filter
// (`capture_day_condition`) names the days.
#include <vector>

#include "db/sqlite.h"
#include "search/facets.h"

namespace corvak::search {

// Newest day first; name is the day (YYYY-MM-DD) in the clip's own zone.
db::SqlResult<std::vector<FilterChip>> count_clips_per_day(db::Connection& db);

}  // namespace corvak::search
