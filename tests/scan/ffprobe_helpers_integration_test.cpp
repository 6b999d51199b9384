/*
 * Runs the ffprobe helpers on small clips made on the spot with ffmpeg, then with a tool path that
 * does not exist. The first test ties the helpers together: the combined probe must agree with the
 * separate ones, and the variant that also reads the length must choose the same stream. The
 * second pins the fallback values that callers get when ffprobe cannot run.
 */
#include "scan/ffprobe_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace corvak {
namespace {

using testing::TempDir;

// Only the output path is quoted; the other text reaches the shell as written, so its words become
// separate ffmpeg arguments. The format follows from the extension of name unless the text sets
// one with -f.
std::filesystem::path make(const TempDir& dir, const std::string& name,
                           const std::string& inputs_and_maps) {
  auto out = dir / name;
  std::string command =
      "ffmpeg -hide_banner -loglevel error -y " + inputs_and_maps + " '" + out.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return out;
}

TEST(FfprobeHelpers, CountsChoosesAndReadsTimecode) {
  TempDir dir;
  auto silent =
      make(dir, "silent.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mpeg4");
  auto three = make(dir, "three.mkv",
                    "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i sine=duration=1 "
                    "-map 0:v -map 1:a -map 1:a -map 1:a -c:v mpeg4 -c:a pcm_s16le");
  auto one = make(dir, "one.mov",
                  "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i sine=duration=1 "
                  "-c:v mpeg4 -c:a pcm_s16le");
  auto stream_tc =
      make(dir, "tc.mov",
           "-f lavfi -i testsrc=size=64x48:rate=25:duration=1 -c:v mpeg4 -timecode 01:02:03:04");

  EXPECT_EQ(scan::probe_audio_stream_indexes(silent), 0u);
  // Three audio streams are mixed later, so the combined probe below gives the count 3 and no
  // single chosen stream.
  EXPECT_EQ(scan::probe_audio_stream_indexes(three), 3u);
  // A transport stream names its streams again under its program.
  auto ts = make(dir, "one.ts",
                 "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i sine=duration=1 "
                 "-c:v mpeg2video -c:a mp2 -f mpegts");
  EXPECT_EQ(scan::probe_audio_stream_indexes(ts), 1u);
  // Indexes count the file's streams of both kinds: video is 0 and the first audio is 1.
  EXPECT_EQ(scan::probe_stream_list(three),
            std::make_pair(std::optional<std::uint32_t>(0), std::optional<std::uint32_t>(1)));
  // One run answers what the two probes above answer.
  EXPECT_EQ(scan::probe_audio_streams(silent), (scan::AudioStreamChoice{0, std::nullopt}));
  EXPECT_EQ(scan::probe_audio_streams(three), (scan::AudioStreamChoice{3, std::nullopt}));
  EXPECT_EQ(scan::probe_audio_streams(one),
            (scan::AudioStreamChoice{1, scan::probe_stream_list(one).second}));
  // Fixes the value itself, since the check above merely compares two probes and would pass if
  // both were wrong alike.
  EXPECT_EQ(scan::probe_audio_streams(one).chosen, std::optional<std::uint32_t>(1));
  // The same run can also tell the length, and then chooses alike.
  for (const auto& clip : {silent, three, one}) {
    const auto probed = scan::probe_audio_streams_and_length(clip);
    EXPECT_EQ(probed.streams, scan::probe_audio_streams(clip)) << clip;
    ASSERT_TRUE(probed.seconds) << clip;
    // The tolerance allows for audio that does not end exactly with the last video frame.
    EXPECT_NEAR(*probed.seconds, 1.0, 0.1) << clip;
  }
  EXPECT_EQ(scan::read_timecode_tag(stream_tc), "01:02:03:04");
  EXPECT_EQ(scan::read_timecode_tag(silent), std::nullopt);
}

TEST(FfprobeHelpers, MissingToolGivesTheFallbacks) {
  TempDir dir;
  const std::string missing = (dir / "no-ffprobe").string();
  // A missing tool gives 1, whereas a clip known to be silent gives 0. The fallback therefore
  // still tries for one audio stream.
  EXPECT_EQ(scan::probe_audio_stream_indexes_using(dir / "x.mp4", missing), 1u);
  EXPECT_EQ(scan::probe_stream_list_using(dir / "x.mp4", missing),
            std::make_pair(std::optional<std::uint32_t>(), std::optional<std::uint32_t>()));
  EXPECT_EQ(scan::read_timecode_tag_using(dir / "x.mp4", missing), std::nullopt);
  EXPECT_EQ(scan::probe_audio_streams_using(dir / "x.mp4", missing),
            (scan::AudioStreamChoice{1, std::nullopt}));
  EXPECT_EQ(scan::probe_audio_streams_and_length_using(dir / "x.mp4", missing).seconds,
            std::nullopt);
  // Without a count or a choice the output maps the first audio stream.
  EXPECT_EQ(scan::audio_input_args(1, std::nullopt, {}, 1).outputs[0],
            (std::vector<std::string>{"-map", "0:a:0"}));
}

}  // namespace
}  // namespace corvak
