/*
 * Checks the video reader and the frame grabber against small clips that ffmpeg generates, so the
 * expected numbers follow from the ffmpeg arguments. Most tests get a clip from ffmpeg_media and
 * then either read its facts or send a list of times through grab(), which gathers the callback
 * answers into a vector. A constant filled in before main records whether libavformat was already
 * loaded, and one test compares that with the state after a first read. The last test feeds
 * damaged and missing files to the same calls.
 */
#include "corvak_tool/picture.h"
#include "corvak_tool/video.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <mutex>

extern "C" {
#include <libavformat/version_major.h>
#include <libavutil/macros.h>
}

#include "tool_test_support.h"

namespace corvak::tools {
namespace {

using corvak::testing::ffmpeg_media;

// The major version comes from the headers this test is built with, so major N asks for
// libavformat.so.N. AV_STRINGIFY expands the macro before quoting it, and the two literals then
// join into one.
constexpr const char* kLibavformat = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);

// RTLD_NOLOAD makes dlopen return a handle only when the library is already in the process, so
// asking does not load it. A handle that is returned still adds a reference, which dlclose gives
// back.
bool in_process(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOLOAD | RTLD_LAZY);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

// Taken before main, when only the libraries the program links are loaded.
const bool kLibavAtStart = in_process(kLibavformat);

// Collects the answers in the order they arrive, which need not be the order of the times. Callers
// that ask for several times therefore go by a.requested. The vector and the mutex are locals
// captured by reference, so this relies on grab_frames making no callback after it returns.
std::vector<GrabAnswer> grab(const std::string& path, GrabOptions opt, std::vector<double> times) {
  std::mutex m;
  std::vector<GrabAnswer> got;
  grab_frames(
      path, opt, times,
      [&](GrabAnswer&& a) {
        // Keeps push_back whole if answers come from more than one thread.
        std::lock_guard g(m);
        got.push_back(std::move(a));
      },
      30);
  return got;
}

TEST(Video, FactsOfAPlainClip) {
  auto clip = ffmpeg_media(
      "v-10s-25fps.mp4",
      "-f lavfi -i testsrc2=size=320x240:rate=25 -t 10 -c:v libx264 -preset ultrafast -g 50");
  auto f = read_video_facts(clip);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->w, 320);
  EXPECT_EQ(f->h, 240);
  // The clip is cut at 10 s. The margin of 0.05 is a little more than one frame of 0.04 s.
  EXPECT_NEAR(f->sure, 10.0, 0.05);
  EXPECT_EQ(f->kodek, "avc1");
  EXPECT_DOUBLE_EQ(f->fps, 25);
}

// The first check uses the value stored before main, so it holds even if another test has already
// loaded the library. The last one asks again after a read and also proves that the probed name is
// right, since a wrong name would give false both times.
TEST(Video, LibavIsOpenedAtTheFirstReadNotAtStart) {
  EXPECT_FALSE(kLibavAtStart) << "a program linking the video reader loads libav at every start";
  auto clip = ffmpeg_media(
      "v-10s-25fps.mp4",
      "-f lavfi -i testsrc2=size=320x240:rate=25 -t 10 -c:v libx264 -preset ultrafast -g 50");
  ASSERT_TRUE(read_container_facts(clip));
  EXPECT_TRUE(in_process(kLibavformat));
}

TEST(Video, ExactFramesAnswerEveryTimeWithItsOwnRequestedValue) {
  auto clip = ffmpeg_media(
      "v-10s-25fps.mp4",
      "-f lavfi -i testsrc2=size=320x240:rate=25 -t 10 -c:v libx264 -preset ultrafast -g 50");
  // The times are out of order on purpose. 3.01 and 3.02 both fall in the frame shown from 3.00 to
  // 3.04, so one frame has to answer two requests, and 9.99 falls in the last frame, which starts
  // at 9.96.
  std::vector<double> times = {7.3, 0.1234567, 3.01, 3.02, 9.99};
  GrabOptions opt;
  opt.tolerance = Tolerance::exact();
  auto got = grab(clip, opt, times);
  ASSERT_EQ(got.size(), times.size());
  for (const auto& a : got) {
    ASSERT_TRUE(a.ok) << a.requested;
    EXPECT_NE(std::find(times.begin(), times.end(), a.requested), times.end());
    // The frame shown at t started at most one frame interval before it.
    EXPECT_LE(a.actual, a.requested + 1e-6);
    // At 25 fps a frame lasts 0.04 s. For 7.3 the frame on screen started at 7.28, and the one
    // before it, at 7.24, would fail here.
    EXPECT_GT(a.actual, a.requested - 0.04 - 1e-6);
  }
}

