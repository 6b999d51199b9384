// Audio levels measured by the real ffmpeg on clips made from its test
// sources: the mean agrees with a bare volumedetect run, a clip without
// sound is stored as silent, and two sound streams are mixed first.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "kare/ffmpeg_runner.h"
#include "scan/ses_duzeyi.h"
#include "support/fake_ffmpeg.h"
#include "support/temp_home.h"

namespace corvak::scan {
namespace {

namespace fs = std::filesystem;

// True only when the shell reports status 0, so a missing ffmpeg and a failed encode both stop the
// test at its ASSERT. The string goes through the shell, which is why callers put paths in single
// quotes.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Collects standard output only and drops the exit status. ffmpeg logs to standard error, so the
// caller has to add 2>&1; a pipe that can't be opened gives an empty string.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer;
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), p)) > 0;)
      out.append(buffer.data(), n);
    ::pclose(p);
  }
  return out;
}

// The real runner, keeping every run's arguments.
struct RecordingRunner {
  // Declared before the scope below, so the list exists before the lambda can fill it and is
  // destroyed after the scope has ended.
  std::vector<std::vector<std::string>> calls;
  kare::ScopedFfmpegRunner scope{
      [this](std::string_view label, const Command& command, std::uint64_t limit) {
        // Recorded before the run, so a failing run would be counted too. The lambda holds this
        // object's address, so the object must stay where it was built.
        calls.push_back(command.args);
        return run_limited_command(label, command, limit);
      }};
};

class RealAudioLevels : public corvak::testing::HomeTest {};

TEST_F(RealAudioLevels, TheMeanIsWhatVolumedetectSaysOnItsOwn) {
  const fs::path clip = root() / "tone.mp4";
  // Four seconds fit whole into the single minute that is measured, so the bare run over the full
  // file hears the same samples.
  ASSERT_TRUE(run(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x90:rate=10:duration=4 -f lavfi -i "
      "sine=frequency=440:duration=4 -filter:a volume=0.3 -c:v libx264 -c:a aac -shortest '" +
      clip.string() + "'"));
  const auto got = measure_audio_level({5, clip.string()});
  ASSERT_TRUE(got);
  const std::string bare = output_of("ffmpeg -nostdin -hide_banner -i '" + clip.string() +
                                     "' -af volumedetect -vn -f null - 2>&1");
  const auto mean = parse_volumedetect(bare, "mean_volume:");
  const auto peak = parse_volumedetect(bare, "max_volume:");
  ASSERT_TRUE(mean && peak) << bare;
  EXPECT_EQ(got->file_id, 5);
  // Both sides are parsed from text printed by volumedetect, so they should agree exactly and no
  // tolerance is needed.
  EXPECT_DOUBLE_EQ(got->mean_db, *mean);
  EXPECT_DOUBLE_EQ(got->peak_db, *peak);
  // Keeps the test from passing when both runs merely agree on a nearly silent clip.
  EXPECT_GT(got->mean_db, -40.0);
}

TEST_F(RealAudioLevels, AVideoWithoutSoundIsStoredAsSilent) {
  const fs::path clip = root() / "mute.mp4";
  ASSERT_TRUE(
      run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x90:rate=10:duration=2 -c:v "
          "libx264 '" +
          clip.string() + "'"));
  // Silence is a stored result with the same constant for mean and peak, distinct from the empty
  // result of a failed measurement.
  EXPECT_EQ(measure_audio_level({6, clip.string()}), (AudioLevelReport{6, kNoAudioDb, kNoAudioDb}));
}

TEST_F(RealAudioLevels, TwoSoundStreamsAreMixedBeforeTheyAreMeasured) {
  const fs::path clip = root() / "two.mov";
  // The map order makes the tone 0:a:0 and the silence 0:a:1; both must appear in the graph
  // checked below.
  ASSERT_TRUE(run(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x90:rate=10:duration=3 -f lavfi -i "
      "sine=frequency=300:duration=3 -f lavfi -i anullsrc=r=48000:cl=mono:d=3 -map 0:v -map 1:a "
      "-map 2:a -c:v libx264 -c:a pcm_s16le -shortest '" +
      clip.string() + "'"));
  RecordingRunner runner;
  const auto got = measure_audio_level({7, clip.string()});
  ASSERT_TRUE(got);
  // A three second clip gets no extra windows, so there is just the one run to inspect.
  ASSERT_EQ(runner.calls.size(), 1u);
  const auto graph = corvak::testing::arg_after(runner.calls[0], "-filter_complex");
  // With normalize=0 the streams are summed as they are; scaling by the number of inputs would
  // make the tone quieter merely because a silent track lies beside it.
  EXPECT_EQ(graph, "[0:a:0][0:a:1]amix=inputs=2:duration=longest:normalize=0,volumedetect[s0]");
  EXPECT_GT(got->mean_db, -40.0) << "the tone of the first stream is heard";
}

}  // namespace
}  // namespace corvak::scan
