// The pieces of a preview-copy render that need no ffmpeg run: names, the
// scale, the source probe's reading, the exact ffmpeg arguments and the
// error-output tail.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "kare/tone_mapping.h"
#include "uretim/copy_render.h"
#include "uretim/render_bookkeeping.h"

namespace corvak::uretim {
namespace {
namespace fs = std::filesystem;

// A rotation of 90 or 270 swaps the sides first: 3840x2160 turned by 90 counts as 2160x3840 and
// halves to 1080:1920, while 180 swaps nothing. Sides come out even: for 1921x1081 the long side
// works out at about 1919.2 and becomes 1920, and 2x1 is raised to 2:2. A missing probe or a zero
// side gives the fallback, which leaves the arithmetic to ffmpeg.
TEST(CopyScale, ShortSideHeldTo1080AndNeverEnlarged) {
  struct Case {
    std::optional<CopySourceProbe> probe;
    std::string scale;
  };
  const std::vector<Case> cases = {
      {CopySourceProbe{90, 3840, 2160, CopyDepth::EightBit}, "scale=1080:1920"},
      {CopySourceProbe{270, 3840, 2160, CopyDepth::High}, "scale=1080:1920"},
      {CopySourceProbe{0, 4096, 2160, CopyDepth::EightBit}, "scale=2048:1080"},
      {CopySourceProbe{0, 1921, 1081, CopyDepth::EightBit}, "scale=1920:1080"},
      {CopySourceProbe{0, 1280, 720, CopyDepth::EightBit}, "scale=1280:720"},
      {CopySourceProbe{180, 1080, 1920, CopyDepth::EightBit}, "scale=1080:1920"},
      {CopySourceProbe{0, 2, 1, CopyDepth::EightBit}, "scale=2:2"},
      {CopySourceProbe{0, 0, 1080, CopyDepth::EightBit},
       "scale=-2:1080:force_original_aspect_ratio=decrease"},
      {std::nullopt, "scale=-2:1080:force_original_aspect_ratio=decrease"},
  };
  for (const auto& c : cases) EXPECT_EQ(copy_scale(c.probe), c.scale) << c.scale;
}

TEST(CopyNames, TemporaryIntermediateAndHeadNamesOfOneCopy) {
  const fs::path target = "/d/proxies/abc-v3.mp4";
  const auto tmp = temporary_path(target);
  ASSERT_TRUE(tmp);
  EXPECT_EQ(*tmp, "/d/proxies/abc-v3.mp4.yarim");
  EXPECT_EQ(intermediate_hdr_path(*tmp), "/d/proxies/abc-v3.mp4.avc.mp4");
  EXPECT_EQ(head_copy_path(target), "/d/proxies/abc-v3.bas.mp4");
  EXPECT_EQ(final_path_of(*tmp), target);
  EXPECT_EQ(final_path_of("/d/proxies/abc-v3.bas.mp4.yarim"), "/d/proxies/abc-v3.bas.mp4");
  EXPECT_EQ(final_path_of(target), target);
  EXPECT_EQ(final_path_of("/d/.yarim"), "/d/.yarim") << "nothing is left of such a name";
  EXPECT_FALSE(temporary_path("/"));
  EXPECT_EQ(copies_folder("/data/corvak.db"), "/data/proxies");
  // Only the length is checked: a stem of 16 characters, then the 7 of "-v3.mp4".
  EXPECT_EQ(copy_path_for("/data/proxies", "/x/clip.ts").filename().string().size(), 16u + 7u);
}

// Side data and the rotate tag count in opposite directions: -90 reads as 90 from side data but as
// 270 from a tag. A tag may be text or a number, 180.4 rounds to 180, and side-data entries
// without a rotation are passed over. A missing pixel format counts as eight bit. A missing width,
// or one given as text, gives NoSize with all numbers at zero, not a half-filled probe.
TEST(CopySourceProbeReading, RotationSizeAndDepthFromFfprobe) {
  struct Case {
    std::string json;
    CopySourceProbe probe;
  };
  const std::vector<Case> cases = {
      {R"({"streams":[{"width":3840,"height":2160,"pix_fmt":"yuv420p10le","side_data_list":[{"rotation":-90}]}]})",
       {90, 3840, 2160, CopyDepth::High}},
      {R"({"streams":[{"width":1920,"height":1080,"pix_fmt":"yuv420p","tags":{"rotate":"270"}}]})",
       {270, 1920, 1080, CopyDepth::EightBit}},
      {R"({"streams":[{"width":1920,"height":1080,"pix_fmt":"p010le","tags":{"rotate":-90}}]})",
       {270, 1920, 1080, CopyDepth::High}},
      {R"({"streams":[{"width":1920,"height":1080,"side_data_list":[{"x":1},{"rotation":180.4}]}]})",
       {180, 1920, 1080, CopyDepth::EightBit}},
      {R"({"streams":[{"height":1080,"pix_fmt":"yuv420p"}]})", {0, 0, 0, CopyDepth::NoSize}},
      {R"({"streams":[{"width":"1920","height":1080}]})", {0, 0, 0, CopyDepth::NoSize}},
      {R"({"streams":[]})", {0, 0, 0, CopyDepth::NoSize}},
      {"not json", {0, 0, 0, CopyDepth::NoSize}},
  };
  for (const auto& c : cases) EXPECT_EQ(copy_source_from_json(c.json), c.probe) << c.json;
}

// One listing of every stream answers both questions a render asks first:
// the stream -select_streams would pick, and how many audio streams there are.
TEST(CopySourceProbe, OneListingOfAllStreamsGivesTheVideoProbeAndTheAudioCount) {
  const std::string cover_then_video =
      R"({"streams":[)"
      R"({"index":0,"codec_type":"video","width":600,"height":600,"pix_fmt":"yuvj420p","disposition":{"attached_pic":1}},)"
      R"({"index":1,"codec_type":"video","width":3840,"height":2160,"pix_fmt":"yuv420p10le",)"
      R"("disposition":{"attached_pic":0},"side_data_list":[{"rotation":-90}]},)"
      R"({"index":2,"codec_type":"audio","disposition":{"attached_pic":0}},)"
      R"({"index":3,"codec_type":"audio","disposition":{"attached_pic":0}}]})";
  struct Case {
    std::string name, json;
    // Without a value the video stream is picked automatically. A value is obeyed even when it
    // names the cover, and one that is not listed gives NoSize instead of falling back to another
    // stream.
    std::optional<std::uint32_t> video_akisi;
    CopySourceFacts facts;
  };
  // Audio is counted by index, so index 1 listed twice gives 1. A readable listing without audio
  // gives 0, whereas text that cannot be parsed gives 1.
  const std::vector<Case> cases = {
      {"the cover picture is passed over",
       cover_then_video,
       std::nullopt,
       {{90, 3840, 2160, CopyDepth::High}, 2}},
      {"a chosen stream is taken as it is",
       cover_then_video,
       0,
       {{0, 600, 600, CopyDepth::EightBit}, 2}},
      {"a chosen stream that is not there", cover_then_video, 7, {{0, 0, 0, CopyDepth::NoSize}, 2}},
      {"a stream listed twice counts once",
       R"({"streams":[{"index":0,"codec_type":"video","width":720,"height":576,"pix_fmt":"yuv420p"},)"
       R"({"index":1,"codec_type":"audio"},{"index":1,"codec_type":"audio"}]})",
       std::nullopt,
       {{0, 720, 576, CopyDepth::EightBit}, 1}},
      {"no sound, a rotate tag",
       R"({"streams":[{"index":0,"codec_type":"video","width":1920,"height":1080,)"
       R"("pix_fmt":"yuv420p","tags":{"rotate":"270"}}]})",
       std::nullopt,
       {{270, 1920, 1080, CopyDepth::EightBit}, 0}},
      {"sound only",
       R"({"streams":[{"index":0,"codec_type":"audio"}]})",
       std::nullopt,
       {{0, 0, 0, CopyDepth::NoSize}, 1}},
      {"not json", "not json", std::nullopt, {{0, 0, 0, CopyDepth::NoSize}, 1}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(copy_source_facts_from_json(c.json, c.video_akisi), c.facts) << c.name;
}

TEST(CopyArguments, OneRenderIsExactlyThis) {
  CopyRequest request;
  request.source = "/cards/A001.ts";
  request.output = "/d/proxies/abc-v3.mp4.yarim";
  // Video index first, then audio, as 0:3 and 0:1? below show. The question mark lets ffmpeg carry
  // on when that audio stream does not exist.
  request.streams = {3, 1};
  request.audio_streams = 1;
  request.probe = CopySourceProbe{0, 1920, 1080, CopyDepth::EightBit};
  // Starts at true so that the check at the end proves the call itself writes false for a software
  // encode.
  bool hardware = true;
  // Order counts, since ffmpeg applies the options after -i to the output that follows them. "-f
  // mp4" has to be spelled out because the output name ends in .yarim, from which ffmpeg cannot
  // tell the container.
  const std::vector<std::string> expected = {"-v",
                                             "error",
                                             "-y",
                                             "-i",
                                             "/cards/A001.ts",
                                             "-map",
                                             "0:3",
                                             "-map",
                                             "0:1?",
                                             "-vf",
                                             "scale=1920:1080",
                                             "-metadata:s:v:0",
                                             "rotate=0",
                                             "-c:v",
                                             "libx264",
                                             "-preset",
                                             "veryfast",
                                             "-b:v",
                                             "4500k",
                                             "-profile:v",
                                             "main",
                                             "-pix_fmt",
                                             "yuv420p",
                                             "-g",
                                             "30",
                                             "-bf",
                                             "0",
                                             "-fpsmax",
                                             "30",
                                             "-c:a",
                                             "aac",
                                             "-b:a",
                                             "128k",
                                             "-movflags",
                                             "+faststart",
                                             "-f",
                                             "mp4",
                                             "/d/proxies/abc-v3.mp4.yarim"};
  EXPECT_EQ(ffmpeg_copy_args(request, hardware), expected);
  EXPECT_FALSE(hardware);
}

TEST(CopyArguments, HeadSoundAndToneMappingVariants) {
  CopyRequest request;
  request.source = "/c/a.mov";
  request.output = "/p/a-v3.bas.mp4.yarim";
  request.head = true;
  request.audio_streams = 2;
  request.transfer = "smpte2084";
  bool hardware = false;
  const auto args = ffmpeg_copy_args(request, hardware);
  // Gives the argument after the first occurrence of a flag, or an empty string when the flag is
  // absent or comes last.
  const auto at = [&](std::string_view flag) {
    const auto it = std::ranges::find(args, flag);
    return it == args.end() || it + 1 == args.end() ? std::string() : *(it + 1);
  };
  // Two streams are mixed into one track: no "?" after a mix graph.
  EXPECT_EQ(at("-filter_complex"),
            "[0:a:0][0:a:1]amix=inputs=2:duration=longest:normalize=0,anull[s0]");
  EXPECT_EQ(at("-map"), "0:V:0");
  // Whole arguments are counted, so the label inside the filter graph does not add to it; the
  // single hit is the mapped sound.
  EXPECT_EQ(std::ranges::count(args, "[s0]"), 1);
  EXPECT_EQ(at("-t"), "10");
  EXPECT_EQ(args.back(), "/p/a-v3.bas.mp4.yarim");
  const std::string scale = "scale=-2:1080:force_original_aspect_ratio=decrease";
  // With no probe the fallback scale applies. Tone mapping goes in front of it only where zscale
  // is available, so the expected text depends on the machine's ffmpeg.
  EXPECT_EQ(at("-vf"),
            kare::zscale_tonemap_available() ? std::string(kare::kHdrChain) + "," + scale : scale);
}

TEST(CopyArguments, NoHardwareChainWithoutTheHardwarePath) {
  EXPECT_FALSE(copy_filter_args({90, 3840, 2160, CopyDepth::EightBit}, std::nullopt, 1080));
}

TEST(StderrTail, KeepsTheLast12LinesAndStopsAtBrokenText) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string text;
  for (int i = 1; i <= 20; ++i) text += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
  text += "last without end";
  // Nothing reads yet, so the text has to fit in the pipe's buffer or this write would block.
  // Closing the write end afterwards gives the reader its end of file.
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  std::string expected;
  for (int i = 10; i <= 20; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(read_stderr_tail(fds[0]), expected + "last without end");
  ::close(fds[0]);

  ASSERT_EQ(::pipe(fds), 0);
  // The bytes ff and fe are not valid UTF-8. Reading ends at that line, so the good line behind it
  // is lost as well.
  const std::string broken = "kept\nbad \xff\xfe here\nnever read\n";
  ASSERT_EQ(::write(fds[1], broken.data(), broken.size()), static_cast<ssize_t>(broken.size()));
  ::close(fds[1]);
  EXPECT_EQ(read_stderr_tail(fds[0]), "kept");
  ::close(fds[0]);
}

}  // namespace
}  // namespace corvak::uretim
