// The QR code of the companion application's address.
#include <gtest/gtest.h>

#include "eslik/src/qr.h"

namespace corvak::eslik {
namespace {

int dark_count(const QrGrid& g) {
  int n = 0;
  for (bool d : g.dark) n += d ? 1 : 0;
  return n;
}

TEST(CompanionQr, AnswerIsFixedAndDrawsEveryDarkModule) {
  auto first = companion_qr_answer();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->dump(), companion_qr_answer()->dump());
  // The symbol is 29 modules wide and the drawing adds a light border of 4 on each side: 29 + 2 *
  // 4 = 37. The path's opening M4,4 is the same offset.
  EXPECT_EQ((*first)["boyut"], 37);
  EXPECT_EQ((*first)["adres"], "https://nalvoworks.example/corvakgo");
  const std::string yol = (*first)["yol"];
  EXPECT_EQ(yol.rfind("M4,4h1v1h-1z", 0), 0u);
  auto symbol = encode_qr(companion_app_address());
  ASSERT_TRUE(symbol);
  std::size_t pieces = 0;
  // Each dark module is its own subpath opened by an M, so the count catches a module left out or
  // drawn twice.
  for (std::size_t at = 0; (at = yol.find('M', at)) != std::string::npos; ++at) ++pieces;
  EXPECT_EQ(pieces, static_cast<std::size_t>(dark_count(symbol->grid)));
  EXPECT_EQ(first->size(), 3u);
  EXPECT_EQ(first->begin().key(), "boyut");
}

TEST(CompanionQr, TheLowestScoringMaskWinsTiesTheLower) {
  auto symbol = encode_qr(companion_app_address());
  ASSERT_TRUE(symbol);
  QrGrid plain = symbol->grid;
  // Masking is its own inverse, so applying the chosen mask again uncovers the unmasked data. The
  // format bits still name that mask until draw_format_bits overwrites them in the loop.
  apply_qr_mask(plain, symbol->mask);
  int best = -1, best_score = 0;
  for (int mask = 0; mask < 8; ++mask) {
    QrGrid g = plain;
    apply_qr_mask(g, mask);
    draw_format_bits(g, mask);
    const int score = qr_penalty(g);
    // The strict comparison keeps the earlier mask on equal scores.
    if (best < 0 || score < best_score) {
      best = mask;
      best_score = score;
    }
    if (mask == symbol->mask) {
      EXPECT_EQ(g.dark, symbol->grid.dark);
    }
  }
  EXPECT_EQ(symbol->mask, best);
}

TEST(CompanionQr, MaskTwiceRestoresAndFormatBitsAreLevelM) {
  auto symbol = encode_qr(companion_app_address());
  ASSERT_TRUE(symbol);
  QrGrid g = symbol->grid;
  for (int mask = 0; mask < 8; ++mask) {
    apply_qr_mask(g, mask);
    apply_qr_mask(g, mask);
    EXPECT_EQ(g.dark, symbol->grid.dark) << mask;
  }
  // Level M, mask 0: 101010000010010 (first copy, bits 14..0 read along row 8).
  QrGrid f{};
  draw_format_bits(f, 0);
  std::string bits;
  // Column 6 and row 6 are skipped because the timing patterns run there; 8 + 7 modules give the
  // 15 bits.
  for (int col : {0, 1, 2, 3, 4, 5, 7, 8}) bits += f.at(8, col) ? '1' : '0';
  for (int row : {7, 5, 4, 3, 2, 1, 0}) bits += f.at(row, 8) ? '1' : '0';
  EXPECT_EQ(bits, "101010000010010");
  EXPECT_TRUE(f.at(21, 8));  // the dark module
}

TEST(CompanionQr, PenaltyRules) {
  // All light: runs of 29 in 58 lines, 784 blocks, balance k = 9.
  QrGrid light{};
  // A run of 29 costs 3 for its first five modules and 1 for each of the other 24. No dark module
  // at all is 50 points off balance, scored 9 * 10.
  EXPECT_EQ(qr_penalty(light), 58 * (3 + 24) + 28 * 28 * 3 + 90);
  EXPECT_FALSE(encode_qr("too short"));
}

}  // namespace
}  // namespace corvak::eslik
