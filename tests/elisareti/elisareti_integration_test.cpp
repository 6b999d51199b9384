/*
 * Runs the corvak-elisareti program on files made for the test and compares its exit status and
 * whole output, so a change in JSON key order, spacing or the final line feed fails here. Each run
 * prints one JSON line.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tool_test_support.h"

namespace corvak::tools::elisareti {
namespace {

using corvak::testing::run_program;
using nlohmann::json;

const std::string kTool = corvak::testing::tool_path("corvak-elisareti");

TEST(ElisaretiTool, AnswersEveryVideoWithNoDetection) {
  auto clip = corvak::testing::ffmpeg_media(
      "e-3s.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 3 -c:v libx264 -preset ultrafast");
  // A 3 s clip at a 1000 ms step gives 3000 / 1000 + 1 = 4 samples, because both the start and the
  // end are sampled.
  auto r = run_program({kTool, clip.string(), "1000"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "{\"ok\":true,\"ornekler\":[[0,false],[1000,false],[2000,false],[3000,false]]}\n");
}

TEST(ElisaretiTool, FailureLines) {
  auto dir = corvak::testing::scratch_dir("elisareti");
  auto sound =
      corvak::testing::ffmpeg_media("e-tone.wav", "-f lavfi -i sine=frequency=300:duration=1");
  corvak::testing::write_bytes(dir / "random.mp4", corvak::testing::random_bytes(50000, 2));
  struct Row {
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {{}, "{\"ok\":false,\"hata\":\"kullanım: corvak-elisareti <video_yolu> [aralik_ms]\"}\n"},
      {{sound.string()}, "{\"ok\":false,\"hata\":\"video akışı yok: " + sound.string() + "\"}\n"},
      {{(dir / "random.mp4").string()},
       "{\"ok\":false,\"hata\":\"video süresi okunamadı ya da sıfır: " +
           (dir / "random.mp4").string() + "\"}\n"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> argv = {kTool};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    auto r = run_program(argv);
    // Failures also exit with status 0, so a caller has to read "ok" to tell them from a result.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, row.out);
  }
}

}  // namespace
}  // namespace corvak::tools::elisareti
