/*
 * Follows the dense scan from choosing frame times to caching what was found. The chosen times go
 * in batches to a scripted corvak-atlas, whose JSON lines come back as rows of a DenseScanResult.
 * That result is then split into frames with text and unread times, or written out as cache text
 * and read again. Rows are matched to requested times by their index in the batch, and times
 * without a row end up in missed. Folders with model frames outlive the run until discard is
 * called.
 */
#include "yogun/dense_scan.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "support/fake_helpers.h"
#include "support/temp_home.h"
#include "yogun/key_frames.h"

namespace corvak::yogun {
namespace {

namespace fs = std::filesystem;

TEST(DenseFrameTimes, OneASecondThenTwoAndRangesOrMiddles) {
  struct Row {
    double duration;
    std::optional<TimeRanges> ranges;
    std::vector<double> times;
  };
  // Times sit at half seconds. A 0.55 s clip has room for 0.5 alone, and a 0.4 s clip has none, so
  // it gets its middle, 0.2. Range ends are inclusive, so 8.5..8.5 still yields 8.5. For 9.8..14.0
  // the middle 11.9 is clamped to 10.0. No ranges given means the whole clip, while an empty list
  // means no times at all.
  const Row rows[] = {
      {10.0, std::nullopt, {0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5}},
      {0.55, std::nullopt, {0.5}},
      {0.4, std::nullopt, {0.2}},
      {10.0, TimeRanges{{2.0, 3.5}, {8.5, 8.5}}, {2.5, 3.5, 8.5}},
      // No frame time inside: one middle per range, clamped to the clip.
      {10.0, TimeRanges{{2.6, 3.0}, {9.8, 14.0}}, {2.8, 10.0}},
      {10.0, TimeRanges{}, {}},
  };
  for (const auto& row : rows) EXPECT_EQ(dense_frame_times(row.duration, row.ranges), row.times);
  // The first 1800 s give one time a second. From there the step is two seconds, so the second
  // half hour adds 900 times, starting 1800.5, 1802.5.
  const auto hour = dense_frame_times(3600.0, std::nullopt);
  ASSERT_EQ(hour.size(), 1800u + 900u);
  EXPECT_EQ(hour[1799], 1799.5);
  EXPECT_EQ(hour[1800], 1800.5);
  EXPECT_EQ(hour[1801], 1802.5);
}

TEST(DenseScanLines, RowsAreReadAsTheToolWritesThem) {
  testing::TempDir dir;
  const std::vector<double> batch{0.5, 1.5};
  const fs::path model = dir.path() / "0.jpg";
  std::ofstream(model) << "x";
  fs::create_directories(dir.path() / "klasor.jpg");
  struct Row {
    std::string line;
    bool read;
  };
  // A row needs both i and t, and i must be a position in the batch: with two times, 2 is already
  // past the end. A box needs four numbers. A carriage return at the end of the line does no harm.
  const Row rows[] = {{R"({"i":2,"t":1})", false},
                      {R"({"t":1})", false},
                      {R"({"i":0})", false},
                      {R"({"i":-1,"t":1})", false},
                      {R"({"i":0,"t":1,"kutular":[[1,2,3]]})", false},
                      {"{\"i\":1,\"t\":1}\r", true}};
  for (const auto& row : rows)
    EXPECT_EQ(read_dense_line(row.line, batch, dir.path()).has_value(), row.read) << row.line;

  // The hash is hexadecimal and may carry a plus sign and leading zeros. An empty box list must
  // stay distinct from a missing one: it says the frame was searched and nothing was found. A null
  // hata counts as no failure.
  auto full =
      read_dense_line(R"({"i":1,"t":-2,"dhash":"+00ff","netlik":4.5,"kutular":[],"model":")" +
                          model.string() + R"(","hata":null})",
                      batch, dir.path());
  ASSERT_TRUE(full);
  EXPECT_EQ(full->first, 1u);
  EXPECT_EQ(full->second.t, 1.5);  // a negative time takes the requested one
  EXPECT_EQ(full->second.dhash, 0xffu);
  ASSERT_TRUE(full->second.kutular);
  EXPECT_TRUE(full->second.kutular->empty());
  EXPECT_EQ(full->second.model, model);
  EXPECT_FALSE(full->second.hata);

  // The first path lies outside the run's folder and the second is a directory inside it. Either
  // way just the model path is dropped; the row and its failure mark remain.
  for (const std::string& outside :
       std::vector<std::string>{"/tmp/0.jpg", (dir.path() / "klasor.jpg").string()}) {
    auto row = read_dense_line(R"({"i":0,"t":0.5,"model":")" + outside + R"(","hata":"tespit"})",
                               batch, dir.path());
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->second.model) << outside;
    EXPECT_TRUE(row->second.hata);
  }
  // A hash has to fit in 64 bits, which is at most 16 hexadecimal digits; the last text has 17.
  for (const char* bad : {"+", "-", "", "-1", "xyz", "12345678901234567"})
    EXPECT_FALSE(parse_dhash(bad)) << bad;
}

