#pragma once
// Forgetting what the analysis produced: the analysis pauses, the catalogue
// moves to a new generation (results of the old one are not written), the
// analysis tables are emptied in one unit and the model frames deleted.
// Clips, the user's own moments, decisions and every other table stay.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace corvak::app {
struct AppState;
}

namespace corvak::sense {

// The number of rows deleted from moments, raw transcripts, frame vectors,
// sound traces and failure counters together.
std::expected<std::int64_t, std::string> clear_sense_results(app::AppState& state);

// The first 12 distinct ids in their order.
std::vector<std::int64_t> viewing_priority_of(const std::vector<std::int64_t>& ids);
// Replaces the list the analysis workers take first; a poisoned list keeps the old one.
void set_viewing_priority(const std::vector<std::int64_t>& ids);

}  // namespace corvak::sense
