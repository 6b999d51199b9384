/*
 * Checks how read_clip_text decides which moments of a clip to look at and turns the answers into
 * timed text. The pure steps are tested with literals first: sample times, scenes from text boxes,
 * text keys, missing ranges and folding. The fixture then runs the whole path with small shell
 * scripts as frame extractor and text reader, so a reader's death can be timed to the exact
 * request. The reader setup outlives a single test, so the fixture resets it before and after each
 * one.
 */
#include "ocr/clip_text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "ocr/text_reader.h"
#include "support/fake_helpers.h"
#include "support/temp_home.h"

namespace corvak::ocr {
namespace {

namespace fs = std::filesystem;

// Rounds to three decimals so that computed fractions compare equal to short literals such as
// 5.64.
std::vector<double> rounded(std::vector<double> v) {
  for (double& x : v) x = std::round(x * 1000) / 1000;
  return v;
}

// Samples run from 6 % to 94 % of the length, away from both ends: 6 s gives 0.36, 3.0 and 5.64.
// Short clips get three samples, while 100 s gets 16.
TEST(ClipText, SampleTimesSpreadOverTheSpan) {
  EXPECT_EQ(rounded(sample_times(std::nullopt, std::nullopt, 6.0)),
            (std::vector<double>{0.36, 3.0, 5.64}));
  const auto hundred = sample_times(100'000, std::nullopt, 100.0);
  ASSERT_EQ(hundred.size(), 16u);
  EXPECT_DOUBLE_EQ(hundred.front(), 6.0);
  EXPECT_DOUBLE_EQ(hundred.back(), 94.0);
  EXPECT_EQ(rounded(sample_times(2'000, std::nullopt, 2.0)),
            (std::vector<double>{0.12, 1.0, 1.88}));
  // With ranges given, each contributes its middle. That of 9 to 13 is 11, past the end, and
  // becomes 10.0; cutting the range first would give 9.5.
  EXPECT_EQ(sample_times(10'000, yogun::TimeRanges{{1.0, 2.0}, {9.0, 13.0}}, 10.0),
            (std::vector<double>{1.5, 10.0}));
}

// The frames share one box, hash and netlik by default, so in the scene test only their times tell
// them apart.
yogun::TextBoxFrame frame(double t, std::uint64_t hash = 0, double netlik = 1.0) {
  return {hash, ocr::TextBoxes{{0.2, 0.4, 0.6, 0.1}}, t, netlik};
}

// The 26 frames at 0.5 to 25.5 s split at 10 and 20 s. benzer receives the 23 frames that got no
// probe of their own.
TEST(ClipText, ScenesOfSteadyTextGiveOneProbePerTenSeconds) {
  std::vector<yogun::TextBoxFrame> steady;
  for (int i = 0; i <= 25; ++i) steady.push_back(frame(i + 0.5));
  std::uint64_t benzer = 0;
  const auto probes = scene_probes(steady, {}, benzer);
  ASSERT_EQ(probes.size(), 3u);
  EXPECT_EQ(probes[0].start, 0.5);
  EXPECT_EQ(probes[0].end, 9.5);
  EXPECT_EQ(probes[0].t, 9.5);  // equal sharpness: the later frame
  EXPECT_EQ(probes[1].start, 10.5);
  EXPECT_EQ(probes[2].end, 25.5);
  EXPECT_EQ(benzer, 26u - 3u);

  struct Row {
    double first, second;
    std::size_t scenes;
  };
  // The same gap of three seconds splits the frames at 10 s but not at 2000 s, so the allowed gap
  // is not one constant.
  for (const Row& row : {Row{10.0, 13.0, 2}, Row{2000.0, 2003.0, 1}}) {
    std::uint64_t b = 0;
    EXPECT_EQ(scene_probes({frame(row.first), frame(row.second)}, {}, b).size(), row.scenes)
        << row.first;
  }
  // Tiny boxes do not count, and a different picture breaks the scene.
  std::uint64_t b = 0;
  yogun::TextBoxFrame tiny{0, ocr::TextBoxes{{0.1, 0.1, 0.01, 0.01}}, 1.5, 1};
  EXPECT_EQ(scene_probes({frame(0.5), tiny, frame(2.5)}, {}, b).size(), 2u);
  // ~0ull differs from the default hash 0 in all 64 bits, and the box lies lower as well.
  yogun::TextBoxFrame moved{~0ull, ocr::TextBoxes{{0.2, 0.5, 0.6, 0.1}}, 1.5, 1};
  EXPECT_EQ(scene_probes({frame(0.5), moved}, {}, b).size(), 2u);

  // Sample times near a scene get no probe of their own.
  const auto with_samples = scene_probes({frame(5.0), frame(6.0)}, {6.8, 7.2, 7.21}, b);
  // The scene covers 5.0 to 6.0. 6.8 is still near enough to be dropped, while 7.2 is not.
  ASSERT_EQ(with_samples.size(), 2u);
  EXPECT_EQ(with_samples[1].kind, ProbeKind::Sample);
  EXPECT_EQ(with_samples[1].t, 7.2);  // 7.21 is closer than 0.05 to it
}

// Full Unicode lowercasing turns İ into i plus a combining dot, which would not equal a plain i.
// Runs of blanks shrink to one and the ends are trimmed.
TEST(ClipText, KeysIgnoreCaseDottedIAndBlanks) {
  EXPECT_EQ(normalize_ocr_text("İSTANBUL  Şehri"), normalize_ocr_text("istanbul şehri"));
  EXPECT_EQ(normalize_ocr_text("  a\tb  "), "a b");
}

// Touching ranges join, but a gap of 2 ms keeps them apart. Seconds become milliseconds, limited
// to 0 and the clip's length.
TEST(ClipText, MissingRangesAreClampedSortedAndMerged) {
  EXPECT_EQ(merge_missing_ranges({{2.0, 3.0}, {1.0, 2.0}}, 10.0), (MsRanges{{1000, 3000}}));
  EXPECT_EQ(merge_missing_ranges({{1.0, 2.0}, {2.002, 3.0}}, 10.0),
            (MsRanges{{1000, 2000}, {2002, 3000}}));
  EXPECT_EQ(merge_missing_ranges({{-0.5, 0.5}, {9.5, 10.5}}, 10.0),
            (MsRanges{{0, 500}, {9500, 10000}}));
  EXPECT_EQ(merge_missing_ranges({{9.5, 14.5}}, 20.0), (MsRanges{{9500, 14500}}));
}

// Scenes arrive unsorted and are ordered by time; the earliest spelling is kept. An A after a B
// starts a new moment, blank text gives none, and a lone sample has no end.
TEST(ClipText, RepeatedCaptionsFoldIntoOneMoment) {
  auto scene = [](double a, double b) { return ReadProbe{ProbeKind::Scene, a, b, a}; };
  const auto one =
      fold_moments({{scene(4, 6), "MERHABA"}, {scene(0, 2), "Merhaba"}, {scene(2, 4), "merhaba "}});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].start_ms, 0);
  EXPECT_EQ(one[0].end_ms, 6000);
  EXPECT_EQ(one[0].text, "Merhaba");
  const auto two = fold_moments(
      {{scene(0, 2), "A"}, {scene(2, 4), "B"}, {scene(4, 6), "A"}, {scene(6, 8), " "}});
  EXPECT_EQ(two.size(), 3u);
  const auto sampled = fold_moments({{ReadProbe{ProbeKind::Sample, 0, 0, 1.2345}, "X"}});
  ASSERT_EQ(sampled.size(), 1u);
  EXPECT_EQ(sampled[0].start_ms, 1234);
  EXPECT_FALSE(sampled[0].end_ms);
}

class ClipTextRead : public testing::HomeTest {
 protected:
  void SetUp() override {
    reset_text_reader_for_tests();
    // No dense scan; --kareler logs its times and writes a picture for each.
    helpers_.program("corvak-atlas",
                     "[ \"$1\" = --kareler ] || exit 1\n"
                     "echo \"$5\" >> '" +
                         (root() / "kareler.log").string() +
                         "'\n"
                         "i=0; for t in $(echo \"$5\" | tr ',' ' '); do echo x > \"$3/$i.jpg\"; "
                         "printf '%s\\t%s\\n' \"$3/$i.jpg\" $t; "
                         "i=$((i+1)); done\n");
  }
  void TearDown() override { reset_text_reader_for_tests(); }
  // Detection requests find no boxes; reading requests read `text`, and the
  // reader dies after `reads` of them.
  void reader(const std::string& text, int reads) {
    const fs::path p =
        helpers_.program("fake-ocr",
                         "c=0; while IFS= read -r l; do case \"$l\" in tespit:*) echo '{}';; *) "
                         "c=$((c+1)); [ $c -gt " +
                             std::to_string(reads) + " ] && exit 1; echo '{\"text\":\"" + text +
                             "\",\"dil\":\"tr\",\"algila\":true,\"rev\":3}';; esac; done\n");
    // The path is captured by value because the lambda is called after this method has returned.
    set_text_reader_environment({[p] { return p.string(); }, [] { return false; }});
  }
  testing::FakeHelpers helpers_{root() / "bin"};
};

// The extractor fails on all but --kareler, so there are no text frames and the method is yedek.
// Without a duration, the times are those of a 6 s clip.
TEST_F(ClipTextRead, WithoutTextFramesEvenlySpacedFramesAreRead) {
  reader("YAZI", 100);
  auto result =
      read_clip_text("/v.mp4", root() / "work", std::nullopt, std::nullopt, {}, std::nullopt);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->method, "yedek");
  const std::string log = testing::read_file(root() / "kareler.log");
  // The script appends to its log, so only the end is compared.
  EXPECT_TRUE(log.ends_with("0.360,3.000,5.640\n")) << log;
  // Three frames with equal text fold into one moment from the first sample to the last, yet
  // okunan_kare still counts three.
  ASSERT_EQ(result->moments.size(), 1u);
  EXPECT_EQ(result->moments[0].start_ms, 360);
  EXPECT_EQ(result->moments[0].end_ms, 5640);
  EXPECT_EQ(result->languages, (std::vector<std::string>{"tr"}));
  EXPECT_TRUE(result->auto_detected);
  EXPECT_EQ(result->rev, 3);
  EXPECT_EQ(result->okunan_kare, 3u);
}

TEST_F(ClipTextRead, AReaderDyingInTheSecondBatchGivesNoResult) {
  MsRanges missing;
  // The half-second gaps keep the 30 ranges from merging, so 30 frames are wanted. The reader
  // exits on the 25th, and the 24 answers already given must not pass as a complete result.
  for (int i = 0; i < 30; ++i) missing.emplace_back(i * 1000, i * 1000 + 500);
  reader("YAZI", 24);
  EXPECT_FALSE(read_clip_text("/v.mp4", root() / "work", 40'000, missing, {}, std::nullopt));
  reader("YAZI", 100);
  auto whole = read_clip_text("/v.mp4", root() / "work", 40'000, missing, {}, std::nullopt);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->okunan_kare, 30u);
}

}  // namespace
}  // namespace corvak::ocr
