// Score cutting: the fixed summation order of the dot product, the many-frame
// correction, the noise floor and the cut's floor, share, cliff and cap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "makine/score_cut.h"

namespace corvak::makine {
namespace {

// Numbers the rows from 1 in the order given and sets each time to 0. The scores are not sorted,
// so a caller that needs an order has to write it that way.
std::vector<ScoreRow> rows_of(std::initializer_list<float> scores) {
  std::vector<ScoreRow> rows;
  std::int64_t id = 1;
  for (float s : scores) rows.push_back({id++, s, 0});
  return rows;
}

std::vector<float> scores_of(const std::vector<ScoreRow>& rows) {
  std::vector<float> out;
  for (const auto& r : rows) out.push_back(r.score);
  return out;
}

// Compares the stored bytes, because == would call 0.0 and -0.0 equal and a NaN different from
// itself.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(DotProduct, FollowsTheFixedSummationOrder) {
  // Values chosen so that another order of the additions gives other bits.
  std::vector<float> a, b;
  // The exponents are scattered over -11 to 11 and -9 to 9, and every third product is negative.
  // Large and small terms of both signs meet, so rounding depends on which are added first.
  for (int i = 0; i < 16; ++i) {
    a.push_back(std::ldexp(1.0f + i * 0.37f, (i * 7) % 23 - 11));
    b.push_back(std::ldexp(1.0f - i * 0.041f, (i * 5) % 19 - 9) * (i % 3 ? 1.0f : -1.0f));
  }
  // n = 3: the tail alone, in index order.
  const float tail3 = (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2];
  EXPECT_TRUE(same_bits(dot_product(std::span(a).first(3), std::span(b).first(3)), tail3));

  // n = 16: two rounds of eight partial sums, combined pairwise, no tail.
  float s[8];
  // Partial sum j takes the elements j and j + 8, so sum 0 is made of products 0 and 8.
  for (int j = 0; j < 8; ++j) s[j] = a[j] * b[j] + a[j + 8] * b[j + 8];
  const float combined = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
  EXPECT_TRUE(same_bits(dot_product(a, b), combined));

