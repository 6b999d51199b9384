/*
 * Checks the drawing side of the sheets with small synthetic pictures: box, grid and cover sizes,
 * frame tests and hashes, model frames on disk, job lines, and the counting of faces in sheet
 * cells. Most tests are tables of inputs and expected values chosen at the edges of a rule, where
 * a change in rounding or clamping shows first. The model frame test works on a real folder under
 * the temporary directory, and the squeeze setting is shared by the whole process, so those two
 * tests clean up after themselves.
 */
#include "atlas.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "corvak_tool/picture.h"

namespace corvak::atlas {
namespace {

namespace fs = std::filesystem;

// cv::Mat takes rows before columns, so the height is passed first.
cv::Mat flat(int w, int h, uint8_t v) { return cv::Mat(h, w, CV_8UC3, cv::Scalar::all(v)); }

// The expected boxes keep roughly the area of 640 x 360, with both sides cut down to even numbers.
// For 1440 x 1080 the ideal box is about 554.3 x 415.7, giving 554 x 414. The very narrow 100 x
// 1000 is held at a long side of 854 and gets 85.4, thus 84, in width. An unknown width falls back
// to 640 x 360.
TEST(AtlasGeometry, CellBox) {
  struct Row {
    double w, h;
    int bw, bh;
  } rows[] = {{1920, 1080, 640, 360}, {1080, 1920, 360, 640}, {1440, 1080, 554, 414},
              {3840, 1600, 742, 308}, {100, 1000, 84, 854},   {0, 1080, 640, 360}};
  for (const auto& r : rows) {
    tools::atlas::Kutu k = tools::atlas::hucreKutusu(r.w, r.h);
    EXPECT_EQ(k.w, r.bw) << r.w << "x" << r.h;
    EXPECT_EQ(k.h, r.bh) << r.w << "x" << r.h;
  }
}

// The table fits one cell per 1.5 s, rounded and held between 4 and 16. 6.74 s is 4.49 cells and
// gives 4, while 6.75 s is exactly 4.5 and gives 5; 23.25 s is 15.5 and reaches 16. Zero and
// negative lengths take the minimum.
TEST(AtlasGeometry, CellCount) {
  std::pair<double, int> rows[] = {{0, 4},    {-3, 4}, {3, 4},      {6.74, 4},
                                   {6.75, 5}, {9, 6},  {23.25, 16}, {3600, 16}};
  for (auto [sure, n] : rows) EXPECT_EQ(tools::atlas::hucreSayisi(sure), n) << sure;
}

// The shorter side has to reach 384, so the model square can be cut without enlarging: 640 * 384 /
// 360 is 682.7, thus 683. A cell of 854 x 854 is already large enough and keeps its size.
TEST(AtlasGeometry, GrabSizeReachesModelSquare) {
  tools::atlas::Kutu k = tools::atlas::ureticiBoyutu(640, 360);
  EXPECT_EQ(k.w, 683);
  EXPECT_EQ(k.h, 384);
  k = tools::atlas::ureticiBoyutu(360, 640);
  EXPECT_EQ(k.w, 384);
  EXPECT_EQ(k.h, 683);
  k = tools::atlas::ureticiBoyutu(854, 854);
  EXPECT_EQ(k.w, 854);
}

TEST(AtlasGeometry, GridCoverAndDenseWidth) {
  EXPECT_EQ(tools::atlas::izgara(5).sutun, 4);
  EXPECT_EQ(tools::atlas::izgara(5).satir, 2);
  EXPECT_EQ(tools::atlas::izgara(1).sutun, 1);
  EXPECT_EQ(tools::atlas::izgara(16).satir, 4);
  // Covers are at most 960 wide, with even sides and no enlarging. 1080 x 1920 gives 1920 * 960 /
  // 1080 = 1706.7, cut to 1706, and a width of 853 only loses one pixel.
  std::tuple<int, int, int, int> covers[] = {
      {1920, 1080, 960, 540}, {1080, 1920, 960, 1706}, {853, 480, 852, 480}};
  for (auto [w, h, cw, ch] : covers) {
    auto k = tools::atlas::kapakKutusu(w, h);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->w, cw);
    EXPECT_EQ(k->h, ch);
  }
  EXPECT_FALSE(tools::atlas::kapakKutusu(0, 10));
  // The flag raises the landscape size from 512 to 683, the width at which a 16:9 frame is 384
  // high. The portrait frame stays at 512 even with the flag set.
  EXPECT_EQ(tools::atlas::yogunBoyutu(1920, 1080, true), 683);
  EXPECT_EQ(tools::atlas::yogunBoyutu(1920, 1080, false), 512);
  EXPECT_EQ(tools::atlas::yogunBoyutu(1080, 1920, true), 512);
}

TEST(AtlasSheet, FiveFramesMakeTwoRowsWithBackground) {
  // Five cells fill one row of four and start a second: 4 * 64 = 256 wide and 2 * 36 = 72 high.
  // at() takes the row first, so (50, 10) lies in the second row's first cell and (50, 100) in its
  // second, which has no frame.
  std::vector<cv::Mat> frames(5, flat(64, 36, 200));
  auto sheet = tools::atlas::atlasCiz(frames, 64, 36);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->cols, 256);
  EXPECT_EQ(sheet->rows, 72);
  EXPECT_EQ(sheet->at<cv::Vec3b>(50, 10), cv::Vec3b(200, 200, 200));  // fifth, lower left
  EXPECT_EQ(sheet->at<cv::Vec3b>(50, 100), cv::Vec3b(18, 20, 23));    // empty cell
  // A narrower frame is centred with the background beside it.
  auto tall = tools::atlas::atlasCiz({flat(18, 36, 255)}, 64, 36);
  // The frame is 18 wide in a cell of 64, leaving 23 columns on each side. Column 2 is therefore
  // background and column 32 lies inside the frame.
  EXPECT_EQ(tall->at<cv::Vec3b>(18, 2), cv::Vec3b(18, 20, 23));
  EXPECT_EQ(tall->at<cv::Vec3b>(18, 32), cv::Vec3b(255, 255, 255));
}

