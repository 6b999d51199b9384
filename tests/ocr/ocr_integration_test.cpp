// corvak-ocr as the application keeps it: one process, one line per request.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tool_test_support.h"

namespace corvak::ocr {
namespace {

using corvak::testing::ffmpeg_media;
using corvak::testing::lines_of;
using corvak::testing::run_program;
using nlohmann::json;

const std::string kOcr = corvak::testing::tool_path("corvak-ocr");
const std::string kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

std::string turkish_frame() {
  return ffmpeg_media("o-merhaba.png",
                      "-f lavfi -i \"color=white:size=1920x1080,drawtext=fontfile=" + kFont +
                          ":text='MERHABA DÜNYA 2024':fontsize=96:x=200:y=400:fontcolor=black\" "
                          "-frames:v 1")
      .string();
}

TEST(OcrTool, SupportedListWinsAndReadsNothing) {
  auto r =
      run_program({kOcr, "--diller", "en-US", "--destekli-diller"}, "this would be a request\n");
  EXPECT_EQ(r.status, 0);
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("en-US,", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("tr-TR"), std::string::npos);
}

TEST(OcrTool, ReadsTurkishTextAndAnswersFailuresInOrder) {
  std::string frame = turkish_frame();
  std::string input =
      frame + "\n   \n  /nope/a\tb\"c.png  \ntespit:/nope/x.png\ntespit:" + frame + "\n";
  auto r = run_program({kOcr, "--diller", "tr"}, input);
  EXPECT_EQ(r.status, 0);
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  json read = json::parse(lines[0]);
  EXPECT_EQ(lines[0].rfind("{\"path\":\"" + frame + "\",\"text\":\"", 0), 0u);
  std::string text = read["text"];
  EXPECT_NE(text.find("MERHABA"), std::string::npos) << text;
  EXPECT_NE(text.find("DÜNYA"), std::string::npos) << text;
  EXPECT_EQ(read["dil"], "tr-TR");
  EXPECT_EQ(read["algila"], false);
  std::string os = read["os"];
  EXPECT_EQ(
      lines[1],
      "{\"path\":\"/nope/a b\\\"c.png\",\"text\":\"\",\"hata\":\"goruntu acilamadi\",\"os\":\"" +
          os + "\"}");
  EXPECT_EQ(lines[2], "{\"path\":\"/nope/x.png\",\"hata\":\"goruntu acilamadi\"}");
  json boxes = json::parse(lines[3]);
  ASSERT_EQ(boxes["kutular"].size(), 1u);
  EXPECT_EQ(boxes["dhash"].get<std::string>().size(), 16u);
  EXPECT_GT(boxes["netlik"].get<double>(), 0);
  EXPECT_NE(lines[3].find("\"kutular\":[[0.1"), std::string::npos) << lines[3];  // %.4f numbers
}

TEST(OcrTool, BadPicturesAndHugeLinesKeepItServing) {
  auto dir = corvak::testing::scratch_dir("ocr-bad");
  std::string frame = corvak::testing::read_bytes(turkish_frame());
  corvak::testing::write_bytes(dir / "cut.png", frame.substr(0, frame.size() / 2));
  corvak::testing::write_bytes(dir / "random.png", corvak::testing::random_bytes(100000, 9));
  corvak::testing::write_bytes(dir / "empty.png", "");
  std::string input;
  for (const char* name : {"cut.png", "random.png", "empty.png"}) {
    input += (dir / name).string() + "\n" + "tespit:" + (dir / name).string() + "\n";
  }
  input += std::string(2 << 20, 'p') + "\n";
  auto r = run_program({kOcr}, input);
  EXPECT_EQ(r.status, 0);
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 7u);
  for (const auto& line : lines) {
    json j = json::parse(line);
    EXPECT_TRUE(j.contains("hata") || j.contains("text")) << line.substr(0, 200);
  }
}

// Frames a person reads one word in, where the engine read a piece of it
// beside or instead of the word: a white serif word over the fractal,
// thresholded for the whole plane, kept "MPLE"; a word the scrolling bars
// carry out of the left side and back in at the right, its pieces "FA" and
// "CTORY" at the sides, was read as a word of its own; a thin yellow word
// over black and white cells, as bright in grey as the cells, was not read
// at all, and the cells held the reading past the application's limit.
TEST(OcrTool, BigWordsOverBusyPicturesAreReadWholeAndPiecesTheFrameCutsAreNot) {
  const std::string fonts = "fontfile=/usr/share/fonts/truetype/dejavu/";
  const std::string centred = ":x=(w-text_w)/2:y=(h-text_h)/2";
  struct Frame {
    const char* name;
    std::string filters;
    const char* text;
  } frames[] = {
      {"o-temple.png",
       "mandelbrot=s=1280x720:r=25,trim=start_frame=68,drawtext=" + fonts +
           "DejaVuSerif-Bold.ttf:text=TEMPLE:fontsize=96:fontcolor=white" + centred,
       "TEMPLE"},
      {"o-factory.png",
       "smptebars=s=1280x720:r=25,drawtext=" + fonts +
           "DejaVuSans-Bold.ttf:text=FACTORY:fontsize=80:fontcolor=white:borderw=2:"
           "bordercolor=black" +
           centred + ",scroll=h=0.01,trim=start_frame=38",
       ""},
      {"o-kettle.png",
       "cellauto=rule=110:s=1280x720:r=25,trim=start_frame=60,format=rgb24,drawtext=" + fonts +
           "DejaVuSansMono.ttf:text=KETTLE:fontsize=72:fontcolor=yellow" + centred,
       "KETTLE"},
  };
  std::string input;
  for (const auto& f : frames)
    input += ffmpeg_media(f.name, "-f lavfi -i \"" + f.filters + "\" -frames:v 1").string() + "\n";
  auto r = run_program({kOcr, "--diller", "tr,en"}, input);
  EXPECT_EQ(r.status, 0);
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), std::size(frames)) << r.out;
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(json::parse(lines[i])["text"], frames[i].text) << frames[i].name;
}

}  // namespace
}  // namespace corvak::ocr
