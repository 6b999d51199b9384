/*
 * Tests the parts of the sound labeller without running the program: choosing a window length,
 * cutting samples into windows, classifying them and writing the result as text. The samples are
 * computed in memory, so no audio tools are needed.
 */
#include "sesortami.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvak::tools::ruruvazed {
namespace {

// A list gives its entry nearest to the wanted 1.5, and 1.0 wins although 2.0 is just as near. A
// range clamps the wanted value to its ends. With an empty list or no constraint at all, the
// fallback 9 is returned.
TEST(SesortamiWindow, NearestAllowedLength) {
  EXPECT_DOUBLE_EQ(uygunPencere(Sureler{{1.0, 2.0}}, 1.5, 9), 1.0);
  EXPECT_DOUBLE_EQ(uygunPencere(Sureler{{3.0, 1.4, 1.6}}, 1.5, 9), 1.4);
  EXPECT_DOUBLE_EQ(uygunPencere(Sureler{{}}, 1.5, 9), 9);
  EXPECT_DOUBLE_EQ(uygunPencere(Aralik{2, 10}, 1.5, 9), 2);
  EXPECT_DOUBLE_EQ(uygunPencere(Aralik{0.5, 1}, 1.5, 9), 1);
  EXPECT_DOUBLE_EQ(uygunPencere(Aralik{0.5, 15}, 1.5, 9), 1.5);
  EXPECT_DOUBLE_EQ(uygunPencere(std::monostate{}, 1.5, 9), 9);
}

// Rounded to two decimals, then a trailing zero is dropped but one decimal is kept: 0.996 becomes
// 1.00 and then "1.0".
TEST(SesortamiOutput, ConfidenceTexts) {
  std::pair<double, const char*> rows[] = {{0.996, "1.0"}, {0.104, "0.1"},  {0.5, "0.5"},
                                           {0.27, "0.27"}, {0.125, "0.13"}, {0.95, "0.95"}};
  for (auto [c, text] : rows) EXPECT_EQ(confidence_text(c), text) << c;
}

// The threshold is applied before rounding: 0.0999 would print as 0.1 and is still dropped. NaN is
// dropped too, as JSON has no way to write it.
TEST(SesortamiOutput, WindowTextDropsLabelsUnderThreshold) {
  Pencere p{
      750,
      2250,
      {{"speech", 0.996}, {"crowd", 0.0999}, {"music", NAN}, {"wind_noise_microphone", 0.104}}};
  EXPECT_EQ(pencere_text(p), R"([750,2250,{"speech":1.0,"wind_noise_microphone":0.1}])");
  EXPECT_EQ(pencere_text({0, 1500, {{"crowd", 0.05}}}), "[0,1500,{}]");
  EXPECT_EQ(windows_line({}), R"({"ok":true,"pencereler":[]})");
  EXPECT_EQ(labels_line(),
            R"({"ok":true,"etiketler":["speech","music","wind_noise_microphone","crowd"]})");
}

TEST(SesortamiWindows, StartsEveryHalfWindowAndOnlyWhole) {
  std::vector<float> quiet(16000 * 3, 0.0f);  // 3 s
  auto a = analyse_samples(quiet, 16000, 1.5, 0.5);
  // Windows of 1.5 s start every 0.75 s, at 0, 0.75 and 1.5. One from 2.25 would end at 3.75, past
  // the 3 s of sound.
  ASSERT_EQ(a.windows.size(), 3u);
  EXPECT_DOUBLE_EQ(a.windows[1].first, 0.75);
  EXPECT_DOUBLE_EQ(a.windows[2].first, 1.5);
  EXPECT_TRUE(analyse_samples(std::vector<float>(16000, 0.0f), 16000, 1.5, 0.5).windows.empty());
  for (const auto& [start, m] : a.windows) EXPECT_TRUE(classify(m).empty());  // silence: no label
}

TEST(SesortamiWindows, SteadyToneIsMusicNotSpeech) {
  std::vector<float> tone(16000 * 2);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(2 * M_PI * 440 * i / 16000.0);
  auto a = analyse_samples(tone, 16000, 1.5, 0.5);
  // A second window would run from 0.75 to 2.25 s, past the 2 s tone.
  ASSERT_EQ(a.windows.size(), 1u);
  // classify may leave a label out, and it then counts as 0: that fails the check for music and
  // passes the one for speech.
  double music = 0, speech = 0;
  for (const auto& e : classify(a.windows[0].second)) {
    if (e.label == "music") music = e.confidence;
    if (e.label == "speech") speech = e.confidence;
  }
  EXPECT_GE(music, 0.5);
  EXPECT_LT(speech, 0.1);
}

}  // namespace
}  // namespace corvak::tools::ruruvazed
