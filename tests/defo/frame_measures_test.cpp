/*
 * Checks the per-frame measures on pictures whose answer is known beforehand. A seeded random
 * landscape is cut into windows at chosen corners, so the distance between two corners is the
 * exact motion between two frames. The windows become gray pyramids and go to measure_frame, with
 * the earlier pyramid as reference, or null for a first frame. Halving and block matching are also
 * called directly.
 */
#include "defo/analiz/frame_measures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace corvak::defo {
namespace {

// Three frame sides, so a 128-pixel view fits at any corner from 0 to 256 in either direction.
constexpr int kBase = 384;

// A smooth random landscape, so every block has texture and the match cost
// rises steadily away from the true offset.
std::vector<std::uint8_t> landscape(std::uint32_t seed, int blur) {
  std::vector<double> v(kBase * kBase);
  for (auto& x : v) {
    // The unsigned product wraps at 32 bits by definition, so a seed gives the same picture on
    // every platform.
    seed = seed * 1664525u + 1013904223u;
    // Drops the low eight bits, which repeat soonest in this kind of generator, and scales the
    // other 24 to at least 0 and below 1.
    x = double(seed >> 8) / double(1u << 24);
  }
  // Each pass averages along the rows and then along the columns, over 2 * blur + 1 pixels. The
  // second pass smooths the result of the first.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<double> h(v.size()), out(v.size());
    for (int y = 0; y < kBase; ++y)
      for (int x = 0; x < kBase; ++x) {
        double s = 0;
        int n = 0;
        // The window is cut at the border and divided by the pixels it really holds, so the edges
        // do not turn darker.
        for (int d = -blur; d <= blur; ++d)
          if (x + d >= 0 && x + d < kBase) s += v[y * kBase + x + d], ++n;
        h[y * kBase + x] = s / n;
      }
    for (int y = 0; y < kBase; ++y)
      for (int x = 0; x < kBase; ++x) {
        double s = 0;
        int n = 0;
        for (int d = -blur; d <= blur; ++d)
          if (y + d >= 0 && y + d < kBase) s += h[(y + d) * kBase + x], ++n;
        out[y * kBase + x] = s / n;
      }
    v = std::move(out);
  }
  // Blurring pulls the values towards their mean, so they are stretched back to 30 to 200. The top
  // leaves room for the fade case in view: 200 + 25 is 225, which still fits a byte.
  double lo = 1e9, hi = -1e9;
  for (double x : v) lo = std::min(lo, x), hi = std::max(hi, x);
  std::vector<std::uint8_t> px(v.size());
  for (std::size_t i = 0; i < v.size(); ++i)
    px[i] = std::uint8_t(30 + 170 * (v[i] - lo) / (hi - lo));
  return px;
}

// The 128 x 128 view of the landscape whose top-left corner is (x, y).
std::vector<std::uint8_t> view(const std::vector<std::uint8_t>& land, int x, int y, int add = 0) {
  std::vector<std::uint8_t> f(defo::analiz::kFrameBytes);
  for (int r = 0; r < defo::analiz::kFrameSide; ++r)
    for (int c = 0; c < defo::analiz::kFrameSide; ++c)
      f[r * defo::analiz::kFrameSide + c] = std::uint8_t(land[(y + r) * kBase + x + c] + add);
  return f;
}

// Measures b with a as the frame before it; swapping the two would turn the sign of the motion.
defo::analiz::FrameMeasure second_of(const std::vector<std::uint8_t>& a,
                                     const std::vector<std::uint8_t>& b) {
  const auto pa = defo::analiz::build_gray_pyramid(a);
  const auto pb = defo::analiz::build_gray_pyramid(b);
  return defo::analiz::measure_frame(pb, &pa);
}

TEST(DefectFrameMeasures, HalvingRoundsTheBlockMean) {
  // The sum is 3 and the mean 0.75, so plain integer division would give 0 here.
  EXPECT_EQ(defo::analiz::halve_gray_image(std::vector<std::uint8_t>{0, 1, 1, 1}, 2, 2),
            std::vector<std::uint8_t>{1});
  EXPECT_EQ(defo::analiz::halve_gray_image(std::vector<std::uint8_t>{0, 1, 9, 1, 1, 9}, 3, 2),
            std::vector<std::uint8_t>{1})
      << "an odd column is dropped";
  // The four values add up to 1020, so the sum needs more than eight bits.
  EXPECT_EQ(defo::analiz::halve_gray_image(std::vector<std::uint8_t>{255, 255, 255, 255}, 2, 2),
            std::vector<std::uint8_t>{255});
}

TEST(DefectFrameMeasures, TheFirstFrameHasNoMotionButItsStats) {
  const auto land = landscape(7, 6);
  // Without a previous pyramid there is nothing to match, but sharpness and ratio come from the
  // frame alone.
  const auto first =
      defo::analiz::measure_frame(defo::analiz::build_gray_pyramid(view(land, 100, 100)), nullptr);
  EXPECT_EQ(first.motion, defo::analiz::MotionStatus::Undetermined);
  EXPECT_TRUE(first.stats_present);
  EXPECT_EQ(first.sharpness_kind, 1);
  EXPECT_TRUE(first.ratio_present);
  EXPECT_GT(first.sharpness, 0);
}