// A tolerance lets the grabber take a frame near the time, not the first one
// of the window: a word seen at t and asked for again at t is still shown.
TEST(Video, AToleranceWindowGivesTheFrameNearestTheTime) {
  auto clip = ffmpeg_media(
      "v-10s-25fps.mp4",
      "-f lavfi -i testsrc2=size=320x240:rate=25 -t 10 -c:v libx264 -preset ultrafast -g 50");
  struct Row {
    double tolerance;
    std::vector<double> times;
  };
  // Frames lie 0.04 s apart, so the nearest is at most 0.02 s away. 2.5 lies midway between 2.48
  // and 2.52, which is why a small slack is added. The first frame in the window of 2.12 with
  // tolerance 0.25 would be 1.88, far outside the limit.
  for (const Row& row : {Row{0.25, {2.12, 2.5, 3.0}}, Row{0.4, {0.5, 1.5, 2.5, 7.01}}}) {
    GrabOptions opt;
    opt.tolerance = Tolerance::both(row.tolerance);
    const auto got = grab(clip, opt, row.times);
    ASSERT_EQ(got.size(), row.times.size());
    for (const auto& a : got) {
      ASSERT_TRUE(a.ok) << a.requested;
      EXPECT_NEAR(a.actual, a.requested, 0.02 + 1e-6) << row.tolerance;
    }
  }
}

TEST(Video, DefaultToleranceGivesKeyFramesAndSizeIsBounded) {
  auto clip = ffmpeg_media(
      "v-10s-25fps.mp4",
      "-f lavfi -i testsrc2=size=320x240:rate=25 -t 10 -c:v libx264 -preset ultrafast -g 50");
  GrabOptions opt;
  opt.max_w = 100;
  auto got = grab(clip, opt, {3.5});
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(got[0].ok);
  // A group of 50 frames at 25 fps puts key frames at 0, 2, 4 and so on. For 3.5 the answer is the
  // key frame before it, although 4.0 is nearer.
  EXPECT_DOUBLE_EQ(got[0].actual, 2.0);
  EXPECT_EQ(got[0].picture.cols, 100);
  // The width limit scales the height too: 240 * 100 / 320 = 75.
  EXPECT_EQ(got[0].picture.rows, 75);
}

TEST(Video, RotatedClipReportsDisplaySizeAndUprightFrames) {
  auto plain = ffmpeg_media(
      "v-halves.mp4",
      "-f lavfi -i color=red:size=320x240,drawbox=x=0:y=120:w=320:h=120:color=blue:t=fill "
      "-t 1 -c:v libx264 -preset ultrafast");
  // Copying the stream leaves the coded pictures at 320x240, so the 240x320 expected below has to
  // come from applying the rotation.
  auto rotated = ffmpeg_media("v-halves-rot90.mp4",
                              "-i '" + plain.string() + "' -c copy -metadata:s:v:0 rotate=90");
  auto f = read_video_facts(rotated);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->w, 240);
  EXPECT_EQ(f->h, 320);
  // ffmpeg's own autorotation is the reference for which way is up.
  auto reference =
      ffmpeg_media("v-halves-rot90-ref.png", "-i '" + rotated.string() + "' -frames:v 1");
  auto got = grab(rotated, {}, {0.1});
  ASSERT_TRUE(got.at(0).ok);
  const cv::Mat& p = got[0].picture;
  ASSERT_EQ(p.cols, 240);
  ASSERT_EQ(p.rows, 320);
  auto ref_bytes = corvak::testing::read_bytes(reference);
  auto ref = decode_picture(std::vector<uint8_t>(ref_bytes.begin(), ref_bytes.end()));
  ASSERT_TRUE(ref);
  ASSERT_EQ(ref->size(), p.size());
  // Channel 0 is read as red, so pictures are taken as RGB and not in OpenCV's usual BGR order.
  // The wide limits leave room for colour shifts from compression.
  auto is_red = [](cv::Vec3b c) { return c[0] > 150 && c[2] < 100; };
  for (cv::Point at :
       {cv::Point(20, 160), cv::Point(220, 160), cv::Point(120, 10), cv::Point(120, 310)}) {
    EXPECT_EQ(is_red(p.at<cv::Vec3b>(at)), is_red(ref->at<cv::Vec3b>(at))) << at;
  }
  // Two pictures of one plain colour would pass the loop above, so the left and right sides must
  // also differ. Here at() takes row then column, while cv::Point takes x then y.
  EXPECT_NE(is_red(p.at<cv::Vec3b>(160, 20)), is_red(p.at<cv::Vec3b>(160, 220)));
}

TEST(Video, BadFilesGiveNoFactsAndFailedAnswers) {
  auto dir = corvak::testing::scratch_dir("video-bad");
  auto clip = ffmpeg_media(
      "v-10s-25fps.mp4",
      "-f lavfi -i testsrc2=size=320x240:rate=25 -t 10 -c:v libx264 -preset ultrafast -g 50");
  std::string whole = corvak::testing::read_bytes(clip);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {{"empty.mp4", ""},
               {"random.mp4", corvak::testing::random_bytes(200000, 7)},
               {"head.mp4", whole.substr(0, whole.size() / 3)},
               {"tail.mp4", whole.substr(whole.size() / 2)}};
  for (const auto& c : cases) {
    auto path = dir / c.name;
    corvak::testing::write_bytes(path, c.bytes);
    (void)read_video_facts(path);  // may or may not read; must not crash
    auto got = grab(path, {}, {0.5, 5.0, 9.0});
    // Each requested time must be answered even when the file cannot be read. Only the count is
    // checked, because a cut file may still yield some frames.
    EXPECT_EQ(got.size(), 3u) << c.name;
  }
  EXPECT_FALSE(read_video_facts((dir / "missing.mp4").string()));
  EXPECT_FALSE(read_video_facts((dir / "empty.mp4").string()));
}

}  // namespace
}  // namespace corvak::tools
