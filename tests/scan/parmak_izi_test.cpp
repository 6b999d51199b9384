/*
 * Checks two measures taken from grey pixels: a 64-bit difference hash of a 9 x 8 picture, and the
 * share of dark cells in a contact sheet. Each is tested first as a plain function on bytes built
 * here, then through the code that gets those bytes from ffmpeg. A fake ffmpeg supplies the
 * answers and records the arguments, so the tests can also tell which files were read, and in what
 * order. The darkness pass works on catalogue rows and stores its result there, which keeps a
 * later pass from repeating the work.
 */
#include "scan/parmak_izi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/catalogue_state.h"
#include "support/fake_ffmpeg.h"

namespace corvak::scan {
namespace {

using testing::arg_after;
using testing::FakeFfmpeg;
using testing::FfmpegArgs;

// The span only points into the string, so the string must live as long as the span is used. The
// cast matters for values above 127, such as 200, which a signed char holds as negative.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(DifferenceHash, BitsCountFromTheLeastSignificantAndSetWhereBrightnessFalls) {
  // Nine pixels in a row give eight neighbour pairs, and eight rows give 64 bits. The pair
  // starting at row r, column c sets bit 8 * r + c, so row 7, column 7 is bit 63.
  std::string falling(72, '\0'), first_step(72, char(5));
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 9; ++c) falling[r * 9 + c] = char(200 - 10 * c);
  first_step[0] = char(10);  // only pixel (0, 1) is darker than its left neighbour
  std::string last_row(72, char(5));
  last_row[7 * 9 + 8] = char(1);  // row 7, column 7 falls: the top bit
  struct Case {
    const char* name;
    std::string pixels;
    std::optional<std::uint64_t> hash;
  };
  // Equal neighbours set no bit, so a uniform picture hashes to 0. That is a real hash, unlike the
  // nullopt for a wrong byte count.
  const std::vector<Case> cases = {
      {"uniform", std::string(72, char(90)), 0},
      {"every row falling", falling, ~std::uint64_t{0}},
      {"rising rows", std::string(falling.rbegin(), falling.rend()), 0},
      {"first step", first_step, 1},
      {"last step", last_row, std::uint64_t{1} << 63},
      {"71 bytes", std::string(71, char(9)), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dhash_of_pixels(bytes(c.pixels)), c.hash) << c.name;
  // Stored as a signed number, all bits set reads back as -1.
  EXPECT_EQ(static_cast<std::int64_t>(~std::uint64_t{0}), -1);
}

TEST(DifferenceHash, OneGreyReadOfTheFirstFrameWithinATimeLimitGivesTheHash) {
  std::string falling(72, '\0');
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 9; ++c) falling[r * 9 + c] = char(200 - 10 * c);
  // The two parts have opposite slopes, so a hash taken from the wrong one would be 0 instead of
  // all ones.
  FakeFfmpeg ffmpeg([&](const FfmpegArgs&) {
    // The 128 x 128 part rises along each row: only the 9 x 8 part counts.
    std::string rising(128 * 128, '\0');
    for (std::size_t i = 0; i < rising.size(); ++i) rising[i] = char(i % 128);
    return RunOutput{testing::grey_read_answer(rising, falling), "", true};
  });
  EXPECT_EQ(video_dhashes("/clips/a.jpg"), ~std::uint64_t{0});
  // One run yields both pictures, stacked. vstack needs inputs of equal width and pixel format,
  // which is why the 9 pixel wide picture is padded to 128 and both are made gray. The whole list
  // is compared, order included.
  const FfmpegArgs expected = {
      "-filter_complex_threads",
      "1",
      "-v",
      "quiet",
      "-i",
      "/clips/a.jpg",
      "-filter_complex",
      "split=2[g][h];[g]scale=128:128,format=gray[grey];[h]scale=9:8,format="
      "gray,pad=128:8[hash];[grey][hash]vstack",
      "-frames:v",
      "1",
      "-f",
      "rawvideo",
      "pipe:1"};
  EXPECT_EQ(ffmpeg.calls().at(0), expected);
  EXPECT_EQ(ffmpeg.limits().at(0), 30u);
  // A failed run, and one that answers less than both pictures, give none.
  for (const RunOutput& answer :
       {RunOutput{testing::grey_read_answer(testing::uniform_gray(3)), "", false},
        RunOutput{testing::grey_read_answer(testing::uniform_gray(3)).substr(1), "", true}}) {
    // The first answer is complete but marked as failed; the second is marked as successful but
    // one byte short.
    ffmpeg.respond([&](const FfmpegArgs&) { return answer; });
    EXPECT_EQ(video_dhashes("/clips/a.jpg"), std::nullopt);
  }
}

// A sheet of 2 x 2 cells whose cell means are given, laid out row by row.
std::string sheet(const std::vector<int>& means, int columns) {
  // Rounded up, so ten cells in four columns take three rows. The two places left over stay at
  // 255.
  const int rows = (int(means.size()) + columns - 1) / columns;
  std::string px(std::size_t(2 * columns) * 2 * rows, char(255));
  // Cell k sits at row k / columns and column k % columns. With four columns, cell 5 has its lower
  // left pixel at (1 * 2 + 1) * 8 + 1 * 2 = 26.
  for (int k = 0; k < int(means.size()); ++k)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x)
        px[std::size_t((k / columns) * 2 + y) * 2 * columns + (k % columns) * 2 + x] =
            char(means[k]);
  return px;
}

