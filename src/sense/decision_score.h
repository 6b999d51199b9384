#pragma once
// How strongly a scene chip was decided for a clip, as one digit, for the
// usage counters that compare chips with the user's own decisions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace corvak::sense {

// "0" to "9" (floor of the score clamped to 0..1 times 10, capped at 9), or
// "na" when the score is missing or not finite.
std::string score_decile(std::optional<double> score);

// The decile of the chip's stored decision score for the clip (its vote
// share, else its score); "na" when there is none or the read fails.
std::string sense_decision_score(db::Connection& db, std::int64_t file_id, std::string_view key);

}  // namespace corvak::sense
