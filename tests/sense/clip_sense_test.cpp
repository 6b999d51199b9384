// One clip's sense decision over hand-made vectors: each pole, detector
// vector and concept is a unit axis (or a scaled one), so every dot product
// is known exactly and each row shows one rule of the vote.
#include "sense/clip_sense.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvak::sense {
namespace {

// The tests build a clip's frames, axes and concepts from unit axes and pass them to one decision
// call, then check its chips and its traces. Indices 0 to 21 belong to the shot axes and detectors
// and 22 to the subjects, so no group adds to another's dot products. Frames vote on axes and
// detectors, while subjects are scored from the mean vector and compared with their baselines.
constexpr std::size_t kDim = 24;

// The dot product of two such vectors is the product of their scales when the index is the same
// and 0 otherwise. The index must be below kDim.
std::vector<float> e(std::size_t i, float scale = 1.0f) {
  std::vector<float> v(kDim, 0.0f);
  v[i] = scale;
  return v;
}
// Adds over the length of the first vector, so the second must be at least as long.
std::vector<float> plus(std::vector<float> a, const std::vector<float>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
  return a;
}

// Framing: yakin e0, genis e1, four neutral poles e2..e5. Space: ic e6,
// dis e7, five neutral poles e8..e12. Selfie: e13 against e14..e16; drone:
// e17 against e18..e21.
ScoredSenseAxes axes() {
  ScoredSenseAxes a;
  // A pole without a key can win a frame but has no chip to give; it only takes votes away from
  // the named poles.
  a.axes[0] = {{"sense_yakin", e(0)}, {"sense_genis", e(1)}, {std::nullopt, e(2)},
               {std::nullopt, e(3)},  {std::nullopt, e(4)},  {std::nullopt, e(5)}};
  a.axes[1] = {{"sense_ic", e(6)}, {"sense_dis", e(7)}};
  for (std::size_t i = 8; i <= 12; ++i) a.axes[1].push_back({std::nullopt, e(i)});
  a.detectors[0] = {"sense_selfie", e(13), {e(14), e(15), e(16)}};
  a.detectors[1] = {"sense_drone", e(17), {e(18), e(19), e(20), e(21)}};
  return a;
}

// Spells out runs of equal frames: {{4, e(0)}, {6, e(2)}} gives ten frames, the four close ones
// first.
std::vector<std::vector<float>> frames(
    std::initializer_list<std::pair<std::size_t, std::vector<float>>> runs) {
  std::vector<std::vector<float>> out;
  for (const auto& [n, frame] : runs)
    for (std::size_t i = 0; i < n; ++i) out.push_back(frame);
  return out;
}

// Gives a copy of the first trace with that key, or nothing when the key was not traced.
std::optional<SenseTrace> trace_of(const ClipSenseResult& r, std::string_view key) {
  for (const auto& t : r.traces)
    if (t.anahtar == key) return t;
  return std::nullopt;
}

TEST(DecideClipSense, FramesVoteForChips) {
  const auto shot_axes = axes();
  // The share is the key's frames over all frames: 4 of 10 gives 0.4 and a chip, 2 of 10 gives
  // none. Two against two gives each pole 0.2 and no winner. A named key is traced even when its
  // share is 0.
  const struct Case {
    const char* name;
    std::vector<std::vector<float>> frames;
    std::vector<std::string> chips;
    std::string_view trace_key;
    float share;
  } cases[] = {
      {"4 of 10 decisive, all close",
       frames({{4, e(0)}, {6, e(2)}}),
       {"sense_yakin"},
       "sense_yakin",
       0.4f},
      {"2 of 10 decisive: traces only", frames({{2, e(0)}, {8, e(2)}}), {}, "sense_genis", 0.0f},
      {"2 to 2 split", frames({{2, e(0)}, {2, e(1)}, {6, e(2)}}), {}, "sense_yakin", 0.2f},
      {"a lead of exactly 0.01 decides",
       frames({{1, e(0, 0.01f)}}),
       {"sense_yakin"},
       "sense_yakin",
       1.0f},
      {"a lead just short of 0.01", frames({{1, e(0, 0.0099f)}}), {}, "sense_yakin", 0.0f},
      {"4 of 8 lean to selfie",
       frames({{4, e(13)}, {4, e(14)}}),
       {"sense_selfie"},
       "sense_selfie",
       0.5f},
      {"no frame leans to drone", frames({{3, e(18)}}), {}, "sense_drone", 0.0f},
  };
  for (const auto& c : cases) {
    // Without a mean or concepts only axes and detectors are decided, so the traces carry a vote
    // share and no score.
    const auto result = decide_clip_sense({7, c.frames, nullptr, &shot_axes, {}, {}, {}});
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->file_id, 7);
    EXPECT_EQ(result->chips, c.chips) << c.name;
    const auto trace = trace_of(*result, c.trace_key);
    ASSERT_TRUE(trace) << c.name;
    ASSERT_TRUE(trace->oy_payi) << c.name;
    EXPECT_FLOAT_EQ(*trace->oy_payi, c.share) << c.name;
    EXPECT_FALSE(trace->puan) << c.name;
  }
}