TEST(AtlasOps, FormatFromExtension) {
  // Case does not matter, and a dot in a folder name is no extension, as "d.heic/x" shows.
  // Anything but heic and avif is written as jpeg, png included.
  std::pair<const char*, tools::atlas::Bicim> rows[] = {
      {"a.HEIC", tools::atlas::Bicim::heic},  {"a.heic", tools::atlas::Bicim::heic},
      {"a.avif", tools::atlas::Bicim::avif},  {"a.png", tools::atlas::Bicim::jpeg},
      {"a.jpeg", tools::atlas::Bicim::jpeg},  {"noext", tools::atlas::Bicim::jpeg},
      {"d.heic/x", tools::atlas::Bicim::jpeg}};
  for (auto [p, b] : rows) EXPECT_EQ(tools::atlas::bicimTipi(p), b) << p;
}

TEST(AtlasOps, EmptyFrameTest) {
  // Stripes of 0 and 40 give a picture with a mean of just 20 that still has detail. Darkness
  // alone must not make a frame count as empty, while a flat frame does so at any brightness
  // tested here. rowRange shares the pixels, so setTo draws into the frame itself.
  cv::Mat detailed_dark = flat(64, 64, 0);
  for (int y = 0; y < 64; y += 8) detailed_dark.rowRange(y, y + 4).setTo(cv::Scalar::all(40));
  EXPECT_TRUE(tools::atlas::bosKare(flat(64, 64, 0)));
  EXPECT_TRUE(tools::atlas::bosKare(flat(64, 64, 128)));
  EXPECT_FALSE(tools::atlas::bosKare(detailed_dark));
  cv::Mat bright_detail = flat(64, 64, 100);
  bright_detail.colRange(0, 32).setTo(cv::Scalar::all(200));
  EXPECT_FALSE(tools::atlas::bosKare(bright_detail));
  // A Mat without pixels is not reported as an empty frame; callers have to handle it separately.
  EXPECT_FALSE(tools::atlas::bosKare(cv::Mat()));
}

TEST(AtlasOps, HashDistance) {
  EXPECT_EQ(tools::atlas::dhashUzakligi("0000000000000000", "ffffffffffffffff"), 64);
  EXPECT_EQ(tools::atlas::dhashUzakligi("00ff00ff00ff00ff", "00ff00ff00ff00ff"), 0);
  // Hex digits may be upper or lower case; 7F has seven bits set. A character outside the hex
  // digits or a missing hash gives no distance at all, so it cannot be mistaken for a distance of
  // 0.
  EXPECT_EQ(tools::atlas::dhashUzakligi("000000000000007F", "0000000000000000"), 7);
  EXPECT_FALSE(tools::atlas::dhashUzakligi("000000000000000g", "0000000000000000"));
  EXPECT_FALSE(tools::atlas::dhashUzakligi("", "0000000000000000"));
}

