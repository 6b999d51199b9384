/*
 * Runs the real ffprobe on clips made by ffmpeg and checks the path from probe to media record.
 * Broken files, a missing tool and scripts standing in for ffprobe show how failures are sorted.
 * The last tests cut or patch the bytes of sound MP4 files and follow the damage into the record
 * and the log, then compare container and stream durations on hand-written answers.
 */
#include "scan/media_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "scan/container_damage.h"
#include "scan/media_record.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace corvak {
namespace {

using testing::TempDir;
using testing::write_file;

// Makes a short clip with ffmpeg's lavfi sources; extra arguments go before the output.
std::filesystem::path make_clip(const TempDir& dir, const std::string& name,
                                const std::string& extra) {
  auto out = dir / name;
  std::string command =
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=1 "
      "-f lavfi -i sine=frequency=440:duration=1 -ac 2 -shortest " +
      extra + " '" + out.string() + "'";
  // A failed run is only reported here, and the path is returned all the same, so a probe failure
  // in the caller may start with this command.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return out;
}

TEST(MediaProbeRun, ReadsALavfiClip) {
  TempDir dir;
  auto clip =
      make_clip(dir, "DJI_0042.MP4",
                "-c:v libx264 -pix_fmt yuv420p -metadata creation_time=2024-03-15T11:25:30Z "
                "-metadata location=+40.6892-074.0445+010.000/ -timecode 01:00:00:00");
  auto probe = scan::probe_media(clip);
  ASSERT_EQ(probe.failure, scan::ProbeFailure::None);
  EXPECT_EQ(probe.width, 320);
  EXPECT_EQ(probe.height, 240);
  EXPECT_EQ(probe.codec, "h264");
  EXPECT_EQ(probe.pix_fmt, "yuv420p");
  EXPECT_DOUBLE_EQ(probe.fps.value(), 25);
  EXPECT_EQ(probe.kare_hizi_degisken, scan::FrameRateKind::Constant);
  EXPECT_EQ(probe.audio_channels, 2);
  EXPECT_EQ(probe.video_akisi, 0u);
  EXPECT_EQ(probe.ses_akisi, 1u);
  EXPECT_EQ(probe.rotation, 0);
  // 2024-03-15T11:25:30Z in seconds since 1970: 1710460800 for midnight plus 41130 for the time of
  // day.
  EXPECT_EQ(probe.captured_at, 1710501930);
  EXPECT_NEAR(probe.lat.value(), 40.6892, 1e-9);
  EXPECT_NEAR(probe.lon.value(), -74.0445, 1e-9);
  EXPECT_EQ(probe.timecode, "01:00:00:00");
  // The command writes no camera tag, so this name can only come from the start of the file name.
  EXPECT_EQ(probe.camera_raw, "DJI");
  // The tolerance leaves room for encoded audio, which comes in whole frames and need not end
  // exactly on the second.
  EXPECT_NEAR(static_cast<double>(probe.duration_ms.value()), 1000, 100);

  auto record = scan::build_media_record(
      clip, static_cast<std::int64_t>(std::filesystem::file_size(clip)), 1, probe, {});
  EXPECT_EQ(record.yetenek_katalog, 1);
  EXPECT_TRUE(record.signature.starts_with("brand:isom/512/")) << record.signature;
}

// The stream is copied, so the stored picture stays 192 x 108. The expected 108 x 192 therefore
// comes from the probe swapping the sides for a quarter turn, and the reported -90 becomes 270 to
// stay in the range of positive angles.
TEST(MediaProbeRun, RotatedPortraitClip) {
  TempDir dir;
  auto landscape = make_clip(dir, "wide.mp4", "-c:v libx264 -s 192x108");
  auto rotated = dir / "rotated.mov";
  // The muxer turns the rotate tag into a display matrix, which ffprobe reports as -90 side data.
  std::string command = "ffmpeg -hide_banner -loglevel error -y -i '" + landscape.string() +
                        "' -c copy -metadata:s:v:0 rotate=270 '" + rotated.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto probe = scan::probe_media(rotated);
  ASSERT_EQ(probe.failure, scan::ProbeFailure::None);
  EXPECT_EQ(probe.rotation, 270);
  EXPECT_EQ(probe.width, 108);
  EXPECT_EQ(probe.height, 192);
}

// Separates a file that is bad in itself from a file that is not there and from a tool that cannot
// be started, since each leads to a different failure value.
TEST(MediaProbeRun, FailureClasses) {
  TempDir dir;
  write_file(dir / "empty.mp4", "");
  EXPECT_EQ(scan::probe_media(dir / "empty.mp4").failure, scan::ProbeFailure::BadMedia);
  EXPECT_EQ(
      scan::build_media_record(dir / "empty.mp4", 0, 0, scan::probe_media(dir / "empty.mp4"), {})
          .yetenek_katalog_neden,
      "bos_dosya");
  write_file(dir / "random.mp4", std::string(4096, '\x5a'));
  EXPECT_EQ(scan::probe_media(dir / "random.mp4").failure, scan::ProbeFailure::BadMedia);
  EXPECT_EQ(scan::probe_media(dir / "missing.mp4").failure, scan::ProbeFailure::NotNow);
  // The same empty file counted as BadMedia above. With no tool to run, nothing is known about the
  // file, so it must not be blamed.
  EXPECT_EQ(scan::probe_media_using(dir / "empty.mp4", (dir / "no-ffprobe").string()).failure,
            scan::ProbeFailure::ToolMissing);

  // Writes a shell script that takes the place of ffprobe. It ignores its arguments and prints a
  // fixed answer; without the execute permission it could not be started.
  auto fake = [&](const std::string& name, const std::string& body) {
    write_file(dir / name, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
    return (dir / name).string();
  };
  // The clip itself is sound, so the failures below can only come from what the scripts print.
  auto clip = make_clip(dir, "clip.mp4", "");
  EXPECT_EQ(scan::probe_media_using(clip, fake("huge", "head -c 17000000 /dev/zero")).failure,
            scan::ProbeFailure::BadMedia);
  EXPECT_EQ(scan::probe_media_using(clip, fake("notjson", "echo '{not json'")).failure,
            scan::ProbeFailure::BadMedia);
  // A duration is enough for a successful probe, even with no streams listed: "2.5" seconds
  // becomes 2500 ms.
  auto ok =
      scan::probe_media_using(clip, fake("tiny", "echo '{\"format\":{\"duration\":\"2.5\"}}'"));
  EXPECT_EQ(ok.failure, scan::ProbeFailure::None);
  EXPECT_EQ(ok.duration_ms, 2500);
}

// Damaged variants are made from the bytes of sound clips and written under new names, so the
// clips they come from stay whole for the checks at the end.
class DamagedContainers : public testing::HomeTest {
 protected:
  // A 3 s clip with sound; `front` puts moov before the samples.
  std::filesystem::path three_seconds(const std::string& name, bool front) const {
    const auto out = root() / name;
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
        "testsrc=size=160x120:rate=25:duration=3 "
        "-f lavfi -i sine=frequency=440:duration=3 -c:v libx264 -preset ultrafast -c:a aac " +
        std::string(front ? "-movflags +faststart " : "") + "'" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return out;
  }
  static std::string bytes_of(const std::filesystem::path& file) {
    return testing::read_file(file);
  }
  std::filesystem::path made(const std::string& name, const std::string& bytes) const {
    const auto out = root() / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a probe opens it.
    std::ofstream(out, std::ios::binary) << bytes;
    return out;
  }
  // The same clip with the movie header's timescale set to 0.
  std::filesystem::path timescale_zero(const std::filesystem::path& clip,
                                       const std::string& name) const {
    std::string bytes = bytes_of(clip);
    const auto at = bytes.find("mvhd");
    EXPECT_NE(at, std::string::npos);
    // version and flags, then two times of 4 bytes (version 0) or 8 (version 1).
    const std::size_t timescale = at + 4 + 4 + (bytes[at + 4] == 0 ? 8 : 16);
    // Four bytes replace four bytes, so box sizes and sample offsets still hold and the timescale
    // is the only damage.
    bytes.replace(timescale, 4, std::string(4, '\0'));
    return made(name, bytes);
  }
};

TEST_F(DamagedContainers, AreCataloguedAsDamagedWithTheReasonInTheLog) {
  const auto front = three_seconds("front.mp4", true);
  const auto back = three_seconds("back.mp4", false);
  struct Case {
    std::filesystem::path file;
    const char* reason;  // a piece of the log line
  };
  // Cutting the back clip in half loses its moov as well, yet the reason expected is the mdat that
  // runs past the end. A missing moov is expected as the reason only where the other boxes are
  // whole: rfind takes the last "moov", and the 4 bytes before it are the box size, which has to
  // go too.
  const std::vector<Case> cases = {
      {timescale_zero(front, "front-ts0.mp4"), "kapsayıcı süresi"},
      {timescale_zero(back, "back-ts0.mp4"), "kapsayıcı süresi"},
      {made("front-half.mp4", bytes_of(front).substr(0, bytes_of(front).size() / 2)),
       "'mdat' kutusu dosyanın sonunu"},
      {made("back-half.mp4", bytes_of(back).substr(0, bytes_of(back).size() / 2)),
       "'mdat' kutusu dosyanın sonunu"},
      // An mdat that runs "to the end" cannot overrun it: the chunk table points past the cut.
      {made("front-open-half.mp4",
            [&] {
              std::string bytes = bytes_of(front);
              // The 4 bytes before a box name hold its size, and a size of 0 means that the box
              // reaches to the end of the file. The front layout is needed here, because its moov
              // with the chunk table lies before the cut.
              bytes.replace(bytes.find("mdat") - 4, 4, std::string(4, '\0'));
              return bytes.substr(0, bytes.size() / 2);
            }()),
       "örnek verisi dosyanın sonundan sonra başlıyor"},
      // Every box whole, but the moov that belongs at the end never written.
      {made("back-no-moov.mp4", bytes_of(back).substr(0, bytes_of(back).rfind("moov") - 4)),
       "moov kutusu yok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    const auto probe = scan::probe_media(c.file);
    EXPECT_EQ(probe.failure, scan::ProbeFailure::BadMedia);
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(c.file));
    const auto record = scan::build_media_record(c.file, size, 1, probe, {});
    EXPECT_EQ(record.yetenek_katalog, 0);
    EXPECT_EQ(record.yetenek_katalog_neden, "dosya_bozuk");
    // The reason has to follow the opening bracket directly, so each text in the table is the
    // start of the reason. The file name is part of the search, which keeps the line of one case
    // from satisfying another.
    EXPECT_NE(log_text().find("dosya bozuk: " + c.file.filename().string() + " (" +
                              std::string(c.reason)),
              std::string::npos)
        << log_text();
  }
  // The sound clips stay sound, each 3 s long by its container.
  for (const auto& clip : {front, back}) {
    const auto probe = scan::probe_media(clip);
    // The duration is read with value() next, which would throw if it were absent, so a failed
    // probe ends the test here.
    ASSERT_EQ(probe.failure, scan::ProbeFailure::None) << clip;
    EXPECT_NEAR(static_cast<double>(probe.duration_ms.value()), 3000, 100);
  }
  // A trailing byte or two after the last box is no damage.
  const auto padded = made("padded.mp4", bytes_of(back) + std::string(3, '\0'));
  // A box header takes 8 bytes, so 3 trailing bytes cannot be the start of a box that was cut off.
  EXPECT_EQ(scan::iso_structure_damage(padded), std::nullopt);
}

TEST_F(DamagedContainers, DurationsAgreeWithinASecond) {
  // Over ffprobe's answer: the container's duration against the longest
  // audio or video stream's; other streams and absent durations do not count.
  const auto clip = made("clip.ts", "not an iso file");
  // Builds the part of an ffprobe answer that the check reads, with durations as strings. A null
  // duration leaves the key out altogether, as for a stream that has none. The clip is no ISO
  // file, so only the durations can raise a complaint.
  auto answer = [](const char* format, std::vector<std::pair<const char*, const char*>> streams) {
    nlohmann::json out = {{"format", {{"duration", format}}}, {"streams", nlohmann::json::array()}};
    for (const auto& [type, duration] : streams) {
      nlohmann::json s = {{"codec_type", type}};
      if (duration) s["duration"] = duration;
      out["streams"].push_back(s);
    }
    return out;
  };
  // Only the longest stream counts: the video matches the container at 3.000, so the shorter audio
  // at 2.100 does no harm.
  EXPECT_EQ(scan::container_damage(clip, answer("3.000", {{"video", "3.000"}, {"audio", "2.100"}})),
            std::nullopt);
  // A difference of exactly one second still passes.
  EXPECT_EQ(scan::container_damage(clip, answer("4.000", {{"video", "3.000"}})), std::nullopt);
  // The video has no duration and the 60 s data stream does not count, so there is nothing to
  // compare with the container.
  EXPECT_EQ(scan::container_damage(clip, answer("3.000", {{"video", nullptr}, {"data", "60.0"}})),
            std::nullopt);
  // The container claims 2^32 - 1 seconds. The message names the longer of the two streams, 3.021,
  // not the first one.
  EXPECT_EQ(scan::container_damage(
                clip, answer("4294967295.000", {{"video", "3.000"}, {"audio", "3.021"}})),
            "kapsayıcı süresi 4294967295.000 sn, akışların süresi 3.021 sn");
  // The check works in both directions: here the container is 1.5 s shorter than its audio.
  EXPECT_EQ(scan::container_damage(clip, answer("1.500", {{"audio", "3.000"}})),
            "kapsayıcı süresi 1.500 sn, akışların süresi 3.000 sn");
}

}  // namespace
}  // namespace corvak
