/*
 * Checks how a list of frame measures becomes blur and shake ranges in milliseconds. Each clip
 * starts as identical sharp, still frames, and a test then softens, darkens or moves chosen
 * frames. Frames are 1/15 second apart, so 150 of them fill the 10,000 ms passed as duration, and
 * frame i starts at i * 1000 / 15 ms. Some tests run the whole chain through build_defect_ranges;
 * others call single steps such as blur_frame_flags, shake_windows or finish_defect_ranges, to pin
 * their limits.
 */
#include "defo/analiz/ranges.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace corvak::defo {
namespace {

// A still, sharp, well-lit clip of n frames.
std::vector<defo::analiz::FrameMeasure> still_clip(std::size_t n) {
  defo::analiz::FrameMeasure sharp;
  sharp.stats_present = true;
  sharp.brightness = 120;
  sharp.sharpness_kind = 1;
  sharp.sharpness = 1000;
  sharp.ratio_present = true;
  sharp.ratio = 4;
  sharp.motion = defo::analiz::MotionStatus::Valid;
  return std::vector<defo::analiz::FrameMeasure>(n, sharp);
}

void soften(std::vector<defo::analiz::FrameMeasure>& clip, std::size_t from,
            std::size_t to_inclusive) {
  // Both sharpness and ratio drop, from 1000 to 10 and from 4 to 1. The last frame is included, so
  // 30 to 44 softens 15 frames.
  for (std::size_t i = from; i <= to_inclusive; ++i) clip[i].sharpness = 10, clip[i].ratio = 1;
}

// Puts kind, start and end of each range into one string, so a single comparison covers their
// number, order and times. The strength is left out and tested on its own.
std::string describe(const std::vector<defo::analiz::DefectRange>& ranges) {
  std::string out;
  for (const auto& r : ranges)
    out += (out.empty() ? "" : " ") +
           std::string(r.tur == defo::analiz::DefectKind::Bulanik ? "bulanik" : "sarsinti") + ":" +
           std::to_string(r.bas_ms) + "-" + std::to_string(r.son_ms);
  return out;
}

TEST(DefectRanges, BlurRunsPassOrDropByTheirLengthAndPlace) {
  struct Case {
    const char* name;
    std::function<std::vector<defo::analiz::FrameMeasure>()> clip;
    std::string ranges;
  };
  const std::vector<Case> cases = {
      {"one second from 2 s",
       [] {
         auto c = still_clip(150);
         // Frame 30 starts at 2000 ms; the range ends where frame 45 starts, at 3000 ms.
         soften(c, 30, 44);
         return c;
       },
       "bulanik:2000-3000"},
      {"one second from 3 s",
       [] {
         auto c = still_clip(150);
         soften(c, 45, 59);
         return c;
       },
       "bulanik:3000-4000"},
      {"933 ms after 3 s",
       [] {
         auto c = still_clip(150);
         // Frames 60 to 73 are 14 frames or 933 ms, one frame short of the second that is kept in
         // the case above.
         soften(c, 60, 73);
         return c;
       },
       ""},
      {"533 ms at the start",
       [] {
         auto c = still_clip(150);
         // Eight frames, 533 ms, are enough at the very start, although 933 ms are too few later
         // on.
         soften(c, 0, 7);
         return c;
       },
       "bulanik:0-533"},
      {"gap of 7 frames joins",
       [] {
         auto c = still_clip(150);
         soften(c, 10, 24);
         // Frames 25 to 31 stay sharp between the two runs. The joined range goes from frame 10,
         // at 667 ms, to the end of frame 46, at 3133 ms, with the gap included.
         soften(c, 32, 46);
         return c;
       },
       "bulanik:667-3133"},
      {"gap of 8 frames does not",
       [] {
         auto c = still_clip(150);
         soften(c, 10, 24);
         // One more sharp frame, 25 to 32, keeps the runs apart: the first ends at 1667 ms and the
         // second starts at 2200 ms. Each lasts a second, so both are kept.
         soften(c, 33, 47);
         return c;
       },
       "bulanik:667-1667 bulanik:2200-3200"},
      {"only 9 frames measured",
       [] {
         auto c = still_clip(150);
         for (std::size_t i = 9; i < c.size(); ++i)
           c[i].sharpness_kind = 0, c[i].ratio_present = false;
         soften(c, 0, 8);
         // Has to follow soften, which covers frames 0 and 1 too. They become sharp again, so that
         // the soft frames have something sharp to stand out from.
         c[0].sharpness = c[1].sharpness = 1000;
         return c;
       },
       ""},
      {"too dark",
       [] {
         auto c = still_clip(150);
         // The same softness in a clip at brightness 120 would be long enough to count; at 30 it
         // must not.
         for (auto& f : c) f.brightness = 30;
         soften(c, 30, 60);
         return c;
       },
       ""},
      {"mostly unknown motion",
       [] {
         auto c = still_clip(150);
         soften(c, 30, 59);
         // Frames 30 to 45 are 16 of the 30 soft ones, just over half, and that drops the range.
         for (std::size_t i = 30; i < 46; ++i)
           c[i].motion = defo::analiz::MotionStatus::Inconsistent;
         return c;
       },
       ""},
      {"half known motion",
       [] {
         auto c = still_clip(150);
         soften(c, 30, 59);
         // Here 15 of 30 are unknown, exactly half, and the range stays.
         for (std::size_t i = 30; i < 45; ++i)
           c[i].motion = defo::analiz::MotionStatus::Undetermined;
         return c;
       },
       "bulanik:2000-4000"},
  };
  for (const auto& c : cases) {
    const auto clip = c.clip();
    EXPECT_EQ(describe(defo::analiz::build_defect_ranges(clip, 10'000)), c.ranges) << c.name;
  }
}

TEST(DefectRanges, ABlurRangeIsAsStrongAsItIsSoft) {
  auto clip = still_clip(150);
  soften(clip, 30, 59);
  const auto ranges = defo::analiz::blur_ranges(clip);
  ASSERT_EQ(ranges.size(), 1u);
  // The soft frames have 10 where the rest of the clip has 1000, so the strength is 0.99.
  EXPECT_NEAR(ranges[0].guc, 1 - 10.0 / 1000, 1e-9);
}

TEST(DefectRanges, SoftFramesNearFastMotionAreNoBlur) {
  auto clip = still_clip(150);
  soften(clip, 30, 59);
  // Frame 67 is 8 frames from frame 59 and 9 from frame 58, so the two checks below mark the exact
  // reach of a fast frame.
  clip[67].motion = defo::analiz::MotionStatus::TooFast;
  const auto flags = defo::analiz::blur_frame_flags(clip);
  EXPECT_TRUE(flags[58]);
  EXPECT_FALSE(flags[59]) << "8 frames from the fast one";
  clip[67].motion = defo::analiz::MotionStatus::Valid;
  // dx is the shift of one frame, so a speed per second is divided by 15: the limit is 0.02, and
  // the two values tried are 0.022 and 0.018.
  clip[67].dx = 0.3 / 15 * 1.1;  // a little above 0.3 picture widths a second
  EXPECT_FALSE(defo::analiz::blur_frame_flags(clip)[59]);
  clip[67].dx = 0.3 / 15 * 0.9;
  EXPECT_TRUE(defo::analiz::blur_frame_flags(clip)[59]);
}

TEST(DefectRanges, ShakeWindowsNeedLongStillRunsWithoutFastPans) {
  struct Case {
    const char* name;
    std::size_t valid_run;
    double pan_per_second;
    std::size_t windows;
  };
  // A window takes 27 valid frames in a row, so a run of n gives n - 26 of them: 27 gives 1, 30
  // gives 4 and 80 gives 54. A pan of one picture width a second leaves none, and half a width
  // leaves them all.
  for (const auto& c : std::vector<Case>{{"26 frames", 26, 0, 0},
                                         {"27 frames", 27, 0, 1},
                                         {"30 frames", 30, 0, 4},
                                         {"a steady pan", 80, 1.0, 0},
                                         {"a slow pan", 80, 0.5, 54}}) {
    auto clip = still_clip(c.valid_run + 20);
    // Ten undetermined frames at each end fence in the valid run, which therefore starts at index
    // 10.
    for (std::size_t i = 0; i < 10; ++i)
      clip[i].motion = clip[clip.size() - 1 - i].motion = defo::analiz::MotionStatus::Undetermined;
    for (auto& f : clip) f.dx = c.pan_per_second / 15;
    const auto shake = defo::analiz::shake_windows(clip);
    std::size_t valid = 0;
    for (const auto& w : shake.windows) valid += w.valid;
    EXPECT_EQ(valid, c.windows) << c.name;
    if (c.valid_run == 27) {
      // A window is kept at its middle frame, with 13 frames on either side; the only one of this
      // run is at 10 + 13.
      EXPECT_TRUE(shake.windows[10 + 13].valid) << "the run's 14th frame";
    }
  }
}

TEST(DefectRanges, AShakeNeedsEnoughReversalsForItsLength) {
  // Values too close to zero are skipped and the signs of the rest compared: plus, minus, plus,
  // minus makes three changes. 0.008 still counts, while 0.007 in the next check does not.
  EXPECT_EQ(defo::analiz::count_reversals(std::vector<double>{0.01, -0.01, 0.005, 0.01, -0.008, 0}),
            3);
  EXPECT_EQ(defo::analiz::count_reversals(std::vector<double>{0.007, -0.007, 0.007}), 0)
      << "within the threshold";
  struct Case {
    int reversals;
    std::int64_t ms;
    bool kept;
  };
  // Two and four seconds fit a rate of 1.5 reversals a second, that is 3 and 6. One second would
  // then get by with two, yet three are needed there as well.
  for (const auto& c : std::vector<Case>{{2, 1000, false},
                                         {3, 1000, true},
                                         {2, 2000, false},
                                         {3, 2000, true},
                                         {5, 4000, false},
                                         {6, 4000, true}})
    EXPECT_EQ(defo::analiz::enough_reversals(c.reversals, c.ms), c.kept)
        << c.reversals << " in " << c.ms << " ms";
}

TEST(DefectRanges, AJitteringCameraGivesAShakeRangeWhereItShakes) {
  auto clip = still_clip(150);
  // Frames 45 to 104 cover 3 s to 7 s. Three swings a second at 15 frames make 5 frames a swing,
  // so the shifts of each swing cancel out and the camera does not drift away.
  for (std::size_t i = 45; i < 105; ++i) {
    clip[i].dx = 0.03 * std::sin(2 * M_PI * 3 * double(i) / 15);
    clip[i].dy = 0.02 * std::cos(2 * M_PI * 3 * double(i) / 15);
  }
  const auto ranges = defo::analiz::build_defect_ranges(clip, 10'000);
  ASSERT_EQ(ranges.size(), 1u) << describe(ranges);
  EXPECT_EQ(ranges[0].tur, defo::analiz::DefectKind::Sarsinti);
  // The bounds are loose by a second at each end, since the windows look at neighbouring frames
  // and need not stop exactly at 3 s and 7 s.
  EXPECT_LT(ranges[0].bas_ms, 4000);
  EXPECT_GT(ranges[0].son_ms, 6000);
  EXPECT_GT(ranges[0].guc, 0);
  EXPECT_LE(ranges[0].guc, 1);
  EXPECT_TRUE(defo::analiz::build_defect_ranges(still_clip(150), 10'000).empty())
      << "a still camera does not shake";
}

TEST(DefectRanges, SmoothingQuantilesAndRunsFollowTheirRules) {
  // Each place looks at itself and two neighbours on either side. The third one sees 1, 5, 3 and 4
  // and takes 4; the first sees only 1 and 5 and stays empty.
  const defo::analiz::Series s = {1.0, std::nullopt, 5.0,          3.0,
                                  4.0, std::nullopt, std::nullopt, 2.0};
  EXPECT_EQ(
      defo::analiz::median_smooth_series(s),
      (defo::analiz::Series{std::nullopt, 3.0, 4.0, 4.0, 4.0, 3.0, std::nullopt, std::nullopt}))
      << "at least three values, the upper middle of four";
  // Values that are not finite are left out before ranking: 0.9 among the five left picks the
  // fourth, 4. A share above 1 gives the largest, and no finite value at all gives nothing.
  EXPECT_EQ(defo::analiz::quantile_of({5, 1, NAN, 3, 2, 4}, 0.9), 4.0);
  EXPECT_EQ(defo::analiz::quantile_of({5, 1, 3}, 2.0), 5.0);
  EXPECT_EQ(defo::analiz::quantile_of({NAN, INFINITY}, 0.5), std::nullopt);
  // At the ends only two values remain and their mean is taken, (1 + 9) / 2 = 5, unlike the upper
  // middle used by median_smooth_series.
  EXPECT_EQ(defo::analiz::running_median(std::vector<double>{1, 9, 2, 8}, 1),
            (std::vector<double>{5, 2, 8, 5}));
  const auto jitter = defo::analiz::jitter_path(std::vector<double>(20, 0.2), 5);
  for (double j : jitter) EXPECT_NEAR(j, 0, 1e-12) << "a steady pan has no jitter";
  // The single false at index 2 is bridged, while the eight from 4 to 11 split the runs. Each pair
  // is a start and the index after the end, and a run of one frame is still reported here.
  const std::vector<bool> flags = {true,  true,  false, true,  false, false, false,
                                   false, false, false, false, false, true};
  EXPECT_EQ(defo::analiz::flags_to_runs(flags, defo::analiz::kFrameIntervalMs),
            (std::vector<std::pair<std::size_t, std::size_t>>{{0, 4}, {12, 13}}));
}

TEST(DefectRanges, FinishingSortsStablyAndCutsAtTheDuration) {
  const defo::analiz::DefectRange blur{1000, 3000, 0.5, defo::analiz::DefectKind::Bulanik};
  const defo::analiz::DefectRange shake{1000, 3000, 0.7, defo::analiz::DefectKind::Sarsinti};
  const defo::analiz::DefectRange early{500, 4000, 0.1, defo::analiz::DefectKind::Sarsinti};
  const defo::analiz::DefectRange late{3000, 4000, 0.2, defo::analiz::DefectKind::Bulanik};
  // Equal starts keep blur before shake, as the blur list is given first. An end is cut to 2500
  // but not below its own start, so the range from 3000 comes out empty as 3000-3000 and is not
  // dropped.
  const auto finished = defo::analiz::finish_defect_ranges({blur, late}, {shake, early}, 2500);
  EXPECT_EQ(describe(finished),
            "sarsinti:500-2500 bulanik:1000-2500 sarsinti:1000-2500 bulanik:3000-3000");
}

}  // namespace
}  // namespace corvak::defo
