// corvak-atlas as the application runs it: a child with arguments and lines.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "corvak_tool/picture.h"
#include "support/test_paths.h"
#include "tool_test_support.h"

namespace corvak::atlas {
namespace {

namespace fs = std::filesystem;
using corvak::testing::ffmpeg_media;
using corvak::testing::lines_of;
using corvak::testing::run_program;
using nlohmann::json;

const std::string kAtlas = corvak::testing::tool_path("corvak-atlas");
// Passed to ffmpeg's drawtext, so the dense scan test needs this font installed.
const std::string kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// At 25 frames a second, -g 50 puts a key frame at least every 2 seconds. The moving test pattern
// keeps frames apart from one another.
fs::path clip60() {
  return ffmpeg_media(
      "a-60s-1080p.mp4",
      "-f lavfi -i testsrc2=size=1920x1080:rate=25 -t 60 -c:v libx264 -preset ultrafast -g 50");
}
// All frames look the same, which leaves nothing for a cover and makes the model frames
// duplicates.
fs::path black30() {
  return ffmpeg_media(
      "a-30s-black.mp4",
      "-f lavfi -i color=black:size=640x360:rate=25 -t 30 -c:v libx264 -preset ultrafast");
}

// A picture that does not decode records a failure and comes back as an empty matrix, so the
// caller's size comparison fails too and the test goes on.
cv::Mat picture_at(const fs::path& p) {
  auto bytes = tools::read_file(p.string());
  EXPECT_TRUE(bytes);
  auto m = tools::decode_picture(*bytes);
  EXPECT_TRUE(m) << p;
  return m ? *m : cv::Mat();
}

TEST(AtlasJobLoop, AnswersJobsSkipsBlankAndRefusesNonJobs) {
  auto dir = corvak::testing::scratch_dir("atlas-loop");
  // Three kinds of line: an object that is no job, a blank one, and a job whose source does not
  // exist. The first goes to the error output, the second leaves no trace, and the third gets an
  // answer with its id.
  std::string input = "{}\n\n{\"id\":4,\"src\":\"" + (dir / "missing.mp4").string() +
                      "\",\"out\":\"" + (dir / "s.jpg").string() + "\"}\n";
  auto r = run_program({kAtlas}, input);
  // A refused line or a failed job does not change the exit status; failure is told in the answer.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "gecersiz is: {}\n");
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 1u);
  json a = json::parse(lines[0]);
  std::vector<std::string> keys;
  for (auto& [k, v] : a.items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  // The full set of keys, so a failed job must not carry sheet fields such as w or hucreler.
  EXPECT_EQ(keys, (std::vector<std::string>{"hata", "id", "ms", "ok"}));
  EXPECT_EQ(a["id"], 4);
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["hata"], "okunamadi");
}

TEST(AtlasJobLoop, SixtySecondClipMakesFullSheetCoverAndModelFrames) {
  auto dir = corvak::testing::scratch_dir("atlas-60");
  auto clip = clip60();
  // The test creates neither level of the model path, so the program has to make what it needs.
  json job = {{"id", 9},
              {"src", clip.string()},
              {"out", (dir / "s.jpg").string()},
              {"kapak", (dir / "k.heic").string()},
              {"model", (dir / "m" / "x").string()}};
  auto r = run_program({kAtlas}, job.dump() + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 1u);
  // Compared as raw text, because parsing would lose the order of the keys. rfind with position 0
  // tests for a prefix.
  EXPECT_EQ(lines[0].rfind("{\"id\":9,\"ok\":true,\"ms\":", 0), 0u) << lines[0];
  json a = json::parse(lines[0]);
  EXPECT_EQ(a["w"], 1920);
  EXPECT_EQ(a["kodek"], "avc1");
  EXPECT_EQ(a["hucreler"].size(), 16u);
  EXPECT_EQ(a["hucreW"], 640);
  EXPECT_EQ(a["hucreH"], 360);
  EXPECT_EQ(a["sutun"], 4);
  EXPECT_EQ(a["dhash"].size(), 16u);
  // 60 seconds over 16 cells is 3.75 seconds a cell, and the first frame is asked for in the
  // middle of its cell: 3.75 / 2 = 1.875.
  EXPECT_DOUBLE_EQ(a["hucreler"][0]["istenen"].get<double>(), 1.875);
  // Four columns of 640 make 2560, and 16 cells in four columns make four rows of 360, so 1440.
  EXPECT_EQ(picture_at(dir / "s.jpg").size(), cv::Size(2560, 1440));
  EXPECT_EQ(a["kapak"], true);
  // Shows that the type check can answer something other than heic before it is trusted with the
  // cover.
  EXPECT_EQ(tools::sniff_picture_type(std::vector<uint8_t>{0}), tools::PictureType::other);
  auto cover = tools::read_file((dir / "k.heic").string());
  EXPECT_EQ(tools::sniff_picture_type(*cover), tools::PictureType::heic);
  // Half the clip's width and height.
  EXPECT_EQ(picture_at(dir / "k.heic").size(), cv::Size(960, 540));
  EXPECT_NEAR(a["kapakSn"].get<double>(), 30, 2.5);
  // Without this check a missing key would pass: operator[] would add a null, and the loop would
  // run zero times.
  ASSERT_TRUE(a.contains("modelKareler"));
  for (const auto& m : a["modelKareler"]) {
    // Square although the clip is 16:9.
    EXPECT_EQ(picture_at(m["yol"].get<std::string>()).size(), cv::Size(384, 384));
  }
}

TEST(AtlasJobLoop, BlackClipLeavesOneModelFrame) {
  auto dir = corvak::testing::scratch_dir("atlas-black");
  // The two empty arguments hold their places, so that the model folder keeps its position at the
  // end.
  auto r = run_program({kAtlas, "--tek", black30().string(), (dir / "s.jpg").string(), "", "",
                        (dir / "m").string()});
  ASSERT_EQ(r.status, 0);
  json a = json::parse(r.out);
  // The command line has no id, so the answer carries 0.
  EXPECT_EQ(a["id"], 0);
  EXPECT_EQ(a["kapak"], false);
  EXPECT_FALSE(a.contains("kapakSn"));
  // Of 16 frames asked for, one is written and 15 are dropped as alike, with no failures: 1 + 15 +
  // 0 = 16. The text is compared whole, key order included.
  EXPECT_EQ(corvak::testing::read_bytes(dir / "m" / "kapsam.json"),
            R"({"istenen":16,"yazilan":1,"benzer":15,"hatali":0})");
}

TEST(AtlasTestPicture, ExtensionChoosesFormat) {
  auto dir = corvak::testing::scratch_dir("atlas-sinama");
  // The extension is read without regard to case. A name without one, and even .png, gives a JPEG.
  struct Row {
    const char* name;
    tools::PictureType type;
  } rows[] = {{"t.png", tools::PictureType::jpeg},
              {"t.HEIC", tools::PictureType::heic},
              {"t", tools::PictureType::jpeg},
              {"t.avif", tools::PictureType::avif}};
  for (const auto& row : rows) {
    auto r = run_program({kAtlas, "--sinama", (dir / row.name).string()});
    EXPECT_EQ(r.status, 0) << row.name;
    auto bytes = tools::read_file((dir / row.name).string());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(tools::sniff_picture_type(*bytes), row.type) << row.name;
    // No file with the extra .yarim ending may be left beside the finished picture.
    EXPECT_FALSE(fs::exists(dir / (std::string(row.name) + ".yarim")));
  }
  // The parent folders do not exist and are not created in this mode, so it fails with 1.
  EXPECT_EQ(run_program({kAtlas, "--sinama", (dir / "no" / "such" / "t.jpg").string()}).status, 1);
}

TEST(AtlasFrames, FramesAtTimesWithWidthAndPositions) {
  auto dir = corvak::testing::scratch_dir("atlas-kareler");
  // The empty entry and the x are skipped and do not use up a number: the times 1, 2 and 3 become
  // 000.jpg, 001.jpg and 002.jpg.
  auto r = run_program({kAtlas, "--kareler", clip60().string(), dir.string(), "320", "1,,2,x,3"});
  ASSERT_EQ(r.status, 0);
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    std::string path = (dir / ("00" + std::to_string(i) + ".jpg")).string();
    EXPECT_EQ(lines[i].substr(0, path.size() + 1), path + "\t");
    double t = std::stod(lines[i].substr(path.size() + 1));
    // One frame lasts 0.04 seconds at this rate, so the reported time may be about one frame off.
    EXPECT_NEAR(t, i + 1, 0.05);
    // The search starts after the path, or it would find the dot in .jpg. A dot and three digits
    // make 4 characters.
    EXPECT_EQ(lines[i].size() - lines[i].find('.', path.size()), 4u);  // %.3f
    // The height follows from the clip's shape: 320 * 1080 / 1920 = 180.
    EXPECT_EQ(picture_at(path).size(), cv::Size(320, 180));
  }
}