TEST(AtlasOps, DenseReductionAndModelSquare) {
  cv::Mat exact = flat(512, 300, 9);
  // The long side is already 512, so the same pixel buffer comes back. The result may thus share
  // its data with the input, and writing to one changes the other.
  EXPECT_EQ(tools::atlas::kucukKare(exact)->data, exact.data);  // not redrawn
  auto reduced = tools::atlas::kucukKare(flat(1920, 1080, 9));
  EXPECT_EQ(reduced->cols, 512);
  EXPECT_EQ(reduced->rows, 288);

  // Left third red, middle green, right third blue.
  cv::Mat wide(1080, 1920, CV_8UC3, cv::Scalar(0, 255, 0));
  // The band edges match the centre crop exactly: a square of 1080 from a width of 1920 covers
  // columns 420 to 1499. The crop therefore sees green alone, and any red near its left edge would
  // mean the square is off centre.
  wide.colRange(0, 420).setTo(cv::Scalar(255, 0, 0));
  wide.colRange(1500, 1920).setTo(cv::Scalar(0, 0, 255));
  tools::atlas::set_sikistir(false);
  auto crop = tools::atlas::modelKareCiz(wide);
  ASSERT_TRUE(crop);
  EXPECT_EQ(crop->size(), cv::Size(384, 384));
  EXPECT_EQ(crop->at<cv::Vec3b>(192, 2), cv::Vec3b(0, 255, 0));  // sides cut off
  tools::atlas::set_sikistir(true);
  auto squeezed = tools::atlas::modelKareCiz(wide);
  // The setting outlives this test, so it goes back to false as soon as the squeezed picture is
  // drawn.
  tools::atlas::set_sikistir(false);
  EXPECT_EQ(squeezed->at<cv::Vec3b>(192, 2), cv::Vec3b(255, 0, 0));  // whole frame squeezed in
}

TEST(AtlasOps, TestPictureBands) {
  cv::Mat t = tools::atlas::test_resmi();
  ASSERT_EQ(t.size(), cv::Size(32, 32));
  // Band 0 is the bottom band: S = 0.9, U = 0.1 in its first square.
  EXPECT_EQ(t.at<cv::Vec3b>(31, 0), cv::Vec3b(230, 128, 26));
  // 0.9 * 255 is 229.5 and 0.1 * 255 is 25.5, stored as 230 and 26. Eight pixels to the right the
  // first and third channel have changed places.
  EXPECT_EQ(t.at<cv::Vec3b>(31, 8), cv::Vec3b(26, 128, 230));
  EXPECT_EQ(t.at<cv::Vec3b>(0, 0), cv::Vec3b(26, 128, 230));
}