TEST(DefectFrameMeasures, IdenticalFramesMatchAtZeroWithCostZero) {
  const auto land = landscape(7, 6);
  const auto a = defo::analiz::build_gray_pyramid(view(land, 100, 100));
  const auto m = defo::analiz::match_block_offsets(a, a, 2, 0, 0, 6);
  // A reach of 6 each way tries 13 x 13 offsets, which makes 169 costs. Stored row by row, the
  // zero offset is at 6 * 13 + 6 = 84.
  EXPECT_EQ(m.costs.size(), 169u);
  EXPECT_EQ(m.x, 0);
  EXPECT_EQ(m.y, 0);
  EXPECT_EQ(m.costs[84], 0.0);
}

TEST(DefectFrameMeasures, MotionIsTheContentsShiftOrWhyItCannotBeTold) {
  const auto land = landscape(11, 8);
  const auto flat = std::vector<std::uint8_t>(defo::analiz::kFrameBytes, 120);
  // A still frame with texture in one corner block only.
  auto patch = flat;
  // A square of 16 x 16 pixels; the rest stays at 120 and gives the matcher nothing to hold on to.
  for (int r = 40; r < 56; ++r)
    for (int c = 40; c < 56; ++c)
      patch[r * defo::analiz::kFrameSide + c] = land[(r + 100) * kBase + c + 100];
  struct Case {
    const char* name;
    std::vector<std::uint8_t> previous, current;
    defo::analiz::MotionStatus status;
    double dx_px, dy_px;  // the expected shift of the content, when Valid
  };
  // Both pictures of a case come from one landscape. A corner moving from (100, 100) to (97, 98)
  // shows the same content 3 pixels further right and 2 further down.
  const std::vector<Case> cases = {
      {"still", view(land, 100, 100), view(land, 100, 100), defo::analiz::MotionStatus::Valid, 0,
       0},
      // The view moving left and up moves the content right and down.
      {"small pan", view(land, 100, 100), view(land, 97, 98), defo::analiz::MotionStatus::Valid, 3,
       2},
      {"pan to the left", view(land, 100, 100), view(land, 105, 100),
       defo::analiz::MotionStatus::Valid, -5, 0},
      {"fade on a still picture", view(land, 100, 100), view(land, 100, 100, 25),
       defo::analiz::MotionStatus::Valid, 0, 0},
      {"uniform picture", flat, flat, defo::analiz::MotionStatus::Undetermined, 0, 0},
      {"pan of 28 pixels", view(land, 100, 100), view(land, 128, 100),
       defo::analiz::MotionStatus::TooFast, 0, 0},
      {"one textured block", patch, patch, defo::analiz::MotionStatus::Inconsistent, 0, 0},
  };
  for (const auto& c : cases) {
    const auto m = second_of(c.previous, c.current);
    EXPECT_EQ(m.motion, c.status) << c.name;
    // The shift carries a meaning only for a Valid motion, so the other cases end at their status.
    if (c.status != defo::analiz::MotionStatus::Valid) continue;
    // dx is a fraction of the picture width: a shift of 3 pixels is about 3 / 128, and multiplying
    // by the side brings it back to pixels.
    EXPECT_NEAR(m.dx * defo::analiz::kFrameSide, c.dx_px, 0.5) << c.name;
    EXPECT_NEAR(m.dy * defo::analiz::kFrameSide, c.dy_px, 0.5) << c.name;
  }
}

TEST(DefectFrameMeasures, ABlurredFrameLosesSharpnessAndItsRatio) {
  // The same seed gives the same noise, so the two pictures differ only in how far they are
  // blurred.
  const auto sharp_land = landscape(3, 1);
  const auto soft_land = landscape(3, 5);
  const auto sharp = defo::analiz::measure_frame(
      defo::analiz::build_gray_pyramid(view(sharp_land, 50, 50)), nullptr);
  const auto soft = defo::analiz::measure_frame(
      defo::analiz::build_gray_pyramid(view(soft_land, 50, 50)), nullptr);
  ASSERT_TRUE(sharp.ratio_present && soft.ratio_present);
  EXPECT_LT(soft.sharpness, sharp.sharpness / 10);
  EXPECT_LT(soft.ratio, sharp.ratio);
}

TEST(DefectFrameMeasures, AFlatFrameHasNoSharpness) {
  const auto m = defo::analiz::measure_frame(
      defo::analiz::build_gray_pyramid(std::vector<std::uint8_t>(defo::analiz::kFrameBytes, 90)),
      nullptr);
  // A flat picture is still a measured one: its brightness counts, while sharpness_kind 0 marks
  // that there is no sharpness to compare.
  EXPECT_TRUE(m.stats_present);
  EXPECT_EQ(m.brightness, 90);
  EXPECT_EQ(m.sharpness_kind, 0);
  EXPECT_FALSE(m.ratio_present);
}

}  // namespace
}  // namespace corvak::defo
