#pragma once
// Turning raw cosine scores into a short list of clear hits: the dot product
// every unit-vector comparison uses, the best frame per clip with a correction
// for clips with many frames, a robust noise floor, and the cut (floor, share
// of the top score, cliff, cap).
//
//   auto cut = analyse_score_distribution(query, frames, 400, stop, 0.065f, 0.72f);
//   for (const ScoreRow& r : cut.rows) ...   // best first; cut.clear_count above the cliff
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvak::makine {

// The sum of a[i]·b[i] in 32-bit floats in a fixed order: eight partial sums
// over the first 8·⌊n/8⌋ elements, combined pairwise, plus the tail summed in
// order. Lists of different lengths are compared over the shorter one.
float dot_product(std::span<const float> a, std::span<const float> b);

struct FrameRow {
  std::vector<float> vector;
  std::int64_t file_id = 0;
  std::int64_t time = 0;
};

struct ScoreRow {
  std::int64_t file_id = 0;
  float score = 0;
  std::int64_t time = 0;
  bool operator==(const ScoreRow&) const = default;
};

// Descending with NaN last: a strict weak order even when scores are NaN.
bool score_after(float x, float y);

struct ScoreCut {
  std::vector<ScoreRow> rows;  // best first
  std::size_t clear_count = 0;
  bool no_cliff = false;
};

using ScoreStopTest = std::function<bool()>;

inline constexpr std::size_t kNoCap = std::numeric_limits<std::size_t>::max();

// One row per clip (no particular order), or none when the stop test fired
// (asked before every 4096th row).
std::optional<std::vector<ScoreRow>> score_rows_against_vector(std::span<const float> query,
                                                               std::span<const FrameRow> rows,
                                                               const ScoreStopTest& stop);

// The base with fewer than 8 rows; otherwise the median of the lower half plus
// 2.5 spreads (at least 0.004), and never below half the base.
float score_floor(std::span<const ScoreRow> rows, float base);

// `rows` ordered by score descending.
ScoreCut cut_scores(std::span<const ScoreRow> rows, std::size_t cap, float base, float rel);

// cut_scores of `rows` stably sorted by score descending, sorting only the
// rows at or above the floor.
ScoreCut cut_unsorted_scores(std::vector<ScoreRow> rows, std::size_t cap, float base, float rel);

ScoreCut analyse_score_distribution(std::span<const float> query, std::span<const FrameRow> rows,
                                    std::size_t cap, const ScoreStopTest& stop, float base,
                                    float rel);

struct ScoreInspectionRow {
  std::int64_t id = 0;
  std::string name;
  float score = 0;
  bool passes = false;
};
// Adds the member "rows" to an object being written; the text ends up as
// "rows":[{"id":…,"name":…,"score":…,"passes":…},…] with no spaces.
void write_score_rows(nlohmann::ordered_json& object, std::span<const ScoreInspectionRow> rows);

}  // namespace corvak::makine
