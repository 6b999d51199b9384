/*
 * Reads one decision score from the database and reduces it to a single character, with "na"
 * standing for a missing row, a missing value and a failed read alike.
 */
#include "sense/decision_score.h"

#include <algorithm>
#include <cmath>

namespace corvak::sense {

std::string score_decile(std::optional<double> score) {
  if (!score || !std::isfinite(*score)) return "na";
  const double clamped = std::clamp(*score, 0.0, 1.0);
  // 0.87 gives 8; exactly 1.0 would give 10, so the cap keeps the result to one digit.
  const int digit = std::min(9, static_cast<int>(std::floor(clamped * 10.0)));
  return std::to_string(digit);
}

std::string sense_decision_score(db::Connection& db, std::int64_t file_id, std::string_view key) {
  auto read = db.prepare(
      "SELECT COALESCE(oy_payi, puan) FROM sense_karar_izi WHERE file_id = ?1 AND "
      "anahtar = ?2");
  if (!read || !read->bind_all(file_id, key)) return "na";
  auto row = read->step();
  if (!row || !*row) return "na";
  return score_decile(read->column_optional_double(0));
}

}  // namespace corvak::sense
