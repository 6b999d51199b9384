// The one-digit strength of a chip's decision, read from the stored trace.
#include "sense/decision_score.h"

#include <gtest/gtest.h>

#include "support/catalogue_state.h"

namespace corvak::sense {
namespace {

class DecisionScoreTest : public corvak::testing::CatalogueStateTest {};

TEST_F(DecisionScoreTest, TheShareElseTheScoreAsOneDigit) {
  const auto id = add_file("/k/a.mov", 1);
  const struct {
    const char* oy_payi;
    const char* puan;
    const char* digit;
  } cases[] = {
      {"NULL", "0.42", "4"}, {"1.0", "NULL", "9"},   {"-0.3", "0.8", "0"}, {"0.77", "0.1", "7"},
      {"3.5", "NULL", "9"},  {"NULL", "NULL", "na"}, {"0.0", "NULL", "0"},
  };
  for (const auto& c : cases) {
    // The delete leaves a single row, so no earlier case can answer for this one.
    must(db().exec(
        "DELETE FROM sense_karar_izi; INSERT INTO sense_karar_izi (file_id, anahtar, oy_payi, "
        "ort_marj, "
        "puan, surum) VALUES (" +
        std::to_string(id) + ", 'sense_ic', " + c.oy_payi + ", 0.1, " + c.puan + ", 'v')"));
    EXPECT_EQ(sense_decision_score(db(), id, "sense_ic"), c.digit) << c.oy_payi << " " << c.puan;
  }
  EXPECT_EQ(sense_decision_score(db(), id, "sense_dis"), "na") << "no row";
  EXPECT_EQ(sense_decision_score(db(), id + 1, "sense_ic"), "na") << "no row";
}

}  // namespace
}  // namespace corvak::sense
