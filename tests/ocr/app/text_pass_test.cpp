/*
 * Exercises find_text_frames, which looks for the moments of a clip that show text. It can take
 * them from a detection cache, from a corvak-atlas scan, or from extracted pictures sent to the
 * text reader when the scan fails. Shell scripts stand in for both programs and log what they
 * receive, so a test can tell which route was taken. The reader process outlives a single call, so
 * the fixture resets it before and after each test.
 */
#include "ocr/text_pass.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "ocr/text_reader.h"
#include "support/fake_helpers.h"
#include "support/temp_home.h"

namespace corvak::ocr {
namespace {

namespace fs = std::filesystem;

TEST(MissingRanges, PiecesThatDoNotReadAreSkipped) {
  using R = std::vector<std::pair<std::int64_t, std::int64_t>>;
  // Both ends are read as milliseconds in the order given; the cases below show that a bad piece
  // costs only itself and not the rest of the list.
  EXPECT_EQ(parse_missing_ranges("9500-14500,30000-31000"), (R{{9500, 14500}, {30000, 31000}}));
  EXPECT_EQ(parse_missing_ranges("100-50,abc,7-9"), (R{{7, 9}}));
  // Blanks around a piece and a plus sign are accepted, the empty piece between the commas is
  // skipped, and a range whose ends are equal is kept.
  EXPECT_EQ(parse_missing_ranges(" +1-2 ,,5-5"), (R{{1, 2}, {5, 5}}));
  EXPECT_EQ(parse_missing_ranges(""), R{});
}

class TextPass : public testing::HomeTest {
 protected:
  void SetUp() override {
    ocr::reset_text_reader_for_tests();
    sources_.model_folder = root() / "atlas" / "model" / "0123456789abcdef";
    sources_.detection_cache = root() / "atlas" / "yogun" / "0123456789abcdef.json";
    // Only the cache's folder is made, because the tests write that file themselves; the model
    // folder does not exist at the start.
    fs::create_directories(sources_.detection_cache.parent_path());
  }
  void TearDown() override { ocr::reset_text_reader_for_tests(); }
  // --yogun: logs its arguments and reports one text frame per time.
  void scanning_atlas() {
    // The fourth argument holds the times, separated by commas. The log is created only when the
    // program runs, so its mere existence proves that a scan took place.
    helpers_.program("corvak-atlas", "echo \"$@\" >> '" + (root() / "atlas.log").string() +
                                         "'\n"
                                         "i=0; for t in $(echo \"$4\" | tr ',' ' '); do\n"
                                         "  echo "
                                         "'{\"i\":'$i',\"t\":'$t',\"dhash\":\"0\",\"netlik\":1,"
                                         "\"kutular\":[[0.1,0.1,0.5,0.2]]}'; i=$((i+1)); done\n");
  }
  // --yogun fails; --kareler writes one picture per time.
  void extracting_atlas() {
    // Failing on every mode but --kareler is what pushes the pass from scanning to extraction.
    // Each output line is a picture path, a tab and its time.
    helpers_.program("corvak-atlas",
                     "[ \"$1\" = --kareler ] || exit 1\n"
                     "i=0; for t in $(echo \"$5\" | tr ',' ' '); do echo x > \"$3/$i.jpg\"; printf "
                     "'%s\\t%s\\n' \"$3/$i.jpg\" $t; "
                     "i=$((i+1)); done\n");
  }
  void ocr_replying(const std::string& body) {
    const fs::path p = helpers_.program("fake-ocr", body);
    // The path is captured by value because the callback is still called after this function has
    // returned.
    ocr::set_text_reader_environment({[p] { return p.string(); }, [] { return false; }});
  }
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // pass opens it.
  void write_cache(const std::string& text) { std::ofstream(sources_.detection_cache) << text; }
  // std::to_string writes six decimals, so 0.5 becomes 0.500000 and stays distinct from 0.500001.
  // The other values fit a four-second clip sampled at 0.5, 1.5, 2.5 and 3.5.
  std::string cache(double ilk, const std::string& frame) {
    return R"({"surum":1,"istenen":4,"ilk":)" + std::to_string(ilk) +
           R"(,"son":3.5,"eksik":[],"kareler":[)" + frame + "]}";
  }
  testing::FakeHelpers helpers_{root() / "bin"};
  ClipSources sources_;
};

TEST_F(TextPass, AMatchingCacheIsUsedOnceAndOthersAreRemovedUnused) {
  scanning_atlas();
  const std::string text_frame =
      R"({"istenen":0.5,"t":0.5,"dhash":1,"netlik":2,"kutular":[[0,0,1,1]],"hata":false})";
  const std::string bare_frame =
      R"({"istenen":0.5,"t":0.5,"dhash":1,"netlik":2,"kutular":null,"hata":false})";
  const std::string failed_frame =
      R"({"istenen":0.5,"t":0.5,"dhash":1,"netlik":2,"kutular":null,"hata":true})";
  struct Row {
    std::string cache;
    bool used;
  };
  // Only the first row can be used. The others differ from it in one respect: a first time off by
  // a millionth, a frame without boxes, or such a frame marked as failed.
  const Row rows[] = {{cache(0.5, text_frame), true},
                      {cache(0.500001, text_frame), false},
                      {cache(0.5, bare_frame), false},
                      {cache(0.5, failed_frame), false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cache);
    // Without this the log of an earlier row would make the next one look scanned.
    fs::remove(root() / "atlas.log");
    write_cache(row.cache);
    auto scan = find_text_frames("/v.mp4", root() / "work", std::nullopt, {}, 4.0, sources_);
    ASSERT_TRUE(scan);
    EXPECT_FALSE(fs::exists(sources_.detection_cache));
    // The cache is gone in either case, so the log tells use from rejection: a hit gives the
    // cache's single frame, a miss gives four from the scan.
    EXPECT_EQ(fs::exists(root() / "atlas.log"), !row.used);
    EXPECT_EQ(scan->frames.size(), row.used ? 1u : 4u);
  }
}

TEST_F(TextPass, KeyFramesArePublishedOnlyForAWholeReading) {
  scanning_atlas();
  sources_.publish = true;
  // This cache would be accepted for a whole reading, so the range alone is the reason it is left
  // in place.
  write_cache(cache(
      0.5, R"({"istenen":0.5,"t":0.5,"dhash":1,"netlik":2,"kutular":[[0,0,1,1]],"hata":false})"));
  auto partial =
      find_text_frames("/v.mp4", root() / "work", yogun::TimeRanges{{1.0, 2.0}}, {}, 4.0, sources_);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->frames.size(), 1u);  // only 1.5 lies in the range
  EXPECT_TRUE(fs::exists(sources_.detection_cache));
  const std::string args = testing::read_file(root() / "atlas.log");
  // Publishing was asked for, but a reading limited to a range must not hand the model folder to
  // the program.
  EXPECT_EQ(args.find(" model"), std::string::npos) << args;
  EXPECT_NE(args.find(" 1.500 0.400 yazi"), std::string::npos) << args;

