// The tagger version: its form, each field from its own input, and only that field moving when its
// input does.
#include "sense/tagger_version.h"

#include <gtest/gtest.h>

#include <regex>

#include "sense/sahne.h"
#include "sense/sense_axes.h"

namespace corvak::sense {
namespace {

// Checks the version string that decides whether a clip counts as tagged. It has five fields
// parted by bars: the model, digests of the scene prompts, the axis prompts and the scoring
// constants, and a fixed ending. The tests split it, compare each field with its own input, and
// change one input at a time to see that the others hold still. The float text is tested too,
// because the constants are digested as text.
std::vector<std::string> fields(const std::string& version) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t bar; (bar = version.find('|', start)) != std::string::npos; start = bar + 1)
    out.push_back(version.substr(start, bar - start));
  out.push_back(version.substr(start));
  return out;
}

// Prints without padding, as the version does. 64 bits need at most 16 digits and a terminator, so
// 24 bytes are enough.
std::string hex(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

TEST(SenseTaggerVersion, HasItsFiveFieldsFromTheirInputs) {
  const std::string version = sense_tagger_version("siglip2-base-p16-384");
  EXPECT_TRUE(std::regex_match(
      version,
      std::regex(R"(^siglip2-base-p16-384\|[0-9a-f]{1,16}\|[0-9a-f]{1,16}\|[0-9a-f]{1,16}\|m3$)")))
      << version;
  const auto f = fields(version);
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[1], hex(list_digest(photo_prompts())));
  EXPECT_EQ(f[2], hex(list_digest(sense_axis_prompts())));
  // The digest covers the text with a newline at the end, while scoring_constants_text returns it
  // without one.
  EXPECT_EQ(f[3],
            hex(fnv1a_fold(kFnvOffsetBasis, "0.01|0.7|0.01|0.7|0.3|0.015|0.5|0.02|0.065|0.005\n")));
  EXPECT_EQ(scoring_constants_text(sense_scoring_constants()),
            "0.01|0.7|0.01|0.7|0.3|0.015|0.5|0.02|0.065|0.005");
  // A suffix on the model name must reach the first field unchanged.
  EXPECT_EQ(fields(sense_tagger_version("siglip2-base-p16-384+sq"))[0], "siglip2-base-p16-384+sq");
}

TEST(SenseTaggerVersion, EachChangeMovesOnlyItsField) {
  const auto scene = photo_prompts();
  const auto axes = sense_axis_prompts();
  const auto constants = sense_scoring_constants();
  const auto base = fields(tagger_version_of("m", scene, axes, constants));

  auto scene_changed = scene;
  scene_changed[100] += " at dusk";
  auto axes_changed = axes;
  axes_changed[0] = "a close-up picture";
  auto constants_changed = constants;
  // Index 8 is the 0.065 in the constants text, counted from zero.
  constants_changed[8] = 0.07f;
  const struct {
    const char* what;
    std::vector<std::string> version;
    std::size_t field;
  } cases[] = {
      {"one description", fields(tagger_version_of("m", scene_changed, axes, constants)), 1},
      {"one axis prompt", fields(tagger_version_of("m", scene, axes_changed, constants)), 2},
      {"0.065 to 0.07", fields(tagger_version_of("m", scene, axes, constants_changed)), 3},
      {"the model", fields(tagger_version_of("m+sq", scene, axes, constants)), 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.version.size(), 5u) << c.what;
    // The fifth field belongs to no case, so it has to stay the same in all of them.
    for (std::size_t i = 0; i < 5; ++i) {
      if (i == c.field)
        EXPECT_NE(c.version[i], base[i]) << c.what;
      else
        EXPECT_EQ(c.version[i], base[i]) << c.what << " moved field " << i;
    }
  }
}

// A digest below 2^60 has a zero top digit, so it prints in 15 digits or fewer. Padding it to 16
// would change the version string.
TEST(SenseTaggerVersion, DigestsPrintWithoutLeadingZeros) {
  // Texts whose digest has zero top bits, found by search over short strings.
  std::vector<std::string> texts;
  for (int i = 0; i < 100000; ++i) {
    texts = {std::to_string(i)};
    if (list_digest(texts) < (1ULL << 60)) break;
  }
  // Fails here if the search ran out without a hit, since the size check below would then mean
  // nothing.
  ASSERT_LT(list_digest(texts), 1ULL << 60);
  const auto f = fields(tagger_version_of("m", texts, texts, sense_scoring_constants()));
  EXPECT_LT(f[1].size(), 16u);
  EXPECT_NE(f[1].front(), '0');
}

// The text is the shortest that still reads back as the same float: 0.1f + 0.2f needs only 0.3,
// but a third needs eight digits, as 0.3333333 is already a different float.
TEST(ShortestFloatText, ReadsBackAsTheSameFloat) {
  const struct {
    float value;
    const char* text;
  } cases[] = {{0.01f, "0.01"},   {0.7f, "0.7"}, {0.015f, "0.015"},    {0.065f, "0.065"},
               {0.005f, "0.005"}, {1.0f, "1"},   {0.1f + 0.2f, "0.3"}, {1.0f / 3.0f, "0.33333334"}};
  for (const auto& c : cases) EXPECT_EQ(shortest_float_text(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace corvak::sense
