// Where a clip's frames come from: frame times for ffmpeg, the names and
// coverage of a model-frame folder.
#include "visual/clip_frames.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "support/test_paths.h"

namespace corvak::visual {
namespace {
namespace fs = std::filesystem;

// A clip is cut into equal shares and one frame is taken from the middle of each. 3000 ms in 4
// shares gives 0.75 s each, so the first time is 0.375 s. An unknown length is timed like a 6 s
// clip (1.5 s shares), and 100 ms like 300 ms, so its later times lie past the clip's end.
TEST(FfmpegFrameTimes, FourToSixteenFramesInTheMiddleOfTheirShares) {
  const struct {
    bool known;
    std::int64_t ms;
    std::vector<double> seconds;
  } cases[] = {
      {true, 3000, {0.375, 1.125, 1.875, 2.625}},
      {false, 0, {0.75, 2.25, 3.75, 5.25}},
      {true, 100, {0.0375, 0.1125, 0.1875, 0.2625}},
  };
  for (const auto& c : cases) {
    const auto times = ffmpeg_frame_times(c.known, c.ms);
    // The sizes must agree before the loop indexes both lists.
    ASSERT_EQ(times.count, c.seconds.size()) << c.ms;
    for (std::size_t i = 0; i < c.seconds.size(); ++i)
      EXPECT_DOUBLE_EQ(times.seconds[i], c.seconds[i]) << c.ms;
  }
  // These counts fit one frame per 1.5 s held between 4 and 16: 9000 ms gives 6, 24000 ms gives
  // 16, 600000 ms would give 400 and is capped, and the 3000 ms above would give 2 and is raised
  // to 4.
  EXPECT_EQ(ffmpeg_frame_times(true, 24000).count, 16u);
  EXPECT_EQ(ffmpeg_frame_times(true, 600000).count, 16u);
  EXPECT_EQ(ffmpeg_frame_times(true, 9000).count, 6u);
  EXPECT_EQ(visual_frame_filter(),
            "scale=384:384:force_original_aspect_ratio=increase,crop=384:384");
}

// All the text between the first dash and the extension must be one signed 64-bit number. "03--42"
// splits at the first dash and leaves -42, while "12-5" and "+-4" have characters left over and
// the twenty nines overflow. The extension may be absent.
TEST(ModelFrameTime, TheNumberAfterTheFirstDash) {
  const struct {
    const char* name;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"00-0000001500.jpg", 1500},
      {"000-0000001500.jpg", 1500},
      {"03-+42.jpg", 42},
      {"03--42.jpg", -42},
      {"03-12-5.jpg", std::nullopt},
      {"0000001500.jpg", std::nullopt},
      {"03-.jpg", std::nullopt},
      {"03-+-4.jpg", std::nullopt},
      {"03-99999999999999999999.jpg", std::nullopt},
      {"03-77", 77},
      {"..", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(model_frame_time(c.name), c.ms) << c.name;
}

class ModelFrameFolder : public corvak::testing::HomeTest {};

// The files are written out of order and expected back in time order. A directory named like a
// frame, a link to a real frame, an upper-case extension and a name without a time are left out.
TEST_F(ModelFrameFolder, OnlyPlainJpgFilesWithATimeAreFrames) {
  const fs::path folder = root() / "model" / "k1";
  fs::create_directories(folder / "alt.jpg");
  for (const char* name :
       {"01-0000003000.jpg", "00-0000001500.jpg", "notes.txt", "02-0000004500.JPG", "kapak.jpg"})
    corvak::testing::write_file(folder / name, "x");
  fs::create_symlink(folder / "00-0000001500.jpg", folder / "05-0000009000.jpg");
  const auto frames = listed_model_frames(folder);
  EXPECT_EQ(frames, (std::vector<ModelFrame>{{folder / "00-0000001500.jpg", 1500},
                                             {folder / "01-0000003000.jpg", 3000}}));
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(listed_model_frames(root() / "yok").empty());
}

// The two answers are separate: coverage that is not usable can still give an expected count. With
// {16, 12, 4, 0} that count is the larger of 12 and the files listed, so 10 listed gives 12 and 14
// listed gives 14.
TEST(ModelFrameCoverage, UsableAndExpectedCounts) {
  using K = yogun::ModelKapsami;
  const struct {
    std::optional<K> k;
    std::size_t listed;
    bool usable;
    std::optional<std::size_t> expected;
  } cases[] = {
      {std::nullopt, 3, false, 3},
      {K{16, 5, 0, 11}, 5, false, std::nullopt},  // sheet frames, mostly failed
      {K{16, 12, 4, 0}, 10, false, 12},           // sheet frames: no surum, a dense scan first
      {K{16, 12, 4, 0}, 14, false, 14},
      {K{14, 14, 90, 0, 2, 120, 0}, 14, true, 14},
      {K{14, 14, 90, 0, 2, 120, 60}, 14, false, std::nullopt},  // half the seconds unscanned
      {K{14, 0, 0, 0, 2, 120, 0}, 0, false, 14},
  };
  for (const auto& c : cases) {
    const std::string what = c.k ? yogun::kapsam_json(*c.k) : "none";
    EXPECT_EQ(coverage_usable(c.k), c.usable) << what;
    EXPECT_EQ(expected_model_frames(c.k, c.listed), c.expected) << what;
  }
}

}  // namespace
}  // namespace corvak::visual
