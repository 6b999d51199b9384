// The one grey read of a picture against two separate ffmpeg runs, with the
// real ffmpeg.
#include "scan/picture_reads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kare/ffmpeg_runner.h"
#include "scan/kapak_secimi.h"
#include "scan/parmak_izi.h"
#include "support/temp_home.h"
#include "surec/limited_run.h"
#include "surec/programs.h"

namespace corvak::scan {
namespace {

namespace fs = std::filesystem;

// Makes real pictures with ffmpeg and reads them back with plain single-filter runs, whose output
// is the reference for the combined read.
class GreyPictureReads : public testing::HomeTest {
 protected:
  // One frame of a lavfi source written by ffmpeg with `options`.
  fs::path picture(const std::string& name, const std::string& source,
                   const std::string& options = "") {
    const fs::path file = root() / name;
    // The shell splits this line, so options may hold several arguments, while the quotes keep the
    // file path in one piece. The -y flag lets a test write a second picture over the first.
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i " + source +
                                " -frames:v 1 " + options + " '" + file.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return file;
  }
  // A read of its own, as the cover measure and the hash each made it.
  static std::string separate_read(const fs::path& file, const std::string& filter) {
    Command command = ffmpeg_command();
    for (const char* a : {"-v", "quiet", "-i"}) command.arg(a);
    command.arg(file.string());
    for (const char* a : {"-frames:v", "1", "-vf"}) command.arg(a);
    command.arg(filter);
    for (const char* a : {"-f", "rawvideo", "pipe:1"}) command.arg(a);
    auto run = run_limited_command("ayrı okuma", command, 30);
    // A gtest ASSERT cannot be used in a function that returns a value, so a failed run is noted
    // here and the next line still has to cope with a missing result.
    EXPECT_TRUE(run && run->success) << file;
    return run ? run->out : std::string();
  }
};

TEST_F(GreyPictureReads, BothPicturesHaveTheBytesOfTwoSeparateRuns) {
  // The sources differ in what scaling and grey conversion have to handle: enlarging from 5 x 3,
  // odd sizes, full chroma, grey input, alpha and a video file.
  const fs::path files[] = {
      picture("wide.jpg", "testsrc2=size=960x540", "-q:v 4"),
      picture("full-chroma.jpg", "mandelbrot=size=333x187", "-q:v 2 -pix_fmt yuvj444p"),
      picture("grey-tall.jpg", "testsrc2=size=101x999", "-pix_fmt gray"),
      picture("tiny.png", "testsrc=size=5x3"),
      picture("alpha.png", "testsrc2=size=1280x720", "-pix_fmt rgba"),
      picture("clip.mp4", "testsrc2=size=320x180:rate=25:duration=1",
              "-c:v libx264 -pix_fmt yuv420p"),
  };
  for (const fs::path& file : files) {
    const auto read = read_grey_picture(file);
    ASSERT_TRUE(read.has_value()) << file;
    EXPECT_EQ(read->grey.size(), 128u * 128u);
    // 9 x 8 pixels, with no padding left in.
    EXPECT_EQ(read->hash_pixels.size(), 72u);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both byte strings when they
    // differ.
    EXPECT_TRUE(read->grey == separate_read(file, "scale=128:128,format=gray")) << file;
    EXPECT_TRUE(read->hash_pixels == separate_read(file, "scale=9:8,format=gray")) << file;
  }
  EXPECT_EQ(read_grey_picture(root() / "missing.jpg"), std::nullopt);
}

TEST_F(GreyPictureReads, AnUnchangedFileIsReadOnceAndAChangedOneAgain) {
  std::atomic<int> runs{0};
  // Counts each run and passes it on to the real one. The pictures are made through std::system,
  // which does not come through here, so they leave the count alone.
  kare::ScopedFfmpegRunner counting(
      [&](std::string_view label, const Command& command, std::uint64_t limit) {
        ++runs;
        return run_limited_command(label, command, limit);
      });
  const fs::path cover = picture("cover.jpg", "testsrc2=size=320x180");
  const FrameStats stats = grab_gray_frame(cover);
  const auto hash = video_dhashes(cover);
  EXPECT_EQ(stats.kind, FrameKind::Textured);
  ASSERT_TRUE(hash.has_value());
  EXPECT_EQ(runs.load(), 1) << "the hash came with the measure";
  // The same measure comes back without another run, so the count stays at 1.
  EXPECT_EQ(grab_gray_frame(cover).value, stats.value);
  EXPECT_EQ(runs.load(), 1);

  // Other bytes at the same path, and the same bytes at another path.
  picture("cover.jpg", "color=black:size=320x180");
  // One new run serves both the measure and the hash again. A black picture has no falling
  // brightness, so its hash is 0.
  EXPECT_EQ(grab_gray_frame(cover).kind, FrameKind::Flat);
  EXPECT_EQ(video_dhashes(cover), 0u);
  EXPECT_EQ(runs.load(), 2);
  fs::copy_file(cover, root() / "copy.jpg");
  // Equal bytes do not share a result across paths: the copy costs a third run.
  EXPECT_EQ(video_dhashes(root() / "copy.jpg"), 0u);
  EXPECT_EQ(runs.load(), 3);

  // A failed read is made again each time.
  write_file("not-a-picture.jpg", "text");
  // Two failures add two runs to the three before, so no failed result is kept for the second
  // call.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(video_dhashes(root() / "not-a-picture.jpg"), std::nullopt);
  EXPECT_EQ(runs.load(), 5);
}

}  // namespace
}  // namespace corvak::scan