TEST(AtlasCommandLine, ArgumentCountsAndStatuses) {
  auto dir = corvak::testing::scratch_dir("atlas-args");
  std::string clip = clip60().string();
  // Status 2 stands for refused arguments and 1 for a source that cannot be processed. The --yuz
  // rows name a sheet this test does not make and still expect 2, so arguments are judged before
  // the file is opened.
  struct Row {
    std::vector<std::string> args;
    int status;
  } rows[] = {
      {{"--kareler", clip, dir.string()}, 0},                 // too few: job loop, empty input
      {{"--kareler", clip, dir.string(), "320"}, 2},          // no times
      {{"--kareler", clip, dir.string(), "0", "1"}, 2},       // width not above 0
      {{"--kareler", clip, dir.string(), "320", "x,,y"}, 2},  // no accepted time
      {{"--yogun", clip, dir.string(), "1", "-1"}, 2},        // negative tolerance
      {{"--yogun", clip, dir.string(), "x", "0.1"}, 2},
      {{"--yogun", (dir / "none.mp4").string(), dir.string(), "1", "0.1"}, 1},
      {{"--kareler", (dir / "none.mp4").string(), dir.string(), "320", "1"}, 1},
      {{"--yuz", "s.jpg", "640", "360", "4"}, 2},
      {{"--yuz", "s.jpg", "640", "360", "4", "5", "6"}, 2},
      {{"--yuz", "s.jpg", "640", "360", "4", "1.5"}, 2},
  };
  for (const auto& row : rows) {
    std::vector<std::string> argv = {kAtlas};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    EXPECT_EQ(run_program(argv).status, row.status) << row.args[0] << " " << row.args.size();
  }
}

