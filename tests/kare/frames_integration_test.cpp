// Frames taken by the real ffmpeg: one decode for an untagged SDR clip and
// for a PQ clip, and a clip whose name holds an image2 pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

#include "kare/ffmpeg_runner.h"
#include "kare/frames.h"
#include "kare/tone_mapping.h"
#include "support/lavfi.h"
#include "support/temp_home.h"

namespace corvak::kare {
namespace {

namespace fs = std::filesystem;

// With the default empty `extra` the clip gets no colour options; the PQ test passes its colour
// tags through it.
bool make_clip(const fs::path& file, const std::string& extra = "") {
  return corvak::testing::make_lavfi_clip(file, "testsrc2", 5, extra);
}

// The real runner, counting the runs and whether each was a single decode.
struct CountingRunner {
  // Atomic, so the counts hold whichever thread the runner is called from.
  std::atomic<int> decodes{0}, seeks{0};
  // Declared after the counters, so it is destroyed before them and its lambda never touches dead
  // ones. The lambda holds `this`, so the object has to stay where it was built.
  ScopedFfmpegRunner scope{
      [this](std::string_view label, const Command& command, std::uint64_t limit) {
        bool select = false;
        // The select filter opens the chain of a single decode, so one argument beginning with
        // "select=" marks it. A run without one, such as "scale=64:-2", counts as a seek.
        for (const auto& a : command.args) select = select || a.starts_with("select=");
        (select ? decodes : seeks).fetch_add(1);
        return run_limited_command(label, command, limit);
      }};
};

// Sorted because directory_iterator promises no order. A folder that does not exist throws here.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  return names;
}

class RealFrames : public corvak::testing::HomeTest {};

TEST_F(RealFrames, AnUntaggedSdrClipTakesItsFramesInOneDecode) {
  const fs::path clip = root() / "plain.mp4";
  ASSERT_TRUE(make_clip(clip));
  const fs::path out = root() / "out";
  fs::create_directories(out);
  CountingRunner runner;
  const auto got = extract_frames_ffmpeg(clip, out, {1.0, 2.0, 3.0}, "scale=64:-2", "t");
  ASSERT_EQ(got.size(), 3u);
  // A fallback would show as 1 decode and 3 seeks, one for each time.
  EXPECT_EQ(runner.decodes.load(), 1);
  EXPECT_EQ(runner.seeks.load(), 0) << "the single decode did not fall back";
  for (std::size_t i = 0; i < 3; ++i) {
    // The time returned is that of the frame taken, which may lie a little after the one asked
    // for.
    EXPECT_NEAR(got[i].second, double(i + 1), 0.1);
    EXPECT_TRUE(fs::exists(got[i].first));
  }
}

// Background builders grab low and on one thread; a grab the user waits on
// runs plain ffmpeg at normal priority with its own threads. Both give the frame.
TEST_F(RealFrames, AWaitedGrabRunsAtNormalPriorityAndABackgroundOneStaysLow) {
  const fs::path clip = root() / "plain.mp4";
  ASSERT_TRUE(make_clip(clip));
  struct Case {
    GrabPriority priority;
    bool niced;
  };
  for (const auto& c : {Case{GrabPriority::Background, true}, Case{GrabPriority::Waited, false}}) {
    SCOPED_TRACE(c.niced ? "background" : "waited");
    const fs::path out = root() / (c.niced ? "low" : "waited");
    fs::create_directories(out);
    // Declared before the scope whose lambda fills it, so it outlives that lambda.
    std::vector<Command> seen;
    ScopedFfmpegRunner scope{
        [&](std::string_view label, const Command& command, std::uint64_t limit) {
          seen.push_back(command);
          return run_limited_command(label, command, limit);
        }};
    const auto got =
        extract_frames_ffmpeg(clip, out, {2.0}, "scale=64:-2", "t", std::nullopt, c.priority);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(fs::exists(got[0].first));
    // One time needs one seek, so there is one command; asserted because seen[0] is read next.
    ASSERT_EQ(seen.size(), 1u);
    const auto& args = seen[0].args;
    // Only the last part of the path is compared, since the program may be given with its folder.
    EXPECT_EQ(fs::path(seen[0].program).filename() == "nice", c.niced) << seen[0].program;
    EXPECT_EQ(std::ranges::find(args, "-threads") != args.end(), c.niced);
    EXPECT_EQ(std::ranges::find(args, "-filter_threads") != args.end(), c.niced);
  }
}

TEST_F(RealFrames, APqClipTakesTheHdrChainInItsDecode) {
  if (!zscale_tonemap_available()) GTEST_SKIP() << "this ffmpeg has no zscale";
  const fs::path clip = root() / "pq.mp4";
  // The tags make ffmpeg treat the test picture as PQ, so the chain has a real conversion to do.
  ASSERT_TRUE(make_clip(clip, "-color_trc smpte2084 -color_primaries bt2020 -colorspace bt2020nc"));
  const fs::path out = root() / "out";
  fs::create_directories(out);
  CountingRunner runner;
  // The HDR chain is chosen by the transfer passed as the last argument; the calls without it get
  // the plain chain.
  const auto got =
      extract_frames_ffmpeg(clip, out, {0.5, 1.5, 2.5}, "scale=64:-2", "t", "smpte2084");
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(runner.decodes.load(), 1);
  EXPECT_EQ(runner.seeks.load(), 0);
}

TEST_F(RealFrames, APercentInTheClipNameChangesNoFileName) {
  const fs::path clip = root() / "a%03d.mp4";
  ASSERT_TRUE(make_clip(clip));
  // Three times go through the single decode, whose output name is a number pattern, and two go
  // through one seek each, under a plain name. The clip's own "%03d" has to survive both ways.
  for (const auto& times : {std::vector<double>{1.0, 2.0, 3.0}, std::vector<double>{1.0, 2.0}}) {
    const fs::path out = root() / ("out" + std::to_string(times.size()));
    fs::create_directories(out);
    const auto got = extract_frames_ffmpeg(clip, out, times, "scale=64:-2", "t");
    ASSERT_EQ(got.size(), times.size());
    const auto names = names_in(out);
    // Counts the folder itself, so a file left over beside the returned ones fails too.
    ASSERT_EQ(names.size(), times.size());
    for (const auto& name : names) EXPECT_TRUE(name.starts_with("a%03d-")) << name;
    for (const auto& [file, t] : got) EXPECT_TRUE(fs::exists(file)) << file;
  }
}

}  // namespace
}  // namespace corvak::kare