  // An empty list of ranges means nothing to read and succeeds with no frames, whereas
  // std::nullopt means the whole clip.
  auto empty = find_text_frames("/v.mp4", root() / "work", yogun::TimeRanges{}, {}, 4.0, sources_);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->frames.empty() && empty->unread.empty());
  EXPECT_EQ(empty->requested, 0u);
}

TEST_F(TextPass, ExtractedFramesGoToTheReaderAsDetectionRequests) {
  extracting_atlas();
  ocr_replying(
      "while IFS= read -r l; do echo \"$l\" >> '" + (root() / "ocr.log").string() +
      "'; printf '{\"kutular\":[[0.1,0.1,0.5,0.2]],\"dhash\":\"ff\",\"netlik\":2}\\n'; done\n");
  auto scan = find_text_frames("/v.mp4", root() / "work", std::nullopt, {}, 4.0, std::nullopt);
  ASSERT_TRUE(scan);
  ASSERT_EQ(scan->frames.size(), 4u);
  // The reply's hash is hexadecimal text, so "ff" arrives as 255.
  EXPECT_EQ(scan->frames[0].dhash, 0xffu);
  EXPECT_EQ(scan->frames[0].netlik, 2.0);
  EXPECT_EQ(scan->requested, 4u);
  EXPECT_TRUE(
      testing::read_file(root() / "ocr.log").starts_with("tespit:" + (root() / "work").string()));
  EXPECT_TRUE(ocr::ocr_helper_running());  // kept for the next clip

  // The running reader still follows the old script; it has to be closed before the new replies
  // can take effect.
  ocr::reset_text_reader_for_tests();
  // Every picture is answered, but without boxes. That ends as NoResult, unlike the crash below.
  ocr_replying("while IFS= read -r l; do printf '{}\\n'; done\n");
  EXPECT_EQ(
      find_text_frames("/v.mp4", root() / "work", std::nullopt, {}, 4.0, std::nullopt).error(),
      TextPassEnd::NoResult);

  ocr::reset_text_reader_for_tests();
  // Two of the four requests get an answer before the reader exits, so the pass breaks off midway
  // and reports Stopped. Its last line on standard error must reach the log.
  ocr_replying(
      "echo 'okuyucu çöktü' >&2; read -r l; printf '{}\\n'; read -r l; printf '{}\\n'; exit 3\n");
  EXPECT_EQ(
      find_text_frames("/v.mp4", root() / "work", std::nullopt, {}, 4.0, std::nullopt).error(),
      TextPassEnd::Stopped);
  EXPECT_NE(log_text().find("yazı okuyucunun son teşhis satırı: okuyucu çöktü"), std::string::npos);
  EXPECT_FALSE(ocr::ocr_helper_running());
  // The successful pass and both failed ones used this folder, and none may leave a picture
  // behind.
  for (const auto& entry : fs::directory_iterator(root() / "work")) ADD_FAILURE() << entry.path();
}

TEST_F(TextPass, AStopAndAMissingAtlasEndThePass) {
  scanning_atlas();
  // The callback asks for a stop from the first call, which ends the pass although the scanner
  // works.
  EXPECT_EQ(find_text_frames(
                "/v.mp4", root() / "work", std::nullopt, [] { return true; }, 4.0, std::nullopt)
                .error(),
            TextPassEnd::Stopped);
  // With the program gone neither scanning nor extraction can run, and the pass reports NoResult
  // rather than Stopped.
  helpers_.remove("corvak-atlas");
  EXPECT_EQ(
      find_text_frames("/v.mp4", root() / "work", std::nullopt, {}, 4.0, std::nullopt).error(),
      TextPassEnd::NoResult);
}

}  // namespace
}  // namespace corvak::ocr