  float serial = 0;
  for (int i = 0; i < 16; ++i) serial += a[i] * b[i];
  // If both orders gave the same bits here, the check above would also pass for a plain
  // left-to-right sum.
  EXPECT_FALSE(same_bits(serial, combined)) << "the fixture must tell the orders apart";
}

TEST(ScoreRows, BestFramePerClipAndTheManyFrameCorrection) {
  const std::vector<float> query = {1, 0};
  auto frames_of = [](std::int64_t clip, int n, float top) {
    std::vector<FrameRow> rows;
    for (int i = 0; i < n; ++i) {
      // Each frame is a unit vector, so against the query (1, 0) its score is x itself. The best
      // frame sits at n / 2, which is index 8 and time 8000 for both 16 and 17 frames.
      const float x = i == n / 2 ? top : 0.1f;
      rows.push_back({{x, std::sqrt(1 - x * x)}, clip, i * 1000});
    }
    return rows;
  };
  // The correction starts above 16 frames, so these two counts lie on either side of it.
  for (int n : {16, 17}) {
    SCOPED_TRACE(n);
    auto rows = frames_of(1, n, 0.6f);
    const auto other = frames_of(2, 3, 0.3f);
    rows.insert(rows.end(), other.begin(), other.end());
    auto scored = score_rows_against_vector(query, rows, {});
    ASSERT_TRUE(scored.has_value());
    ASSERT_EQ(scored->size(), 2u);
    const ScoreRow& clip = (*scored)[0].file_id == 1 ? (*scored)[0] : (*scored)[1];
    EXPECT_EQ(clip.time, (n / 2) * 1000);

    double sum = 0, sq = 0;
    // rows also holds the three frames of the second clip, so the spread is taken over all frames
    // scored and not per clip. For n = 17 that is 20 frames with mean 0.135 and a sigma of about
    // 0.115.
    for (const auto& r : rows) {
      const float s = dot_product(query, r.vector);
      sum += s;
      sq += static_cast<double>(s) * s;
    }
    const double m = static_cast<double>(rows.size());
    // Rounding can push the variance slightly below zero, and its square root would then be NaN.
    // The lower bound of 0 prevents that.
    const float sigma =
        static_cast<float>(std::sqrt(std::max(sq / m - (sum / m) * (sum / m), 0.0)));
    // √(2·ln 16) is 2.35482, so the correction grows from zero instead of jumping. At 17 frames
    // the factor is 2.38043 − 2.35482 ≈ 0.0256, and 0.6 drops to about 0.597.
    const float expected =
        n < 17 ? 0.6f : 0.6f - sigma * (std::sqrt(2.0f * std::log(17.0f)) - 2.35482f);
    EXPECT_FLOAT_EQ(clip.score, expected);
    if (n == 17) {
      EXPECT_LT(clip.score, 0.6f);
    }
  }
}

TEST(ScoreRows, TiesKeepTheEarlierFrameAndOtherLengthsAreSkipped) {
  const std::vector<float> query = {1, 0};
  // The first two frames both score 0.5 and the earlier time wins. The third would score highest
  // but has three components against the query's two, so it is left out without failing the call.
  const std::vector<FrameRow> rows = {
      {{0.5f, 0.5f}, 7, 100}, {{0.5f, 0.1f}, 7, 200}, {{0.9f, 0.0f, 0.0f}, 7, 300}};
  auto scored = score_rows_against_vector(query, rows, {});
  ASSERT_TRUE(scored.has_value());
  ASSERT_EQ(scored->size(), 1u);
  EXPECT_EQ((*scored)[0], (ScoreRow{7, 0.5f, 100}));
}

TEST(ScoreRows, InterleavedFramesFindTheirClipInFirstSeenOrder) {
  // Frames of many clips taken in turns, as an unordered read gives them:
  // clip c's best frame is in round c % 3.
  const std::vector<float> query = {1, 0};
  constexpr int kClips = 3000;
  std::vector<FrameRow> rows;
  for (int round = 0; round < 3; ++round) {
    for (int c = 0; c < kClips; ++c) {
      // The other rounds score 0.2, 0.3 or 0.4, so the best frame is never tied.
      const float x = round == c % 3 ? 0.8f : 0.2f + 0.1f * round;
      // Ids fall as c rises, so a result sorted by id would come out reversed and fail. The
      // largest is about 3.0 billion, beyond a 32-bit int, hence the LL.
      rows.push_back({{x, std::sqrt(1 - x * x)}, 1000003LL * (kClips - c), round});
    }
  }
  auto scored = score_rows_against_vector(query, rows, {});
  ASSERT_TRUE(scored.has_value());
  ASSERT_EQ(scored->size(), static_cast<std::size_t>(kClips));
  for (int c = 0; c < kClips; ++c) {
    const ScoreRow& row = (*scored)[static_cast<std::size_t>(c)];
    ASSERT_EQ(row.file_id, 1000003LL * (kClips - c));
    EXPECT_EQ(row.time, c % 3) << c;
    EXPECT_FLOAT_EQ(row.score, 0.8f) << c;
  }
}

TEST(ScoreRows, EachScoreIsTheDotProductBitForBit) {
  // Lengths below, at and around the eight-wide blocks, row counts that
  // leave every remainder of a group of four, and rows of another length
  // in between that are skipped.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> value(-1, 1);
  auto random_vector = [&](std::size_t n) {
    std::vector<float> v(n);
    for (float& x : v) x = value(rng);
    return v;
  };
  for (std::size_t length : {1u, 7u, 8u, 9u, 23u, 768u}) {
    for (std::size_t count : {1u, 4u, 6u, 11u}) {
      SCOPED_TRACE(::testing::Message() << length << " × " << count);
      const std::vector<float> query = random_vector(length);
      std::vector<FrameRow> rows;
      for (std::size_t i = 0; i < count; ++i) {
        // With 11 rows this puts a longer row in front of rows 1, 4, 7 and 10, so skipped rows
        // break up the groups at different places. Id 999 is above every real id.
        if (i % 3 == 1) rows.push_back({random_vector(length + 1), 999, 0});
        rows.push_back({random_vector(length), static_cast<std::int64_t>(i + 1), 0});
      }
      auto scored = score_rows_against_vector(query, rows, {});
      ASSERT_TRUE(scored.has_value());
      ASSERT_EQ(scored->size(), count);
      // Moves on for real rows alone, since results come back in first-seen order. Every clip has
      // a single frame, so no correction applies and the score is the bare dot product.
      std::size_t at = 0;
      for (const FrameRow& row : rows) {
        if (row.file_id == 999) continue;
        EXPECT_TRUE(same_bits((*scored)[at].score, dot_product(query, row.vector))) << at;
        ++at;
      }
    }
  }
}

TEST(ScoreRows, TheStopTestIsAskedEvery4096Rows) {
  const std::vector<float> query = {1};
  // 8193 is the smallest count that reaches a second question: rows are numbered from 0, and the
  // last one is 8192. The test says stop on that second call, and the partial result is discarded.
  std::vector<FrameRow> rows(8193, FrameRow{{0.5f}, 1, 0});
  int asked = 0;
  auto scored = score_rows_against_vector(query, rows, [&] { return ++asked > 1; });
  EXPECT_FALSE(scored.has_value());
  EXPECT_EQ(asked, 2) << "before rows 4096 and 8192";
  // A stopped analysis returns an empty result instead of an error, so a caller cannot tell it
  // from a search without hits by the result alone.
  const auto empty = analyse_score_distribution(
      query, rows, kNoCap, [] { return true; }, 0, 0);
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.clear_count, 0u);
  EXPECT_FALSE(empty.no_cliff);
}

