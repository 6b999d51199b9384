#pragma once
// How the visual channel scores the whole library for one query text: every
// clip with frame vectors of the query's dimension scored by its best frame,
// the noise floor, the largest relative drop between neighbouring scores,
// how many clips pass the visual cut searches use, and the 60 best clips.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "makine/score_cut.h"

namespace corvak::app {
struct AppState;
}

namespace corvak::search {

inline constexpr float kVisualScoreFloor = 0.065f;
inline constexpr float kVisualScoreRatio = 0.72f;
inline constexpr std::size_t kScoreReportRows = 60;

struct ScoreCliff {
  std::size_t at = 0;  // clips above the drop
  float drop = 0;      // relative, 0 to 1
  bool operator==(const ScoreCliff&) const = default;
};

// The largest relative drop while both neighbours stay above `floor`;
// `sorted` holds the clips' best scores, highest first.
std::optional<ScoreCliff> find_score_cliff(std::span<const makine::ScoreRow> sorted, float floor);

std::expected<nlohmann::ordered_json, std::string> search_scores(app::AppState& state,
                                                                 const std::string& query);

}  // namespace corvak::search