TEST(DarknessRatio, DarkCellsOverTheCellsOfTheWholeGrid) {
  const SheetLayout ten_in_four{2, 2, 4, 10};
  EXPECT_EQ(ten_in_four.byte_count(), 2 * 2 * 4 * 3);  // three rows of four cells
  const std::string three_dark = sheet({10, 39, 0, 40, 200, 90, 41, 255, 60, 70}, 4);
  // 10, 39 and 0 lie below the limit of 40. They are divided by the ten cells of the layout, not
  // by the twelve places of its three rows.
  EXPECT_DOUBLE_EQ(darkness_ratio(bytes(three_dark), ten_in_four), 0.3);
  EXPECT_DOUBLE_EQ(darkness_ratio(bytes(sheet({40}, 1)), {2, 2, 1, 1}), 0.0);  // 40 is not dark
  // A byte count that does not fit the layout, or a cell width of zero, gives -1, which no real
  // share can be.
  EXPECT_DOUBLE_EQ(darkness_ratio(bytes(three_dark.substr(1)), ten_in_four), -1.0);
  EXPECT_DOUBLE_EQ(darkness_ratio(bytes(three_dark), {0, 2, 4, 10}), -1.0);
}

// Puts clips with sheet details into the catalogue and reads back the ratio the pass stored for
// them.
class DarknessPass : public testing::CatalogueStateTest {
 protected:
  std::int64_t sheet_clip(const std::string& name, std::int64_t cell_w, std::int64_t captured) {
    const auto id = add_file("/clips/" + name, 100);
    must(db().execute(
        "UPDATE files SET atlas_path = ?2, atlas_hucre_w = ?3, atlas_hucre_h = 2, atlas_sutun = "
        "4, atlas_hucre_sayisi = 10, captured_at = ?4 WHERE id = ?1",
        id, "/sheets/" + name + ".jpg", cell_w, captured));
    return id;
  }
  // Gives -99 when there is no row or no stored value, so that an untouched clip is not mistaken
  // for one marked -1.
  double ratio(std::int64_t id) {
    auto stmt = db().prepare("SELECT karanlik_oran FROM files WHERE id = ?1");
    if (!stmt || !stmt->bind_all(id) || !stmt->step().value_or(false)) return -99;
    return stmt->column_optional_double(0).value_or(-99);
  }
};

TEST_F(DarknessPass, MeasuresNewestFirstAndMarksWhatCannotBeMeasuredForGood) {
  const auto zero_width = sheet_clip("a.mp4", 0, 300);
  const auto good = sheet_clip("b.mp4", 2, 200);
  const auto wrong_size = sheet_clip("c.mp4", 2, 100);
  add_file("/clips/no-sheet.mp4", 100);
  // Only b.mp4 gets the 48 bytes its layout asks for; the extra "x" makes the other answer one
  // byte too long.
  FakeFfmpeg ffmpeg([](const FfmpegArgs& a) {
    const std::string s = sheet({10, 39, 0, 40, 200, 90, 41, 255, 60, 70}, 4);
    return RunOutput{arg_after(a, "-i") == "/sheets/b.mp4.jpg" ? s : s + "x", "", true};
  });
  auto measured = run_darkness_pass(*state_);
  ASSERT_TRUE(measured) << measured.error();
  // Clips marked -1 are not counted as measured.
  EXPECT_EQ(*measured, 1u);
  EXPECT_DOUBLE_EQ(ratio(zero_width), -1.0);
  EXPECT_DOUBLE_EQ(ratio(good), 0.3);
  EXPECT_DOUBLE_EQ(ratio(wrong_size), -1.0);
  std::vector<std::string> inputs;
  for (const auto& call : ffmpeg.calls()) inputs.push_back(arg_after(call, "-i"));
  // The zero-width sheet is marked without an ffmpeg run, and the clip without a sheet is left
  // out. The other two follow their capture times, 200 before 100.
  EXPECT_EQ(inputs, (std::vector<std::string>{"/sheets/b.mp4.jpg", "/sheets/c.mp4.jpg"}));
  EXPECT_EQ(arg_after(ffmpeg.calls()[0], "-vf"), "format=gray");

  ASSERT_TRUE(run_darkness_pass(*state_));
  EXPECT_EQ(ffmpeg.calls().size(), 2u) << "a measured or unmeasurable sheet is not read again";
  EXPECT_EQ(state_->catalogue_passes_running.load(), 0u);
}

TEST_F(DarknessPass, ABrokenLockEndsThePassAndAStopFlagTakesNoClip) {
  sheet_clip("a.mp4", 2, 1);
  FakeFfmpeg ffmpeg;
  state_->stop_passes = true;
  // A stopped pass is a success with nothing measured, not an error.
  EXPECT_EQ(run_darkness_pass(*state_), 0u);
  EXPECT_TRUE(ffmpeg.calls().empty());
  // The flag is cleared so that the second pass gets as far as the broken lock.
  state_->stop_passes = false;
  poison_catalogue_lock();
  EXPECT_EQ(run_darkness_pass(*state_).error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace corvak::scan