TEST(AtlasModelFrames, NamesAndCounters) {
  // The name holds the index with two digits and the time in milliseconds with ten, so sorting by
  // name sorts by index. 12.3456 s rounds to 12346 ms, and a negative time is raised to 0.
  EXPECT_EQ(tools::atlas::model_kare_adi(3, 12.3456), "03-0000012346.jpg");
  EXPECT_EQ(tools::atlas::model_kare_adi(0, -0.2), "00-0000000000.jpg");

  // The process id keeps parallel test runs apart, and the removal clears what an aborted run with
  // the same id may have left.
  auto dir = fs::temp_directory_path() / ("corvak-model-" + std::to_string(getpid()));
  fs::remove_all(dir);
  auto folder = (dir / "a" / "model").string();
  tools::atlas::Kareler k;
  std::vector<std::optional<std::string>> hashes;
  // Hashes 7 bits apart write; 6 bits apart are similar; a missing hash is an error.
  const char* hs[] = {"0000000000000000", "000000000000007f", "000000000000007f", nullptr,
                      "0000000000001f80", "0000000000003f80"};
  for (int i = 0; i < 6; ++i) {
    k.frames.push_back(flat(64, 36, static_cast<uint8_t>(40 * i)));
    // The two times of a cell differ on purpose: file names and ms use the second one, so frame 0
    // is named after 250 ms and not 500.
    k.cells.push_back({i + 0.5, i + 0.25});
    hashes.push_back(hs[i] ? std::optional<std::string>(hs[i]) : std::nullopt);
  }
  auto written = tools::atlas::modelKareleriYaz(k, hashes, folder, 8);
  ASSERT_TRUE(written);
  // 0 written; 1 is 7 from 0: written; 2 equals 1: similar; 3 no hash;
  // 4 is 7 bits from 1 ... 0x7f ^ 0x1f80 = 0x1fff: 13 bits, written; 5 is 1 bit from 4: similar.
  ASSERT_EQ(written->size(), 3u);
  EXPECT_EQ((*written)[0].yol, folder + "/00-0000000250.jpg");
  EXPECT_EQ((*written)[1].ms, 1250);
  std::ifstream f(fs::path(folder) / "kapsam.json");
  std::string kapsam((std::istreambuf_iterator<char>(f)), {});
  // The three counters add up to the 8 frames asked for. Three were written and two were similar;
  // the remaining three are the frame without a hash and the two that were never delivered, as
  // only six came in.
  EXPECT_EQ(kapsam, R"({"istenen":8,"yazilan":3,"benzer":2,"hatali":3})");
  for (const auto& e : fs::directory_iterator(dir / "a")) {
    EXPECT_EQ(e.path().filename(), "model") << "temporary folder left behind";
  }
  // A second run replaces the folder whole.
  tools::atlas::Kareler one;
  one.frames.push_back(flat(64, 36, 1));
  one.cells.push_back({1, 1});
  ASSERT_TRUE(tools::atlas::modelKareleriYaz(one, {std::string("0000000000000000")}, folder, 1));
  EXPECT_FALSE(fs::exists(fs::path(folder) / "00-0000000250.jpg"));
  // Nothing writable: the old folder stays untouched.
  EXPECT_FALSE(tools::atlas::modelKareleriYaz(one, {std::nullopt}, folder, 1));
  EXPECT_TRUE(fs::exists(fs::path(folder) / "00-0000001000.jpg"));
  fs::remove_all(dir);
}

TEST(AtlasSpread, SpreadTestAndTimesList) {
  // Only the second time of each cell counts. For 3 s the first cell may lie at 0.75 at the
  // latest, a quarter, and the last at 1.8 at the earliest, 60 percent; both limits are included.
  // A single cell is never spread here.
  EXPECT_TRUE(tools::atlas::yayilmis({{0.375, 0.75}, {2.625, 1.8}}, 3));
  EXPECT_FALSE(tools::atlas::yayilmis({{0.375, 0.76}, {2.625, 1.8}}, 3));
  EXPECT_FALSE(tools::atlas::yayilmis({{0.375, 0.75}, {2.625, 1.79}}, 3));
  EXPECT_FALSE(tools::atlas::yayilmis({{0.375, 0.0}}, 3));
  // Empty and unreadable parts are skipped without spoiling the rest of the list. Text such as nan
  // or inf parses as a number but is dropped as well.
  EXPECT_EQ(tools::atlas::zaman_listesi("1,,2,x,3"), (std::vector<double>{1, 2, 3}));
  EXPECT_TRUE(tools::atlas::zaman_listesi(",,").empty());
  EXPECT_TRUE(tools::atlas::zaman_listesi("nan,inf").empty());
}

TEST(AtlasJobs, JobLineReading) {
  // A null member counts as absent, and an unknown one is ignored. A wrong type refuses the whole
  // line, even in an optional member such as model. The id must be a whole number that fits 64
  // signed bits, which 18446744073709551615 does not.
  auto job = tools::atlas::is_oku(
      R"({"id":7,"src":"a.mp4","out":"s.jpg","alt":null,"kapak":"k.jpg","extra":1})");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->id, 7);
  EXPECT_FALSE(job->alt);
  EXPECT_EQ(job->kapak, "k.jpg");
  for (const char* bad :
       {"{}", "[]", "1", R"({"id":"7","src":"a","out":"b"})", R"({"id":7,"src":"a"})",
        R"({"id":7.5,"src":"a","out":"b"})", R"({"id":7,"src":"a","out":"b","model":3})",
        R"({"id":18446744073709551615,"src":"a","out":"b"})", "{\"id\":"}) {
    EXPECT_FALSE(tools::atlas::is_oku(bad)) << bad;
  }
}

