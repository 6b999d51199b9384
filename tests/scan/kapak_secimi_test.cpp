/*
 * Follows the choice of a cover from the measure of one grey frame to the file left on disk. The
 * first tests hand byte buffers and candidate lists straight to the measuring and choosing
 * functions. The later ones run the whole path in a temporary directory, where a fake ffmpeg
 * answers by the arguments of each call and records them. The number and order of those calls show
 * when sampling stops, falls back or is skipped.
 */
#include "scan/kapak_secimi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "derived_media_key/derived_media_key.h"
#include "makine/stage_counters.h"
#include "support/fake_ffmpeg.h"
#include "support/temp_dir.h"

namespace corvak::scan {
namespace {

namespace fs = std::filesystem;
using testing::arg_after;
using testing::FakeFfmpeg;
using testing::FfmpegArgs;

// The span only views the string, so the string has to outlive its use. A temporary passed inside
// one call expression is fine; keeping the span after that statement would leave it dangling.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A horizontal ramp: textured (deviation ~37) but without edges (sharpness 0).
std::string ramp_gray(int offset) {
  std::string px(128 * 128, '\0');
  // With offset 0 each row runs from 0 to 127 and starts over, since i % 128 is the column. An
  // inner pixel is then the average of its left and right neighbours, which makes its Laplacian 0.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = char(offset + int(i % 128));
  return px;
}

// The striped frame shows how sharpness is derived: as many Laplacians are +400 as -400, so their
// mean is 0 and their variance is 400 * 400 = 160000. The third number is the mean brightness, (0
// + 200) / 2 = 100.
TEST(FrameQualityStats, MeasuresAbsentFlatAndTexturedFrames) {
  // One row short of 128 x 128: 16256 bytes instead of 16384. A buffer that is too small counts as
  // no frame, whatever its pixels hold.
  const std::string short_buffer(127 * 128, char(200));
  EXPECT_EQ(frame_quality_stats(bytes(short_buffer), 128, 128).kind, FrameKind::Absent);
  EXPECT_EQ(frame_quality_stats(bytes(testing::uniform_gray(200)), 128, 128),
            (FrameStats{FrameKind::Flat, 0, 200}));
  // Columns alternating 0 and 200: every interior Laplacian is +-400.
  EXPECT_EQ(frame_quality_stats(bytes(testing::striped_gray()), 128, 128),
            (FrameStats{FrameKind::Textured, 160000, 100}));
  // Texture alone does not make a good frame: the ramp has enough deviation to be Textured, but
  // its sharpness of 0 keeps it out of the good tier.
  const FrameStats ramp = frame_quality_stats(bytes(ramp_gray(0)), 128, 128);
  EXPECT_EQ(ramp.kind, FrameKind::Textured);
  EXPECT_DOUBLE_EQ(ramp.value, 0);
  EXPECT_FALSE(is_good_frame(ramp));
  EXPECT_TRUE(is_good_frame(frame_quality_stats(bytes(testing::striped_gray()), 128, 128)));
}

// Only the measure and the time differ between the cases below; the last member of the candidate
// stays empty.
CoverCandidate at(FrameStats stats, std::int64_t ms) { return {stats, ms, {}}; }

TEST(PickCoverCandidate, TiersDecideInOrderAndTiesGoNearerThenEarlier) {
  // Each sample frame misses the good tier for one reason: dim_good is as sharp as good but has a
  // mean of only 39, while soft and softer are bright enough but have a sharpness of 50 and 20.
  const FrameStats good{FrameKind::Textured, 500, 120};
  const FrameStats dim_good{FrameKind::Textured, 500, 39};
  const FrameStats soft{FrameKind::Textured, 50, 90};
  const FrameStats softer{FrameKind::Textured, 20, 150};
  const FrameStats flat{FrameKind::Flat, 1, 10};
  struct Case {
    const char* name;
    std::vector<CoverCandidate> candidates;
    std::optional<std::size_t> chosen;
  };
  // The middle is 5000 in all cases, and the expected value is an index into the list. In the
  // second case the good frame at 4900 wins over a soft one exactly at 5000, because distance
  // counts only within a tier. In the dim case a mean of 39 beats 30 although that frame lies 4000
  // ms away.
  const std::vector<Case> cases = {
      {"empty", {}, std::nullopt},
      {"good nearest the middle", {at(good, 1000), at(good, 4900), at(soft, 5000)}, 1},
      {"good frames equally near: the earlier", {at(good, 4000), at(good, 6000)}, 0},
      {"bright textured by sharpness", {at(softer, 5000), at(soft, 1000), at(dim_good, 5000)}, 1},
      {"equal sharpness: the nearer", {at(soft, 1000), at(soft, 4000)}, 1},
      {"equal sharpness and distance: the earlier", {at(soft, 4000), at(soft, 6000)}, 0},
      {"dim textured by mean",
       {at(flat, 5000), at(dim_good, 1000), at({FrameKind::Textured, 5, 30}, 5000)},
       1},
      {"only flat: one", {at(flat, 9000)}, 0},
      {"only flat: nearest", {at(flat, 9000), at(flat, 4000), at(flat, 6000)}, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pick_cover_candidate(c.candidates, 5000), c.chosen) << c.name;
}

TEST(CoverSampleTimes, FivePercentagesWithoutRepeats) {
  // The percentages are 50, 40, 60, 30 and 70, rounded down. For 9 ms this gives 4.5, 3.6, 5.4,
  // 2.7 and 6.3, so 4, 3, 5, 2, 6. For 3 ms the first three all become 1, and the repeats are
  // dropped to leave 1, 0, 2. An absent duration gives the start alone, just as 0 does.
  const std::vector<std::pair<std::optional<std::int64_t>, std::vector<std::int64_t>>> cases = {
      {9, {4, 3, 5, 2, 6}},
      {3, {1, 0, 2}},
      {1, {0}},
      {0, {0}},
      {std::nullopt, {0}},
      {10000, {5000, 4000, 6000, 3000, 7000}}};
  for (const auto& [duration, times] : cases)
    EXPECT_EQ(cover_sample_times(duration), times) << duration.value_or(-1);
}

// GoogleTest builds a new fixture for each test, so each has its own directory. Neither file
// exists at first: a test that needs the clip on disk has to touch it.
class CoverFiles : public ::testing::Test {
 protected:
  fs::path clip() const { return dir_ / "clip.mp4"; }
  fs::path cover() const { return dir_ / "k.jpg"; }
  // Directory order is unspecified, so the names are sorted before they are compared. Listing the
  // whole directory also reveals candidate files that were left behind.
  std::vector<fs::path> files() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(dir_.path())) found.push_back(e.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  }
  testing::TempDir dir_;
};

TEST_F(CoverFiles, AGoodMiddleFrameTakesOneRunWithTheFullArgumentList) {
  testing::touch(clip());
  // One run gives both results: the candidate picture written to the path in its arguments, and
  // the grey frame returned as its output. The striped frame is good, so the other four times are
  // never tried.
  FakeFfmpeg ffmpeg(
      [](const FfmpegArgs& a) { return testing::wrote_candidate(a, testing::striped_gray()); });
  EXPECT_EQ(make_cover_thumbnail(clip(), cover(), 10000, HardwareDecoding::Off, std::nullopt),
            (CoverMade{true, 5000}));
  ASSERT_EQ(ffmpeg.calls().size(), 1u);
  // The seek stands before -i, so ffmpeg seeks in the input instead of decoding up to 5 s. The
  // single decoded frame is split: one branch, 960 wide with an even height, becomes the JPEG, the
  // other a raw 128 x 128 grey frame on standard output. The order matters, because -map,
  // -frames:v and -q:v apply to the output named after them.
  const FfmpegArgs expected = {"-v",
                               "quiet",
                               "-threads",
                               "1",
                               "-ss",
                               "5.000",
                               "-i",
                               clip().string(),
                               "-filter_complex",
                               "[0:V:0]scale=960:-2:in_range=auto:out_range=pc,split=2[k][o];[o]"
                               "scale=128:128,format=gray[g]",
                               "-map",
                               "[k]",
                               "-frames:v",
                               "1",
                               "-q:v",
                               "4",
                               "-y",
                               (dir_ / "k.aday0.jpg").string(),
                               "-map",
                               "[g]",
                               "-frames:v",
                               "1",
                               "-f",
                               "rawvideo",
                               "pipe:1"};
  EXPECT_EQ(ffmpeg.calls()[0], expected);
  EXPECT_EQ(ffmpeg.limits()[0], 90u);
  // The candidate k.aday0.jpg must be gone once the cover stands under its final name.
  EXPECT_EQ(files(), (std::vector<fs::path>{"clip.mp4", "k.jpg"}));
}

TEST_F(CoverFiles, DarkFramesAreAllSampledAndTheNearestToTheMiddleIsKept) {
  testing::touch(clip());
  // Every sample is flat; a candidate without its grey frame is a dark one.
  FakeFfmpeg ffmpeg([](const FfmpegArgs& a) {
    // The middle sample is the one without grey data, and it must still win: its picture exists,
    // and at equal rank its distance of 0 decides.
    return testing::wrote_candidate(a,
                                    arg_after(a, "-ss") == "2.000" ? "" : testing::uniform_gray(3));
  });
  EXPECT_EQ(make_cover_thumbnail(clip(), cover(), 4000, HardwareDecoding::Off, std::nullopt),
            (CoverMade{true, 2000}));
  std::vector<std::string> times;
  for (const auto& call : ffmpeg.calls()) times.push_back(arg_after(call, "-ss"));
  // 50, 40, 60, 30 and 70 percent of 4000 ms. No flat frame ends the search early, so all five are
  // tried in this order.
  EXPECT_EQ(times, (std::vector<std::string>{"2.000", "1.600", "2.400", "1.200", "2.800"}));
  EXPECT_EQ(files(), (std::vector<fs::path>{"clip.mp4", "k.jpg"}));
}

// With a duration of 10000 the samples lie at 5, 4, 6, 3 and 7 s, and none of them matches
// writes_at. What remains is a tenth of the duration, 1.000, and after it 0.000. If those fail
// too, the result is an empty CoverMade.
TEST_F(CoverFiles, FailedSamplesFallBackToATenthThenToTheStart) {
  testing::touch(clip());
  struct Case {
    const char* writes_at;  // the only time at which ffmpeg writes a file
    CoverMade made;
  };
  for (const Case& c : {Case{"1.000", {true, 1000}}, Case{"0.000", {true, 0}}, Case{"none", {}}}) {
    std::error_code ec;
    // Removes the cover of the case before, so that each case starts without one and the final
    // listing can show that the last case left nothing but the clip.
    fs::remove(cover(), ec);
    FakeFfmpeg ffmpeg([&](const FfmpegArgs& a) -> std::expected<RunOutput, RunFailure> {
      if (arg_after(a, "-ss") != c.writes_at) return RunOutput{"", "", false};
      return testing::wrote_candidate(a, "");
    });
    EXPECT_EQ(make_cover_thumbnail(clip(), cover(), 10000, HardwareDecoding::Off, std::nullopt),
              c.made)
        << c.writes_at;
    // Index 5 is the sixth call, the first one after the five samples. It has the cover's own path
    // as output, with no candidate file in between.
    const auto calls = ffmpeg.calls();
    EXPECT_EQ(arg_after(calls[5], "-y"), cover().string())
        << "the fall-back writes the cover itself";
  }
  EXPECT_EQ(files(), (std::vector<fs::path>{"clip.mp4"}));
}

// Without a duration the one sample is already at 0, and the test expects no second attempt at
// that same place.
TEST_F(CoverFiles, WithoutADurationOnlyTheStartIsSampledAndThereIsNoFallBack) {
  testing::touch(clip());
  FakeFfmpeg ffmpeg([](const FfmpegArgs&) { return RunOutput{"", "", false}; });
  EXPECT_EQ(
      make_cover_thumbnail(clip(), cover(), std::nullopt, HardwareDecoding::Off, std::nullopt),
      CoverMade{});
  ASSERT_EQ(ffmpeg.calls().size(), 1u);
  EXPECT_EQ(arg_after(ffmpeg.calls()[0], "-ss"), "0.000");
}

TEST_F(CoverFiles, ThumbnailOutcomeCountsTheThumbStage) {
  testing::touch(clip());
  FakeFfmpeg ffmpeg(
      [](const FfmpegArgs& a) { return testing::wrote_candidate(a, testing::striped_gray()); });
  // The counter is shared by the whole process and other tests may have raised it, so the test
  // compares it with its earlier value instead of with 1.
  const auto before = makine::performance_stage("thumb").count.load();
  EXPECT_EQ(count_thumbnail_outcome(clip(), cover(), 9, std::nullopt), (CoverMade{true, 4}));
  EXPECT_EQ(makine::performance_stage("thumb").count.load(), before + 1);
  for (const auto& call : ffmpeg.calls()) EXPECT_FALSE(testing::has_arg(call, "-hwaccel"));
}

// A frame sheet of `cells` 128-pixel cells, `columns` wide, each cell filled
// by `fill(k)` (the sheet read scales to exactly that size).
std::string sheet_bytes(int cells, int columns, const std::function<std::string(int)>& fill) {
  // Rounds up to whole rows: 3 cells in 2 columns give (3 + 1) / 2 = 2 rows, a sheet of 256 x 256.
  // The unused fourth cell stays black.
  const int rows = (cells + columns - 1) / columns;
  std::string px(std::size_t(columns) * 128 * rows * 128, '\0');
  for (int k = 0; k < cells; ++k) {
    const std::string cell = fill(k);
    // Cells are stored row by row across the whole sheet, not one after another. With 2 columns a
    // sheet row is 256 bytes, so cell 1 starts at byte 128 and cell 2 at 128 * 256 = 32768. The
    // fill function has to return at least 128 * 128 bytes.
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x)
        px[std::size_t((k / columns) * 128 + y) * columns * 128 + (k % columns) * 128 + x] =
            cell[std::size_t(y) * 128 + x];
  }
  return px;
}

// Adds to the clip an existing cover and a frame sheet, both only as paths: the fake answers for
// them by the input path and needs no files.
class CoverRefresh : public CoverFiles {
 protected:
  CoverRefreshItem item() const {
    CoverRefreshItem i;
    i.file_id = 7;
    i.path = clip().string();
    i.duration_ms = 10000;
    i.thumb_path = (dir_ / "old.jpg").string();
    i.thumb_ms = 1000;
    i.atlas_path = (dir_ / "sheet.jpg").string();
    i.atlas_sutun = 2;
    // Times belong to cells by index, so the sharp cell 1 stands for 5000 ms. The current cover is
    // at 1000 ms, so taking that cell is a real change.
    i.cell_ms = {1000, 5000, 9000};
    return i;
  }
  // The current cover is dark; the sheet's cell 1 is sharp.
  FakeFfmpeg::Respond scene(std::string current_cover = testing::uniform_gray(5)) const {
    // The cover bytes are captured by value because the responder is used after scene() has
    // returned. It also keeps this, so it must not outlive the fixture.
    return [this, current_cover](const FfmpegArgs& a) -> std::expected<RunOutput, RunFailure> {
      const std::string input = arg_after(a, "-i");
      if (input == item().thumb_path)
        return RunOutput{testing::grey_read_answer(current_cover), "", true};
      if (input == *item().atlas_path)
        return RunOutput{
            sheet_bytes(
                3, 2,
                [](int k) { return k == 1 ? testing::striped_gray() : testing::uniform_gray(8); }),
            "", true};
      if (input == clip().string()) return testing::wrote_candidate(a, testing::striped_gray());
      // The new cover's measure and hash.
      return RunOutput{testing::grey_read_answer(testing::striped_gray()), "", true};
    };
  }
};

// A current cover that is already good ends the refresh at once; neither the sheet nor the clip is
// read.
TEST_F(CoverRefresh, AGoodCoverIsKeptAfterOneMeasure) {
  FakeFfmpeg ffmpeg(scene(testing::striped_gray()));
  EXPECT_EQ(refresh_cover(item(), dir_.path()).outcome, CoverOutcome::Keep);
  EXPECT_EQ(ffmpeg.calls().size(), 1u);
}

TEST_F(CoverRefresh, ABetterSheetCellBecomesTheNewCoverWithItsHashAndSharpness) {
  testing::touch(clip());
  FakeFfmpeg ffmpeg(scene());
  const CoverRefreshResult result = refresh_cover(item(), dir_.path());
  ASSERT_EQ(result.outcome, CoverOutcome::NewCover);
  const fs::path expected = dir_ / (derived_media_key::derived_media_key(clip()) + "-k1.jpg");
  EXPECT_EQ(result.thumb_path, expected.string());
  EXPECT_EQ(result.thumb_ms, 5000);
  EXPECT_EQ(result.dhash, 0u);
  EXPECT_EQ(result.sharpness, 160000);
  EXPECT_TRUE(fs::exists(expected));
  // The calls follow the decision: measure the current cover, read the sheet in one go, then
  // decode the clip at the time of the chosen cell. Reading the new cover for its hash and
  // sharpness comes after these.
  const auto calls = ffmpeg.calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(arg_after(calls[1], "-vf"), "scale=256:256,format=gray");  // 3 cells, 2 columns
  EXPECT_EQ(arg_after(calls[2], "-ss"), "5.000");
}

TEST_F(CoverRefresh, AChosenCellAtTheCurrentTimeKeepsWithoutDecodingTheClip) {
  testing::touch(clip());
  FakeFfmpeg ffmpeg(scene());
  CoverRefreshItem at_cell = item();
  // The best cell now has the time of the current cover, so a new decode would only give the same
  // frame again.
  at_cell.thumb_ms = 5000;
  EXPECT_EQ(refresh_cover(at_cell, dir_.path()).outcome, CoverOutcome::Keep);
  EXPECT_EQ(ffmpeg.calls().size(), 2u);  // the cover's measure and the sheet read
}

// The clip is not created at first. The sheet still offers a better cell, but without the clip no
// cover can be made from it, and the outcome is Unreachable instead of Keep.
TEST_F(CoverRefresh, AnUnreachableClipStoresNothingAndASheetOfTheWrongSizeFallsBack) {
  FakeFfmpeg ffmpeg(scene());
  EXPECT_EQ(refresh_cover(item(), dir_.path()).outcome, CoverOutcome::Unreachable);
  ffmpeg.respond([&](const FfmpegArgs& a) -> std::expected<RunOutput, RunFailure> {
    // Five bytes cannot be a 256 x 256 sheet, so its cells are not used and the clip itself is
    // sampled.
    if (arg_after(a, "-i") == *item().atlas_path) return RunOutput{"short", "", true};
    return scene()(a);
  });
  testing::touch(clip());
  const CoverRefreshResult result = refresh_cover(item(), dir_.path());
  EXPECT_EQ(result.outcome, CoverOutcome::NewCover);
  EXPECT_EQ(result.thumb_ms, 5000);  // the five-sample pipeline's middle
}

}  // namespace
}  // namespace corvak::scan