// Lift is the score minus the baseline. In the third row the lifts are 0.07, 0.05, 0.065 and 0.01:
// a, c and b are traced in falling order and d is left out. Of these only b becomes a chip,
// because a and c score just 0.06.
TEST(DecideClipSense, SubjectsFollowLiftOverTheCatalogue) {
  const auto shot_axes = axes();
  const std::vector<float> mean = e(22);
  const std::vector<std::string> ids = {"a", "b", "c", "d"};
  const struct Case {
    const char* name;
    std::vector<float> scores, baselines;
    std::vector<std::string> chips;
    std::vector<std::string> traced;
  } cases[] = {
      {"lifts 0.05 and 0.046: two",
       {0.10f, 0.09f},
       {0.05f, 0.044f},
       {"sense_konu_a", "sense_konu_b"},
       {"sense_konu_a", "sense_konu_b"}},
      {"lifts 0.05 and 0.044: one",
       {0.10f, 0.09f},
       {0.05f, 0.046f},
       {"sense_konu_a"},
       {"sense_konu_a", "sense_konu_b"}},
      {"top lift scores only 0.06",
       {0.06f, 0.10f, 0.06f, 0.07f},
       {-0.01f, 0.05f, -0.005f, 0.06f},
       {"sense_konu_b"},
       {"sense_konu_a", "sense_konu_c", "sense_konu_b"}},
      {"no baselines: lift 0, nothing chosen",
       {0.5f, 0.4f},
       {},
       {},
       {"sense_konu_a", "sense_konu_b"}},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<float>> concepts;
    // Concept and mean share axis 22, so the dot product is the score itself. The clip's one frame
    // lies on axis 2 and adds nothing to it.
    for (float s : c.scores) concepts.push_back(e(22, s));
    concepts.push_back(std::vector<float>{1, 0});  // another length: never a candidate
    const auto single = frames({{1, e(2)}});
    const auto result =
        decide_clip_sense({1, single, &mean, &shot_axes, concepts, c.baselines, ids});
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->chips, c.chips) << c.name;
    std::vector<std::string> traced;
    for (const auto& t : result->traces) {
      // The shot axes and detectors are traced here too; only the subjects matter for this order.
      if (!t.anahtar.starts_with("sense_konu_")) continue;
      traced.push_back(t.anahtar);
      // Subjects carry a score and no vote share, the reverse of axes and detectors.
      EXPECT_TRUE(t.puan) << c.name;
      EXPECT_FALSE(t.oy_payi) << c.name;
    }
    EXPECT_EQ(traced, c.traced) << c.name;
  }
}

TEST(DecideClipSense, OrderAndMissingInputs) {
  const auto shot_axes = axes();
  // Every frame is close, indoor, selfie and drone at once.
  const auto all = plus(plus(plus(e(0), e(6)), e(13)), e(17));
  // The summed frame has a dot product of 1 with the winning pole of each group and 0 with its
  // rivals, so all four groups decide at once.
  const auto clip = frames({{3, all}});
  const std::vector<float> mean = e(22);
  const std::vector<std::vector<float>> concepts = {e(22, 0.2f)};
  const std::vector<float> baselines = {0.1f};
  const std::vector<std::string> ids = {"kedi"};

  const auto full = decide_clip_sense({3, clip, &mean, &shot_axes, concepts, baselines, ids});
  ASSERT_TRUE(full);
  // Chips come in a fixed order: framing, space, detectors, then subjects. Traces keep the same
  // order but also list the named poles that lost.
  EXPECT_EQ(full->chips, (std::vector<std::string>{"sense_yakin", "sense_ic", "sense_selfie",
                                                   "sense_drone", "sense_konu_kedi"}));
  std::vector<std::string> order;
  for (const auto& t : full->traces) order.push_back(t.anahtar);
  EXPECT_EQ(order, (std::vector<std::string>{"sense_yakin", "sense_genis", "sense_ic", "sense_dis",
                                             "sense_selfie", "sense_drone", "sense_konu_kedi"}));
  // A score of 0.2 over a baseline of 0.1 leaves a margin of 0.1.
  EXPECT_NEAR(trace_of(*full, "sense_konu_kedi")->ort_marj, 0.1f, 1e-6);

  // Without a mean there is no subject score, so the seven traces shrink to four poles and two
  // detectors.
  const auto no_mean = decide_clip_sense({3, clip, nullptr, &shot_axes, concepts, baselines, ids});
  ASSERT_TRUE(no_mean);
  EXPECT_EQ(no_mean->traces.size(), 6u) << "axes and detectors only";

  // A mean and concepts alone are not enough: a clip without frames gives no result at all, rather
  // than an empty one.
  EXPECT_FALSE(decide_clip_sense({3, {}, &mean, &shot_axes, concepts, baselines, ids}))
      << "no frames, no result";
}

}  // namespace
}  // namespace corvak::sense