TEST(AtlasFaces, SampledCells) {
  // Up to five cells are all sampled. Beyond that, five positions are spread evenly and rounded
  // down, with first and last always in: for 7 cells the steps 0, 1.5, 3, 4.5, 6 become 0, 1, 3,
  // 4, 6.
  std::pair<int, std::vector<int>> rows[] = {{1, {0}},
                                             {3, {0, 1, 2}},
                                             {6, {0, 1, 2, 3, 5}},
                                             {7, {0, 1, 3, 4, 6}},
                                             {16, {0, 3, 7, 11, 15}}};
  for (const auto& [adet, want] : rows)
    EXPECT_EQ(tools::atlas::yuzOrnekIndisleri(adet).value(), want) << adet;
  EXPECT_FALSE(tools::atlas::yuzOrnekIndisleri(0));
  EXPECT_FALSE(tools::atlas::yuzOrnekIndisleri(17));
}

TEST(AtlasFaces, CellRectanglesCheckGeometry) {
  // The sheet size has to match the grid to the pixel: 4 * 640 = 2560 and, for five cells, 2 rows
  // * 360 = 720. The fifth cell starts the second row. One pixel more in cell width or sheet
  // height is refused, as are a zero width and more than 16 cells.
  auto r = tools::atlas::yuzHucreKutulari(640, 360, 4, 5, 2560, 720);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 5u);
  EXPECT_EQ((*r)[4].x, 0);
  EXPECT_EQ((*r)[4].y, 360);
  struct Bad {
    long long w, h, sutun, adet;
    int sw, sh;
  } bad[] = {{640, 360, 5, 5, 2560, 720},
             {641, 360, 4, 5, 2560, 720},
             {640, 360, 4, 5, 2560, 721},
             {640, 360, 4, 17, 2560, 720},
             {0, 360, 4, 5, 2560, 720}};
  for (const auto& b : bad) {
    auto got = tools::atlas::yuzHucreKutulari(b.w, b.h, b.sutun, b.adet, b.sw, b.sh);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), tools::atlas::YuzHatasi::geometri);
  }
}

TEST(AtlasFaces, FoldingClipsBoxesAtTheCellEdge) {
  tools::atlas::YuzSonucu s;
  // The ratio is that of the largest single face, 0.2 * 0.2 = 0.04, not the sum of both. A later
  // frame without faces still raises the frame count but leaves the maxima alone.
  ASSERT_TRUE(tools::atlas::ekle(s, {{0.1, 0.1, 0.2, 0.2}, {0.5, 0.5, 0.1, 0.1}}));
  EXPECT_EQ(s.max_faces, 2);
  EXPECT_NEAR(s.max_face_ratio, 0.04, 1e-12);
  ASSERT_TRUE(tools::atlas::ekle(s, {}));
  EXPECT_EQ(s.frames, 2);
  EXPECT_EQ(s.max_faces, 2);
  // A face reaching past the right and top edges counts with its inside part.
  tools::atlas::YuzSonucu edge;
  // The first box keeps 0.2 x 0.1 inside the cell, thus 0.02, and the second 0.1 x 0.1. Unclipped,
  // the first would have counted as 0.08.
  ASSERT_TRUE(tools::atlas::ekle(edge, {{0.8, 0.9, 0.4, 0.2}, {-0.1, -0.1, 0.2, 0.2}}));
  EXPECT_EQ(edge.max_faces, 2);
  EXPECT_NEAR(edge.max_face_ratio, 0.2 * 0.1, 1e-12);
  // Broken boxes still fail the count.
  for (tools::atlas::YuzKutusu b :
       {tools::atlas::YuzKutusu{NAN, 0, 0.1, 0.1}, tools::atlas::YuzKutusu{0, 0, 0, 0.1},
        tools::atlas::YuzKutusu{0, 0, 0.1, -1}}) {
    tools::atlas::YuzSonucu t;
    auto r = tools::atlas::ekle(t, {b});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), tools::atlas::YuzHatasi::analiz);
  }
}

}  // namespace
}  // namespace corvak::atlas
