#include "ocr.h"

#include <gtest/gtest.h>

#include <set>

namespace corvak::ocr {
namespace {

// The size of the reading planes of a 720p frame.
const cv::Size kPlane(853, 480);

const std::vector<std::string> kSupported = {"en-US", "de-DE",   "de-AT",
                                             "tr-TR", "zh-Hans", "zh-Hant"};

TEST(OcrLanguages, ArgumentMapsToSupportedTagsInOrder) {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> want;
  } rows[] = {
      {{"x", "--diller", "de, ,tr"}, {"de-DE", "tr-TR"}},
      {{"x", "--diller", "tr-TR,tr,de-CH,en-US"}, {"tr-TR", "de-DE", "en-US"}},
      {{"x", "--diller", "zh-Hant,fr,,xx"}, {"zh-Hant"}},
      {{"x", "--diller"}, {}},
      {{"x"}, {}},
      {{"x", "--diller", " \t , "}, {}},
  };
  for (const auto& r : rows)
    EXPECT_EQ(tools::ocr::dilleriCozumle(r.args, kSupported), r.want) << r.args.back();
}

TEST(OcrLanguages, DetectionNeedsTwoLanguagesBesidesEnglish) {
  EXPECT_FALSE(tools::ocr::dil_algila({"tr-TR", "en-US"}));
  EXPECT_FALSE(tools::ocr::dil_algila({"en-US", "en-GB"}));
  EXPECT_TRUE(tools::ocr::dil_algila({"tr-TR", "de-DE", "en-US"}));
}

TEST(OcrLanguages, EveryRegistryTagHasOneModel) {
  std::set<std::string> tags;
  for (const auto& row : tools::ocr::tag_table()) {
    EXPECT_TRUE(tags.insert(row.tag).second) << row.tag;
    EXPECT_TRUE(tools::ocr::traineddata_for(row.tag));
  }
  EXPECT_EQ(tags.size(), 30u);
  EXPECT_EQ(tools::ocr::traineddata_for("zh-Hans"), "chi_sim");
  EXPECT_FALSE(tools::ocr::traineddata_for("xx-YY"));
}

TEST(OcrText, KeptLinesFollowConfidenceLengthAndHeight) {
  std::vector<tools::ocr::TextLine> lines = {
      {"  MERHABA\n", 0.9, 0.05}, {"a", 0.99, 0.05}, {"ab", 0.4, 0.05},   {"low", 0.39, 0.05},
      {"tiny", 0.9, 0.004},       {"ğü", 0.9, 0.05}, {" \n ", 0.9, 0.05},
  };
  EXPECT_EQ(tools::ocr::join_kept_lines(lines), "MERHABA ab ğü");
}

// Three readings of one frame (grey, least and largest channel) merged.
TEST(OcrText, ReadingsMergeIntoEachWordOnce) {
  const std::vector<std::vector<tools::ocr::ReadWord>> readings = {
      // grey: part of the word over dark bars, and a shape taken for a word
      {{"RA", 0.96, 0.1, 1}, {"mm", 0.57, 0.1, 1}},
      // least channel: the whole word, again a shape, and a second line
      {{"ZEBRA", 0.96, 0.1, 1},
       {"ae", 0.79, 0.1, 1},
       {"34", 0.95, 0.08, 2},
       {"ABC", 0.96, 0.08, 2}},
      // largest channel: the same words again, one of them with a stop
      {{"ZEBRA.", 0.9, 0.1, 1}, {"34", 0.9, 0.08, 1}},
  };
  const auto lines = tools::ocr::merge_readings(readings, kPlane);
  EXPECT_EQ(tools::ocr::join_kept_lines(lines), "ZEBRA 34 ABC");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_DOUBLE_EQ(lines[1].confidence, 0.95);
  EXPECT_TRUE(tools::ocr::merge_readings({}, kPlane).empty());
}

// The strokes planes read one word again in other letters where it stands,
// and the fractal's spikes as marks beside a figure.
TEST(OcrText, AReadingOfTheSamePlaceOrAMarkBesideOneSignIsNoWord) {
  const cv::Rect word(300, 200, 200, 40), left(120, 200, 80, 40);
  const std::vector<std::vector<tools::ocr::ReadWord>> readings = {
      {{"CARPET", 0.96, 0.08, 1, word}},
      // the same place again: shorter and wrong, as long and less sure
      {{"GARP", 0.86, 0.08, 1, cv::Rect(300, 198, 140, 42)}, {"CARPIT", 0.9, 0.08, 1, word}},
      // marks beside one sign, and a word of its own elsewhere
      {{"\u201c4", 0.91, 0.08, 1, left},
       {"\u00bbA", 0.9, 0.08, 1, cv::Rect(10, 10, 20, 20)},
       {"NORTH", 0.95, 0.08, 2, cv::Rect(300, 300, 150, 40)}},
  };
  EXPECT_EQ(tools::ocr::join_kept_lines(tools::ocr::merge_readings(readings, kPlane)),
            "CARPET NORTH");
  // One reading's own words never drop each other, and a lone letter still counts.
  const std::vector<std::vector<tools::ocr::ReadWord>> one = {
      {{"PLAN", 0.95, 0.08, 1, cv::Rect(100, 100, 100, 40)},
       {"B", 0.95, 0.08, 1, cv::Rect(160, 100, 30, 40)}}};
  EXPECT_EQ(tools::ocr::join_kept_lines(tools::ocr::merge_readings(one, kPlane)), "PLAN B");
}

// Bits of a moving picture read as two or three letters stay out; short words
// read as surely as long ones stay in.
TEST(OcrText, AShortWordNeedsTheSurerReading) {
  const std::vector<std::vector<tools::ocr::ReadWord>> readings = {
      {{"wae", 0.82, 0.01, 1, cv::Rect(600, 119, 28, 5)},
       {"GO", 0.96, 0.08, 2, cv::Rect(100, 200, 80, 40)},
       {"vO", 0.89, 0.08, 2, cv::Rect(300, 200, 80, 40)},
       {"34", 0.91, 0.08, 3, cv::Rect(100, 300, 60, 40)},
       {"HOUSE", 0.82, 0.08, 3, cv::Rect(200, 300, 200, 40)},
       {"Tr", 0.81, 0.02, 4, cv::Rect(380, 220, 29, 7)}},
  };
  EXPECT_EQ(tools::ocr::join_kept_lines(tools::ocr::merge_readings(readings, kPlane)),
            "GO 34 HOUSE");
}

// The grey plane reads "CH" of BEACH surely, the least channel all of it less
// surely: the whole word counts, its piece does not. A less sure reading
// elsewhere, with a mark, too short or too unsure, stays out.
TEST(OcrText, ALessSureReadingThatHoldsASureWordWholeIsTheWord) {
  const cv::Rect piece(446, 212, 78, 44), whole(328, 212, 187, 56);
  struct Case {
    const char* what;
    tools::ocr::ReadWord other;
    const char* text;
  } cases[] = {
      {"whole word around it", {"BEACH", 0.67, 0.1, 3, whole}, "BEACH"},
      {"elsewhere", {"BEACH", 0.67, 0.1, 3, cv::Rect(100, 350, 187, 56)}, "CH"},
      {"too unsure", {"BEACH", 0.55, 0.1, 3, whole}, "CH"},
      {"with a mark", {"BEA-CH", 0.67, 0.1, 3, whole}, "CH"},
      {"no longer", {"ACH", 0.67, 0.1, 3, whole}, "CH"},
  };
  for (const auto& c : cases) {
    const std::vector<std::vector<tools::ocr::ReadWord>> readings = {{{"CH", 0.95, 0.09, 1, piece}},
                                                                     {c.other}};
    EXPECT_EQ(tools::ocr::join_kept_lines(tools::ocr::merge_readings(readings, kPlane)), c.text)
        << c.what;
  }
}

// A picture that scrolls a word out of one side and back in at the other
// shows "CTORY" at its left side and "FA" at its right: pieces the frame
// cuts, not words. A word clear of every side stays, however near.
TEST(OcrText, AWordTheFrameCutsIsNoWord) {
  struct Case {
    const char* what;
    cv::Rect box;
    bool kept;
  } cases[] = {
      {"left side", cv::Rect(1, 220, 198, 40), false},
      {"at the very left", cv::Rect(0, 221, 89, 38), false},
      {"right side", cv::Rect(778, 221, 72, 39), false},
      {"top", cv::Rect(300, 2, 120, 30), false},
      {"bottom", cv::Rect(300, 448, 120, 30), false},
      {"near the left", cv::Rect(4, 220, 198, 40), true},
      {"near the right", cv::Rect(600, 221, 249, 39), true},
      {"middle", cv::Rect(300, 220, 250, 40), true},
  };
  for (const auto& c : cases) {
    const std::vector<std::vector<tools::ocr::ReadWord>> readings = {
        {{"FACTORY", 0.96, 0.08, 1, c.box}}};
    EXPECT_EQ(tools::ocr::merge_readings(readings, kPlane).size(), c.kept ? 1u : 0u) << c.what;
  }
  // The whole word read in the middle of another frame's plane size is kept.
  const std::vector<std::vector<tools::ocr::ReadWord>> wide = {
      {{"FACTORY", 0.96, 0.08, 1, cv::Rect(1000, 500, 250, 40)}}};
  EXPECT_EQ(tools::ocr::join_kept_lines(tools::ocr::merge_readings(wide, cv::Size(1600, 900))),
            "FACTORY");
}

TEST(OcrText, FramesAreReadAtMost480OnTheShorterSideAndInColourPlanes) {
  // White letters over yellow: the grey plane hardly tells them apart, the
  // least channel does.
  cv::Mat yellow(720, 1280, CV_8UC3, cv::Scalar(255, 255, 0));
  yellow(cv::Rect(100, 100, 50, 50)).setTo(cv::Scalar(255, 255, 255));
  const auto planes = tools::ocr::reading_planes(yellow);
  ASSERT_EQ(planes.size(), 6u);
  for (const auto& p : planes) {
    EXPECT_EQ(p.rows, 480);
    EXPECT_EQ(p.cols, 853);
    EXPECT_EQ(p.type(), CV_8UC1);
  }
  EXPECT_EQ(planes[1].at<uint8_t>(80, 80), 255);
  EXPECT_EQ(planes[1].at<uint8_t>(300, 300), 0);
  // A portrait frame is scaled by its width.
  const auto portrait =
      tools::ocr::reading_planes(cv::Mat(1600, 900, CV_8UC3, cv::Scalar(0, 0, 255)));
  EXPECT_EQ(portrait[0].cols, 480);
  EXPECT_EQ(portrait[0].rows, 853);
  // A grey picture, or a small one: grey and its bright strokes at its own size.
  const auto grey = tools::ocr::reading_planes(cv::Mat(200, 300, CV_8UC3, cv::Scalar(90, 90, 90)));
  ASSERT_EQ(grey.size(), 2u);
  EXPECT_EQ(grey[0].rows, 200);
  EXPECT_EQ(grey[1].rows, 200);
}

// Yellow letters over black and white detail: in grey they are as bright as
// the white cells, and the picture is too grey on the whole for the colour
// planes. The channels' spread leaves the letters alone and is read first;
// a picture with no more colour than a few specks is read as grey.
TEST(OcrText, AFewColouredLettersOverGreyDetailAreReadInTheSpread) {
  cv::Mat cells(720, 1280, CV_8UC3, cv::Scalar(0, 0, 0));
  for (int y = 0; y < cells.rows; y += 2)
    for (int x = (y / 2) % 2; x < cells.cols; x += 2) cells.at<cv::Vec3b>(y, x) = {255, 255, 255};
  cv::Mat lettered = cells.clone();
  for (int x : {500, 540, 580}) lettered(cv::Rect(x, 330, 8, 60)).setTo(cv::Scalar(255, 255, 0));
  const auto planes = tools::ocr::reading_planes(lettered);
  ASSERT_EQ(planes.size(), 4u);
  const cv::Mat& spread = planes[0];
  EXPECT_GT(spread.at<uint8_t>(240, 336), 200);  // a letter, at the reading size
  EXPECT_EQ(cv::countNonZero(spread > 64),
            cv::countNonZero(spread(cv::Rect(320, 210, 80, 50)) > 64))
      << "nothing but the letters is spread";
  // Grey comes second, and the strokes planes in the same order.
  EXPECT_NEAR(planes[1].at<uint8_t>(100, 100), 64, 2);  // a quarter of the cells white
  EXPECT_LT(planes[2].at<uint8_t>(240, 336), 64);
  cv::Mat specks = cells.clone();
  for (int x = 0; x < 1280; x += 160) specks.at<cv::Vec3b>(100, x) = {255, 0, 0};
  EXPECT_EQ(tools::ocr::reading_planes(specks).size(), 2u);
  EXPECT_EQ(tools::ocr::reading_planes(cells).size(), 2u);
}

// The largest channel of a coloured word over colour bars: letters at 255
// over bars at 191 and 120, and under them the lower band at 40 with a strip
// of the bars only a few pixels high left between letters and band. The
// letters are the only dark of the strokes plane; the bars, their edges and
// the thin strip (which a plain opening wipes out too) stay white.
TEST(OcrText, BrightStrokesLeaveOnlyTheLettersOverBars) {
  cv::Mat hi(480, 853, CV_8UC1, cv::Scalar(40));
  for (int x = 0; x < 853; x += 120)
    hi(cv::Rect(x, 0, std::min(120, 853 - x), 280)).setTo((x / 120) % 2 ? 120 : 191);
  // Three letter strokes, 7 px wide, their feet 4 px above the band, across a bar edge.
  for (int x : {215, 235, 255}) hi(cv::Rect(x, 230, 7, 46)).setTo(255);
  const cv::Mat strokes = tools::ocr::bright_strokes(hi);
  ASSERT_EQ(strokes.size(), hi.size());
  ASSERT_EQ(strokes.type(), CV_8UC1);
  // The strongest letter black, the one over the brighter bar dark in proportion.
  EXPECT_EQ(strokes.at<uint8_t>(250, 218), 0);
  EXPECT_LT(strokes.at<uint8_t>(250, 258), 160);
  struct Ground {
    int y, x;
    const char* what;
  } grounds[] = {{100, 60, "bar"},
                 {100, 120, "bar edge"},
                 {278, 225, "strip under the letters"},
                 {250, 228, "between letters"},
                 {400, 400, "band"},
                 {282, 230, "band edge"}};
  for (const auto& g : grounds) EXPECT_GE(strokes.at<uint8_t>(g.y, g.x), 250) << g.what;
  // Nothing brighter than its ground, or only the ripple of a coding: nothing dark.
  cv::Mat ripple(120, 200, CV_8UC1, cv::Scalar(90));
  for (int x = 0; x < 200; x += 4) ripple.col(x).setTo(100);
  for (const cv::Mat& flat : {cv::Mat(120, 200, CV_8UC1, cv::Scalar(90)), ripple})
    EXPECT_EQ(cv::countNonZero(tools::ocr::bright_strokes(flat) < 250), 0);
}

TEST(OcrText, OsVersionHasThreeNumbers) {
  std::string v = tools::ocr::isletim_surumu();
  EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 2) << v;
}

}  // namespace
}  // namespace corvak::ocr