TEST(AtlasDenseScan, HashesSharpnessTextBoxesAndSquares) {
  auto dir = corvak::testing::scratch_dir("atlas-yogun");
  // The text appears from second 2 on, so of the two times scanned, 0.5 shows plain white and 3
  // shows the text.
  auto clip = ffmpeg_media(
      "a-text-1080p.mp4",
      "-f lavfi -i \"color=white:size=1920x1080:rate=25,drawtext=fontfile=" + kFont +
          ":text='MERHABA 2024':fontsize=96:x=200:y=400:fontcolor=black:enable='gte(t,2)'\" "
          "-t 4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
  auto r = run_program(
      {kAtlas, "--yogun", clip.string(), dir.string(), "0.5,3", "0.1", "yazi", "model", "x"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u);
  json blank = json::parse(lines[0]), text = json::parse(lines[1]);
  EXPECT_EQ(blank["i"], 0);
  // A difference hash records brightness steps between neighbouring points, and an even white
  // frame has none.
  EXPECT_EQ(blank["dhash"], "0000000000000000");
  // A frame without text still has the key, with an empty list, so a reader can tell "none found"
  // from "not scanned".
  EXPECT_EQ(blank["kutular"], json::array());
  EXPECT_FALSE(blank.contains("hata"));
  EXPECT_EQ(text["i"], 1);
  EXPECT_NEAR(text["t"].get<double>(), 3, 0.1);
  ASSERT_GE(text["kutular"].size(), 1u);
  auto box = text["kutular"][0];
  // The text starts 200/1920 from the left and lies above the middle.
  EXPECT_NEAR(box[0].get<double>(), 200.0 / 1920, 0.02);
  // Height is counted from the bottom edge. The text starts 400/1080 = 0.37 down from the top, so
  // its lower edge lies a little more than half the height up.
  EXPECT_GT(box[1].get<double>(), 0.45);
  EXPECT_GT(text["netlik"].get<double>(), 0);
  // The file number is the index i of the time in the list, not a count of the pictures written.
  EXPECT_EQ(text["model"], (dir / "001.jpg").string());
  EXPECT_EQ(picture_at(dir / "001.jpg").size(), cv::Size(384, 384));
}

TEST(AtlasFaces, CountsFacesOnSheets) {
  auto dir = corvak::testing::scratch_dir("atlas-yuz");
  auto face = fs::path(CORVAK_SOURCE_DIR) / "build-deps" / "vision" / "astronaut.png";
  ASSERT_TRUE(fs::exists(face)) << "scripts/deps.d/vision.sh puts the test portrait there";
  // A 1-cell sheet with the portrait and a 5-cell sheet of gray (4 x 2 grid).
  std::string face_sheet = (dir / "face.png").string();
  std::string gray_sheet = (dir / "gray.jpg").string();
  // The portrait is shrunk to fit and padded around its middle, so the sheet is exactly one
  // 640x360 cell.
  ASSERT_EQ(
      std::system(("ffmpeg -nostdin -v error -y -i '" + face.string() +
                   "' -vf scale=640:360:force_original_aspect_ratio=decrease,pad=640:360:-1:-1 '" +
                   face_sheet + "'")
                      .c_str()),
      0);
  ASSERT_EQ(std::system(
                ("ffmpeg -nostdin -v error -y -f lavfi -i color=gray:size=2560x720 -frames:v 1 '" +
                 gray_sheet + "'")
                    .c_str()),
            0);
  // The numbers are cell width, cell height, columns and cells in use.
  auto r = run_program({kAtlas, "--yuz", face_sheet, "640", "360", "1", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  json a = json::parse(r.out);
  EXPECT_GE(a["max_faces"].get<int>(), 1);
  EXPECT_GT(a["max_face_ratio"].get<double>(), 0.005);
  EXPECT_EQ(a["frames"], 1);

  r = run_program({kAtlas, "--yuz", gray_sheet, "640", "360", "4", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  // frames is 5, the cells in use, and not the 8 places of the grid. The ratio is written as 0.0
  // even when no face is found.
  EXPECT_EQ(r.out, "{\"max_faces\":0,\"max_face_ratio\":0.0,\"frames\":5}\n");

  // Five columns of 640 need 3200 pixels but the sheet is 2560 wide, so the geometry is refused
  // before any face is counted.
  r = run_program({kAtlas, "--yuz", gray_sheet, "640", "360", "5", "5"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "yuz analizi basarisiz: geometri\n");

  std::string whole = corvak::testing::read_bytes(face_sheet);
  // Just the last byte is gone and the picture data is still whole, yet the file must be refused
  // as unreadable.
  corvak::testing::write_bytes(dir / "short.png", whole.substr(0, whole.size() - 1));
  r = run_program({kAtlas, "--yuz", (dir / "short.png").string(), "640", "360", "1", "1"});
  EXPECT_EQ(r.status, 1);
  // Searched for and not compared whole, so other lines may stand in the error output as well.
  EXPECT_NE(r.err.find("yuz analizi basarisiz: okunamadi\n"), std::string::npos);
}

TEST(AtlasBadInput, DamagedVideosAndPicturesNeverCrash) {
  auto dir = corvak::testing::scratch_dir("atlas-bad");
  std::string whole = corvak::testing::read_bytes(clip60());
  // The damage reaches different depths: nothing at all, pure noise, a cut clip, and a true start
  // followed by noise. The two pictures begin with their format's real first bytes, so a check of
  // the type lets them through and the decoder itself meets the noise.
  std::vector<std::pair<std::string, std::string>> files = {
      {"zero.mp4", ""},
      {"random.mp4", corvak::testing::random_bytes(300000, 3)},
      {"head.mp4", whole.substr(0, whole.size() / 4)},
      {"cut.mp4", whole.substr(0, 2000) + corvak::testing::random_bytes(50000, 4)},
      {"random.jpg", "\xFF\xD8\xFF" + corvak::testing::random_bytes(5000, 5) + "\xFF\xD9"},
      {"random.png", "\x89PNG" + corvak::testing::random_bytes(5000, 6)}};
  std::string jobs;
  int id = 0;
  for (const auto& [name, bytes] : files) {
    corvak::testing::write_bytes(dir / name, bytes);
    jobs += json({{"id", ++id},
                  {"src", (dir / name).string()},
                  {"out", (dir / "s.jpg").string()},
                  {"kapak", (dir / "k.jpg").string()},
                  {"model", (dir / "m").string()}})
                .dump() +
            "\n";
    auto k =
        run_program({kAtlas, "--kareler", (dir / name).string(), dir.string(), "320", "0.5,1,5"});
    // Both 0 and 1 are fine, as a cut clip may still give some frames. 2 would mean the arguments
    // were refused and the file not tried.
    EXPECT_LE(k.status, 1) << name;
    auto y = run_program(
        {kAtlas, "--yogun", (dir / name).string(), dir.string(), "0.5,1,5", "0.2", "yazi"});
    EXPECT_LE(y.status, 1) << name;
    auto f = run_program({kAtlas, "--yuz", (dir / name).string(), "640", "360", "1", "1"});
    // None of the files is a usable sheet, so here failure is certain.
    EXPECT_EQ(f.status, 1) << name;
  }
  // 1 << 20 is 1048576 characters on one line. It comes last, after the jobs, and must be refused
  // without an answer.
  jobs += std::string(1 << 20, 'x') + "\n";  // a huge line that is no job
  auto r = run_program({kAtlas}, jobs);
  EXPECT_EQ(r.status, 0);
  auto lines = lines_of(r.out);
  // One answer for each of the six jobs, whatever state its file is in, and none for the huge
  // line.
  EXPECT_EQ(lines.size(), files.size());
  for (const auto& line : lines) EXPECT_TRUE(json::accept(line)) << line;
}

}  // namespace
}  // namespace corvak::atlas
