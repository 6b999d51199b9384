// The axis prototypes cut from the prompt vectors, and the sum they are made of.
#include "sense/sense_axes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "sense/concept_vectors.h"
#include "support/temp_home.h"

namespace corvak::sense {
namespace {

// Turns 32 prompt vectors into axis prototypes and shot detectors and checks which prompt went
// where. The inputs are mostly one-hot vectors, so a component's index in a result names its
// prompt and its size tells how many prompts were summed. sense_axes_from gives summed negatives,
// while score_sense_axes_from keeps them apart for the same detectors. The cache test reaches the
// same result through build_sense_axes and a replaced concept engine, a shared hook it has to
// reset at the end. The last test covers the normalised sum by itself.
std::vector<float> basis(std::size_t i, std::size_t dim = 32) {
  std::vector<float> v(dim, 0.0f);
  v[i] = 1.0f;
  return v;
}

// One independent direction per prompt: the normalised sum of k of them has 1/sqrt(k) at each of
// the k places, so 0.7071 for two, 0.5774 for three and 0.5 for four.
std::vector<std::vector<float>> orthogonal_prompts() {
  std::vector<std::vector<float>> out;
  for (std::size_t i = 0; i < 32; ++i) out.push_back(basis(i));
  return out;
}

// Position is the identity of a prompt here. Places 9 and 14 hold the same text on two axes, so a
// lookup by text could not tell them apart.
TEST(SenseAxisPrompts, ThirtyTwoInTheirFixedOrder) {
  const auto prompts = sense_axis_prompts();
  ASSERT_EQ(prompts.size(), 32u);
  const struct {
    std::size_t index;
    const char* prompt;
  } cases[] = {
      {0, "a close-up photo"},
      {3, "a wide shot of a large scene"},
      {9, "a completely black frame"},
      {10, "an indoor scene inside a room"},
      {14, "a completely black frame"},
      {19, "a selfie of a person holding the camera at arm's length"},
      {22, "a person filmed by someone else from a few meters away"},
      {25, "an aerial drone shot looking down from high above"},
      {31, "a view from a mountain top"},
  };
  for (const auto& c : cases) EXPECT_EQ(prompts[c.index], c.prompt) << c.index;
  // The definitions hold the same texts as the list, at the axis's place.
  for (const auto& axis : sense_axis_definitions()) {
    // The cursor is set once per axis and runs on through its groups, so the groups have to lie
    // back to back in the flat list.
    std::size_t at = axis.first;
    for (const auto& group : axis.groups) {
      // The count is stored beside the prompts. A wrong one would shift every later group's place,
      // so the test stops before comparing texts.
      ASSERT_EQ(group.prompts.size(), group.count) << axis.name;
      for (const auto prompt : group.prompts) EXPECT_EQ(prompts[at++], prompt) << axis.name;
    }
  }
}

TEST(SenseAxes, PrototypesFollowTheGroups) {
  const auto axes = sense_axes_from(orthogonal_prompts());
  ASSERT_TRUE(axes);
  // Prototypes without a label are the neutral ones. They take a place on the axis but have no
  // chip key to offer.
  const std::vector<std::optional<std::string_view>> framing = {
      "sense_yakin", "sense_genis", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  const std::vector<std::optional<std::string_view>> space = {
      "sense_ic",   "sense_dis",  std::nullopt, std::nullopt,
      std::nullopt, std::nullopt, std::nullopt};
  const std::vector<std::optional<std::string_view>>* labels[] = {&framing, &space};
  for (std::size_t a = 0; a < 2; ++a) {
    ASSERT_EQ(axes->eksenler[a].size(), labels[a]->size()) << a;
    for (std::size_t p = 0; p < labels[a]->size(); ++p)
      EXPECT_EQ(axes->eksenler[a][p].label, (*labels[a])[p]);
  }
  // The sum of three orthogonal unit vectors has length sqrt(3), so each of the three components
  // becomes 1/sqrt(3) after normalising.
  const float third = 1.0f / std::sqrt(3.0f);
  std::vector<float> yakin(32, 0.0f);
  yakin[0] = yakin[1] = yakin[2] = third;
  for (std::size_t i = 0; i < 32; ++i)
    EXPECT_NEAR(axes->eksenler[0][0].vector[i], yakin[i], 1e-6) << i;
  // Neutral prototypes are the prompts' own vectors, in order.
  EXPECT_EQ(axes->eksenler[0][2].vector, basis(6));
  EXPECT_EQ(axes->eksenler[0][5].vector, basis(9));
  EXPECT_EQ(axes->eksenler[1][2].vector, basis(14));
  EXPECT_EQ(axes->eksenler[1][6].vector, basis(18));
  // The space axis starts at prompt 11.
  EXPECT_NEAR(axes->eksenler[1][0].vector[10], std::sqrt(0.5f), 1e-6);
  // Places 10 and 11 make the first space prototype, 12 and 13 the second, and the neutrals begin
  // at 14. Two prompts each give sqrt(0.5).
  EXPECT_NEAR(axes->eksenler[1][1].vector[13], std::sqrt(0.5f), 1e-6);

  EXPECT_EQ(axes->shots[0].label, "sense_selfie");
  EXPECT_EQ(axes->shots[1].label, "sense_drone");
  EXPECT_NEAR(axes->shots[0].positive[19], third, 1e-6);
  // Place 24 is the last of the three negatives 22 to 24, so a group cut one short would show a
  // zero here.
  EXPECT_NEAR(axes->shots[0].negative[24], third, 1e-6);
  EXPECT_NEAR(axes->shots[1].positive[27], third, 1e-6);
  EXPECT_NEAR(axes->shots[1].negative[31], 0.5f, 1e-6) << "four negative drone prompts";
}

// The scoring form must return each negative prompt as its own vector. Summing them, as the shots
// in the test above do, would lose which one a frame resembles.
TEST(SenseAxes, DetectorsKeepTheirNegativePromptsApart) {
  const auto scored = score_sense_axes_from(orthogonal_prompts());
  ASSERT_TRUE(scored);
  EXPECT_EQ(scored->axes[0].size(), 6u);
  EXPECT_EQ(scored->axes[1].size(), 7u);
  const struct {
    std::string_view key;
    std::size_t positive_at;
    std::vector<std::size_t> negatives;
  } cases[] = {{"sense_selfie", 19, {22, 23, 24}}, {"sense_drone", 25, {28, 29, 30, 31}}};
  for (std::size_t d = 0; d < 2; ++d) {
    const auto& detector = scored->detectors[d];
    EXPECT_EQ(detector.key, cases[d].key);
    EXPECT_NEAR(detector.positive[cases[d].positive_at], 1.0f / std::sqrt(3.0f), 1e-6);
    ASSERT_EQ(detector.negatives.size(), cases[d].negatives.size()) << cases[d].key;
    for (std::size_t n = 0; n < cases[d].negatives.size(); ++n)
      EXPECT_EQ(detector.negatives[n], basis(cases[d].negatives[n])) << cases[d].key << n;
  }
  // 31 vectors for 32 prompts must give no result at all, not a detector with one negative fewer.
  auto short_list = orthogonal_prompts();
  short_list.pop_back();
  EXPECT_FALSE(score_sense_axes_from(short_list));
}

// Summing k copies and normalising gives the input back, whatever the group size. The vectors have
// 8 components, so the code may not assume one component per prompt.
TEST(SenseAxes, OneVectorForEveryPromptGivesThatVectorEverywhere) {
  std::vector<float> same(8, 0.0f);
  same[3] = 1.0f;
  const auto axes = sense_axes_from(std::vector<std::vector<float>>(32, same));
  ASSERT_TRUE(axes);
  for (const auto& axis : axes->eksenler)
    for (const auto& p : axis) EXPECT_EQ(p.vector, same);
  for (const auto& s : axes->shots) {
    EXPECT_EQ(s.positive, same);
    EXPECT_EQ(s.negative, same);
  }
}

TEST(SenseAxes, TooFewVectorsGiveNone) {
  auto prompts = orthogonal_prompts();
  prompts.pop_back();
  EXPECT_FALSE(sense_axes_from(prompts));
  EXPECT_FALSE(sense_axes_from({}));
}

TEST(SenseAxes, BuiltThroughTheEksenlerCache) {
  // Declared first so that the cache file lands in a temporary home and no earlier cache can
  // answer in place of the encoder.
  corvak::testing::TempHome home;
  std::vector<std::string> asked;
  set_concept_engine_for_tests({[] { return true; }, [] { return std::string("m"); },
                                [&](const std::string& text) -> std::optional<std::vector<float>> {
                                  asked.push_back(text);
                                  // The n-th request gets the n-th basis vector. The text is
                                  // already pushed, hence the minus one; a 33rd request would
                                  // index past the 32 components.
                                  return basis(asked.size() - 1);
                                }});
  const auto axes = build_sense_axes();
  ASSERT_TRUE(axes);
  EXPECT_EQ(asked, sense_axis_prompts()) << "both black-frame prompts are encoded";
  EXPECT_TRUE(std::filesystem::exists(concept_cache_path("eksenler", "m")));
  // The cache file from the first build still exists, so this also shows that cached vectors alone
  // are not enough. The two empty callbacks would throw if called.
  set_concept_engine_for_tests({[] { return false; }, {}, {}});
  EXPECT_FALSE(build_sense_axes()) << "no engine, no axes";
  set_concept_engine_for_tests({});
}

// The first vector sets the length of the result: missing components of later ones count as zero
// and extra ones are dropped. For example {3,0,0,4} has length 5 and gives {0.6,0,0,0.8}. A zero
// sum must stay zeros instead of becoming NaN, and no vectors at all give no result.
TEST(NormalizedVectorSum, Cases) {
  const struct {
    const char* what;
    std::vector<std::vector<float>> vectors;
    std::optional<std::vector<float>> sum;
  } cases[] = {
      {"empty", {}, std::nullopt},
      {"lengths 4 and 3", {{3, 0, 0, 4}, {0, 0, 0}}, std::vector<float>{0.6f, 0, 0, 0.8f}},
      {"the fourth component from the first alone",
       {{0, 0, 0, 1}, {0, 0, 0}},
       std::vector<float>{0, 0, 0, 1}},
      {"a longer second is cut",
       {{1, 0}, {0, 1, 5}},
       std::vector<float>{std::sqrt(0.5f), std::sqrt(0.5f)}},
      {"a zero sum stays zeros", {{1, -2}, {-1, 2}}, std::vector<float>{0, 0}},
      {"one vector is normalised", {{0, 2}}, std::vector<float>{0, 1}},
  };
  for (const auto& c : cases) {
    const auto sum = normalized_vector_sum(c.vectors);
    ASSERT_EQ(sum.has_value(), c.sum.has_value()) << c.what;
    if (!sum) continue;
    ASSERT_EQ(sum->size(), c.sum->size()) << c.what;
    for (std::size_t i = 0; i < sum->size(); ++i)
      EXPECT_NEAR((*sum)[i], (*c.sum)[i], 1e-6) << c.what << " " << i;
  }
}

}  // namespace
}  // namespace corvak::sense