class DenseScanRun : public testing::HomeTest {
 protected:
  // In the script $3 is the frame folder and $4 the comma-separated times. Turning commas into
  // line breaks and counting lines gives the batch length n, so index n is one past the last valid
  // one.
  void SetUp() override {
    // Logs its arguments and answers: a line past the batch, the first
    // frame twice (the first stays) and a model frame for it.
    helpers_.program("corvak-atlas", "echo \"$@\" >> '" + (root() / "args.log").string() +
                                         "'\n"
                                         "n=$(echo \"$4\" | tr ',' '\\n' | wc -l)\n"
                                         "echo '{\"i\":'$n',\"t\":1}'\n"
                                         "echo x > \"$3/0.jpg\"\n"
                                         "echo "
                                         "'{\"i\":0,\"t\":0.5,\"dhash\":\"ff\",\"kutular\":[[0.1,0."
                                         "1,0.5,0.2]],\"model\":\"'$3/0.jpg'\"}'\n"
                                         "echo '{\"i\":0,\"t\":9}'\n"
                                         "echo '{\"i\":1,\"t\":1.5}'\n");
  }
  // Built in the fixture's constructor, before SetUp runs, so root() has to be usable by then and
  // SetUp can already add programs.
  testing::FakeHelpers helpers_{root() / "bin"};
};

// 250 times make batches of 120, 120 and 10. The script gives usable rows for indexes 0 and 1 of
// each, hence 6 rows and 244 missed times.
TEST_F(DenseScanRun, BatchesOf120WithExactArgumentsAndMissedTimes) {
  std::vector<double> times;
  for (int i = 0; i < 250; ++i) times.push_back(i + 0.5);
  const fs::path work = root() / "work";
  auto scan = run_dense_scan("/v.mp4", work, times, {.model = true, .text = true}, {});
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->requested, 250u);
  ASSERT_EQ(scan->rows.size(), 6u);
  // The script's second line for index 0 says 9, so 0.5 shows that the first was kept.
  EXPECT_EQ(scan->rows[0].t, 0.5);
  // Indexes start again in each batch: index 0 of the second one is overall time 120, which is
  // 120.5. The script still reports 0.5 as t there, so only istenen can show the mapping.
  EXPECT_EQ(scan->rows[2].istenen, 120.5);
  EXPECT_EQ(scan->rows[4].istenen, 240.5);
  EXPECT_EQ(scan->missed.size(), 250u - 6u);
  ASSERT_EQ(scan->frame_folders.size(), 3u);
  EXPECT_TRUE(scan->rows[0].model);

  std::istringstream args(testing::read_file(root() / "args.log"));
  std::vector<std::string> runs;
  for (std::string line; std::getline(args, line);) runs.push_back(line);
  ASSERT_EQ(runs.size(), 3u);
  const std::string folder0 = scan->frame_folders[0].string();
  // Times are written with three decimals and joined by commas, followed by the tolerance and one
  // word for each option that is on.
  EXPECT_TRUE(runs[0].starts_with("--yogun /v.mp4 " + folder0 + " 0.500,1.500,2.500,")) << runs[0];
  EXPECT_TRUE(runs[0].ends_with(",119.500 0.400 model yazi")) << runs[0];
  EXPECT_TRUE(runs[2].find(" 240.500,241.500,") != std::string::npos);
  EXPECT_TRUE(runs[2].ends_with(",249.500 0.400 model yazi"));

  auto text = split_dense_results(*scan);
  ASSERT_TRUE(text);
  // Only index 0 of each batch has boxes. The three rows for index 1 have none and join the 244
  // missed times, giving 247 unread.
  EXPECT_EQ(text->frames.size(), 3u);
  EXPECT_EQ(text->unread.size(), 250u - 3u);

  scan->discard();
  EXPECT_FALSE(fs::exists(folder0));
}