TEST(ScoreFloor, BaseBelowEightRowsThenTheRobustFloor) {
  const auto seven = rows_of({0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f});
  // With fewer than eight rows the base comes back unchanged, even when it is negative.
  EXPECT_EQ(score_floor(seven, 0.065f), 0.065f);
  EXPECT_EQ(score_floor(seven, -1.0f), -1.0f);

  // Eight rows: lower half 0.10 0.11 0.12 0.13, median 0.12, spread of
  // |x − 0.12| = 0.00 0.01 0.01 0.02 → 0.01 at index 2.
  const auto eight = rows_of({0.5f, 0.4f, 0.13f, 0.12f, 0.11f, 0.10f, 0.3f, 0.2f});
  EXPECT_NEAR(score_floor(eight, 0.065f), 0.12f + 2.5f * 0.01f, 1e-6);
  // The spread never counts below 0.004, and half the base is a lower bound.
  const auto flat = rows_of({0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f});
  // All rows are equal, so the measured spread is 0 and 0.004 takes its place: 0.2 + 0.01 = 0.21.
  EXPECT_NEAR(score_floor(flat, 0.065f), 0.2f + 2.5f * 0.004f, 1e-6);
  const auto low = rows_of({-0.9f, -0.9f, -0.9f, -0.9f, -0.9f, -0.9f, -0.9f, -0.9f});
  // The robust floor would be -0.9 + 0.01 = -0.89, but half the base, -0.5, is higher and wins.
  EXPECT_EQ(score_floor(low, -1.0f), -0.5f);
}

TEST(CutScores, FloorShareCliffAndCap) {
  struct Case {
    std::vector<ScoreRow> rows;
    float base, rel;
    std::size_t cap;
    std::vector<float> kept;
    std::size_t clear;
    bool no_cliff;
  };
  // 450 clear hits over 450 rows of noise: the floor keeps the hits, the cap 400.
  std::vector<ScoreRow> many;
  for (int i = 0; i < 450; ++i) many.push_back({i + 1, 0.9f - i * 0.0001f, 0});
  for (int i = 0; i < 450; ++i) many.push_back({i + 451, 0.02f - i * 0.00001f, 0});
  // Case 1 has a cliff between 0.28 and 0.10; it sets the clear count to 3 but drops no row. In
  // case 3 the share is 0.25 × 0.72 = 0.18, so 0.18 itself stays and 0.179 goes. In the last case
  // the floor is about 0.028, so the noise is gone before the cliff is looked for and none is
  // found.
  const Case cases[] = {
      {rows_of({0.30f, 0.29f, 0.28f, 0.10f, 0.09f}),
       0,
       0,
       kNoCap,
       {0.30f, 0.29f, 0.28f, 0.10f, 0.09f},
       3,
       false},
      {rows_of({0.30f, 0.29f, 0.28f}), 0, 0, kNoCap, {0.30f, 0.29f, 0.28f}, 3, true},
      {rows_of({0.25f, 0.2f, 0.18f, 0.179f, 0.1f}),
       0,
       0.72f,
       kNoCap,
       {0.25f, 0.2f, 0.18f},
       3,
       true},
      {rows_of({0.3f, 0.1f}), 0, 0, kNoCap, {0.3f, 0.1f}, 2, false},
      {rows_of({0.05f, 0.04f}), 0.2f, 0, kNoCap, {}, 0, false},
      {many, 0, 0, 400, {}, 400, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows.size());
    const ScoreCut cut = cut_scores(c.rows, c.cap, c.base, c.rel);
    // The cap of 400 marks the case whose scores are not listed, so its row count is checked
    // instead. Another case with that cap would not have its kept list compared.
    if (c.cap == 400) {
      EXPECT_EQ(cut.rows.size(), 400u);
    } else {
      EXPECT_EQ(scores_of(cut.rows), c.kept);
    }
    EXPECT_EQ(cut.clear_count, c.clear);
    EXPECT_EQ(cut.no_cliff, c.no_cliff);
  }
}

TEST(CutScores, NaNScoresAreDropped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A NaN compares false with everything, which would upset both the sorting and the threshold
  // tests, so it has to go first.
  const ScoreCut cut = cut_scores(rows_of({0.4f, nan, 0.3f}), kNoCap, 0, 0);
  EXPECT_EQ(scores_of(cut.rows), (std::vector<float>{0.4f, 0.3f}));
}

TEST(WriteScoreRows, CompactMembersInOrderAndNullForNonFinite) {
  nlohmann::ordered_json object;
  // ordered_json keeps insertion order, so the existing member stays in front of the rows. JSON
  // has no infinity, which is why that score becomes null.
  object["query"] = "deniz";
  const ScoreInspectionRow rows[] = {{3, "a.mov", 0.5f, true},
                                     {4, "b.mov", std::numeric_limits<float>::infinity(), false}};
  write_score_rows(object, rows);
  EXPECT_EQ(object.dump(),
            R"({"query":"deniz","rows":[{"id":3,"name":"a.mov","score":0.5,"passes":true},)"
            R"({"id":4,"name":"b.mov","score":null,"passes":false}]})");
}

}  // namespace
}  // namespace corvak::makine
