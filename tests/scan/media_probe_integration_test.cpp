#include "scan/media_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "scan/media_record.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

using testing::TempDir;
using testing::write_file;

// Makes a short clip with ffmpeg's lavfi sources; extra arguments go before the output.
std::filesystem::path make_clip(const TempDir& dir, const std::string& name, const std::string& extra) {
  auto out = dir / name;
  std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=1 "
                        "-f lavfi -i sine=frequency=440:duration=1 -ac 2 -shortest " +
                        extra + " '" + out.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return out;
}

TEST(MediaProbeRun, ReadsALavfiClip) {
  TempDir dir;
  auto clip = make_clip(dir, "DJI_0042.MP4",
                        "-c:v libx264 -pix_fmt yuv420p -metadata creation_time=2024-03-15T11:25:30Z "
                        "-metadata location=+40.6892-074.0445+010.000/ -timecode 01:00:00:00");
  auto probe = probe_media(clip);
  ASSERT_EQ(probe.failure, ProbeFailure::None);
  EXPECT_EQ(probe.width, 320);
  EXPECT_EQ(probe.height, 240);
  EXPECT_EQ(probe.codec, "h264");
  EXPECT_EQ(probe.pix_fmt, "yuv420p");
  EXPECT_DOUBLE_EQ(probe.fps.value(), 25);
  EXPECT_EQ(probe.kare_hizi_degisken, FrameRateKind::Constant);
  EXPECT_EQ(probe.audio_channels, 2);
  EXPECT_EQ(probe.video_akisi, 0u);
  EXPECT_EQ(probe.ses_akisi, 1u);
  EXPECT_EQ(probe.rotation, 0);
  EXPECT_EQ(probe.captured_at, 1710501930);
  EXPECT_NEAR(probe.lat.value(), 40.6892, 1e-9);
  EXPECT_NEAR(probe.lon.value(), -74.0445, 1e-9);
  EXPECT_EQ(probe.timecode, "01:00:00:00");
  EXPECT_EQ(probe.camera_raw, "DJI");
  EXPECT_NEAR(static_cast<double>(probe.duration_ms.value()), 1000, 100);

  auto record = build_media_record(clip, static_cast<std::int64_t>(std::filesystem::file_size(clip)), 1, probe, {});
  EXPECT_EQ(record.yetenek_katalog, 1);
  EXPECT_TRUE(record.signature.starts_with("brand:isom/512/")) << record.signature;
}

TEST(MediaProbeRun, RotatedPortraitClip) {
  TempDir dir;
  auto landscape = make_clip(dir, "wide.mp4", "-c:v libx264 -s 192x108");
  auto rotated = dir / "rotated.mov";
  // The muxer turns the rotate tag into a display matrix, which ffprobe reports as -90 side data.
  std::string command = "ffmpeg -hide_banner -loglevel error -y -i '" + landscape.string() +
                        "' -c copy -metadata:s:v:0 rotate=270 '" + rotated.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto probe = probe_media(rotated);
  ASSERT_EQ(probe.failure, ProbeFailure::None);
  EXPECT_EQ(probe.rotation, 270);
  EXPECT_EQ(probe.width, 108);
  EXPECT_EQ(probe.height, 192);
}

TEST(MediaProbeRun, FailureClasses) {
  TempDir dir;
  write_file(dir / "empty.mp4", "");
  EXPECT_EQ(probe_media(dir / "empty.mp4").failure, ProbeFailure::BadMedia);
  EXPECT_EQ(build_media_record(dir / "empty.mp4", 0, 0, probe_media(dir / "empty.mp4"), {}).yetenek_katalog_neden,
            "bos_dosya");
  write_file(dir / "random.mp4", std::string(4096, '\x5a'));
  EXPECT_EQ(probe_media(dir / "random.mp4").failure, ProbeFailure::BadMedia);
  EXPECT_EQ(probe_media(dir / "missing.mp4").failure, ProbeFailure::NotNow);
  EXPECT_EQ(probe_media_using(dir / "empty.mp4", (dir / "no-ffprobe").string()).failure, ProbeFailure::ToolMissing);

  auto fake = [&](const std::string& name, const std::string& body) {
    write_file(dir / name, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
    return (dir / name).string();
  };
  auto clip = make_clip(dir, "clip.mp4", "");
  EXPECT_EQ(probe_media_using(clip, fake("huge", "head -c 17000000 /dev/zero")).failure, ProbeFailure::BadMedia);
  EXPECT_EQ(probe_media_using(clip, fake("notjson", "echo '{not json'")).failure, ProbeFailure::BadMedia);
  auto ok = probe_media_using(clip, fake("tiny", "echo '{\"format\":{\"duration\":\"2.5\"}}'"));
  EXPECT_EQ(ok.failure, ProbeFailure::None);
  EXPECT_EQ(ok.duration_ms, 2500);
}

}  // namespace
}  // namespace corvak