TEST_F(DenseScanRun, WithoutModelFramesNoFolderSurvivesAndAStopRemovesWhatWasKept) {
  std::vector<double> times(130, 1.0);
  const fs::path work = root() / "work";
  auto plain = run_dense_scan("/v.mp4", work, times, {.model = false, .text = true}, {});
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->frame_folders.empty());
  EXPECT_TRUE(fs::is_empty(work));

  int asked = 0;
  auto stopped =
      run_dense_scan("/v.mp4", work, times, {.model = true}, [&] { return ++asked == 2; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), ScanEnd::Stopped);
  EXPECT_TRUE(fs::is_empty(work));

  // The program is still installed here, so the empty list of times alone causes the refusal. The
  // last check has times but no program.
  EXPECT_EQ(run_dense_scan("/v.mp4", work, {}, {}, {}).error(), ScanEnd::Unavailable);
  helpers_.remove("corvak-atlas");
  EXPECT_EQ(run_dense_scan("/v.mp4", work, times, {}, {}).error(), ScanEnd::Unavailable);
}

TEST(DenseSplit, NoTextAndEmptyResults) {
  DenseScanResult none;
  DenseScanRow plain;
  plain.istenen = plain.t = 0.5;
  none.rows.push_back(plain);
  DenseScanRow failed;
  failed.kutular = TextBoxes{};
  failed.istenen = failed.t = 1.5;
  failed.hata = true;
  none.rows.push_back(failed);
  // The first row has no box list and the second has one but is marked as failed, so no row offers
  // a usable text result. That differs from a scan without rows, which succeeds with nothing in
  // it.
  EXPECT_FALSE(split_dense_results(none));

  DenseScanResult empty;
  auto split = split_dense_results(empty);
  ASSERT_TRUE(split);
  EXPECT_TRUE(split->frames.empty());
  EXPECT_TRUE(split->unread.empty());
}

TEST(DetectionCache, WrittenAndReadBack) {
  DenseScanResult scan;
  scan.requested = 2;
  scan.missed = {1.5};
  DenseScanRow row;
  row.dhash = 7;
  row.kutular = TextBoxes{{0.1, 0.2, 0.3, 0.4}};
  // istenen and t differ on purpose, so swapping them would show in the text.
  row.istenen = 0.5;
  row.t = 0.52;
  row.netlik = 3;
  scan.rows.push_back(row);
  const std::string text = detection_cache_text(scan, {0.5, 1.5});
  // The comparison is exact, so key order and number form count: the hash is a whole number, while
  // netlik 3 is written as 3.0. The first and last of the requested times become ilk and son.
  EXPECT_EQ(
      text,
      R"({"surum":1,"istenen":2,"ilk":0.5,"son":1.5,"eksik":[1.5],"kareler":[{"istenen":0.5,"t":0.52,"dhash":7,"netlik":3.0,"kutular":[[0.1,0.2,0.3,0.4]],"hata":false}]})");
  auto cache = read_detection_cache(text);
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->kareler.size(), 1u);
  EXPECT_EQ(cache->kareler[0].dhash, 7u);
  // The list of missed times is required even if it would be empty. The next text has it, but its
  // frame lacks istenen, dhash, kutular and hata.
  EXPECT_FALSE(read_detection_cache(R"({"surum":1,"istenen":2,"ilk":0.5,"son":1.5,"kareler":[]})"));
  EXPECT_FALSE(read_detection_cache(
      R"({"surum":1,"istenen":2,"ilk":0.5,"son":1.5,"eksik":[],"kareler":[{"t":1,"netlik":0}]})"));
}

}  // namespace
}  // namespace corvak::yogun
