// The duration reader against ffprobe on movies made by ffmpeg.
#include <cstdio>

#include <gtest/gtest.h>

#include "harness.h"
#include "mvhd.h"

namespace corvak::tools::telefon {
namespace {

// Returns standard output alone. If the pipe cannot be opened the result is empty, which the
// caller must check before turning it into a number.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
  }
  return out;
}

TEST(MvhdFfmpeg, AgreesWithFfprobeWithMoovAtTheFrontAndAtTheEnd) {
  corvak::testing::TempDir tmp;
  auto dir = tmp.path();
  struct Row {
    const char* name;
    const char* flags;
    const char* length;
  };
  // Both containers appear with moov at either end; faststart makes ffmpeg move it to the front.
  for (auto row : {Row{"end.mov", "", "2.5"}, Row{"front.mov", "-movflags +faststart", "4.5"},
                   Row{"end.mp4", "", "3.2"}, Row{"front.mp4", "-movflags +faststart", "1.04"}}) {
    auto path = (dir / row.name).string();
    auto made = std::system(
        ("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=frequency=440 "
         "-t " +
         std::string(row.length) + " -c:v mpeg4 -c:a aac -shortest " + row.flags + " " + path)
            .c_str());
    ASSERT_EQ(made, 0) << row.name;
    auto probed = run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + path);
    // std::stod throws on an empty string, so this stops the test with a readable message first.
    ASSERT_FALSE(probed.empty()) << row.name;
    auto ours = movie_duration_of_file(path);
    ASSERT_TRUE(ours) << row.name << ": " << ours.error();
    // Compared with ffprobe rather than `length`, because whole frames and -shortest can shift the
    // real duration.
    EXPECT_NEAR(*ours, std::stod(probed), 0.001) << row.name;
  }
}

}  // namespace
}  // namespace corvak::tools::telefon
