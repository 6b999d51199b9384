#pragma once
// The usage counters of searching: whether searches find something, how
// often an empty one is followed by another, a query rewritten or results
// left untouched, how long searches take and which analysis chips they
// use. Nothing here fails a search.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "search/kanit.h"

namespace corvak::search {

// Keys of 6 to 64 bytes of a-z, 0-9, "_" and "." that are a sense chip
// ("sense_…"), "karanlik" or "blurry"; sorted by bytes, each once.
std::vector<std::string> analysis_filter_keys(std::span<const std::string> keys);

// Called once per finished search, after the catalogue lock is released.
void record_search_telemetry(std::span<const std::int64_t> result_ids,
                             std::span<const std::string> filter_keys, bool visual_used,
                             double total_ms);

// The best evidence score of each result, as the decile of the last
// search's record; "na" for a result without scored evidence.
void store_result_deciles(std::span<const std::int64_t> result_ids,
                          const std::map<std::int64_t, std::vector<std::optional<float>>>& scores);

// The video list's part: the first use of each analysis chip, and the clips
// a listing filtered by scene chips showed (kept for the decisions made on
// them). The caller may hold the catalogue lock; it is always taken first.
void record_chip_listing(std::span<const std::string> filters,
                         std::span<const std::int64_t> listed_ids);

}  // namespace corvak::search
