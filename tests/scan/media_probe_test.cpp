/*
 * Turns stream and format JSON, in the shape ffprobe prints, into a probe and checks each step on
 * the way: frame rates, stream choice, rotation, tags and capture time. The helpers are called
 * first on single values, then media_probe_from_json shows their results combined. The last test
 * goes one step further, from a filled-in probe to the media record kept for a file. Expected
 * values can be worked out from the literals, except that file-name times also depend on the TZ
 * variable.
 */
#include "scan/media_probe.h"

#include <gtest/gtest.h>

#include "scan/media_record.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

using nlohmann::json;
using testing::ScopedEnv;

TEST(MediaProbeJson, FrameRates) {
  EXPECT_EQ(scan::parse_frame_rate("30000/1001"), 30000.0 / 1001);
  // A zero denominator and a missing one both give no rate: "30" is refused rather than read as
  // 30/1.
  EXPECT_EQ(scan::parse_frame_rate("0/0"), std::nullopt);
  EXPECT_EQ(scan::parse_frame_rate("30"), std::nullopt);
  struct Row {
    std::optional<double> average, real;
    std::optional<std::int64_t> duration_ms;
    scan::FrameRateKind kind;
  };
  // The first two rows differ by 0.03 frames a second: 1.8 frames over 60 s but 0.3 over 10 s, so
  // the same pair is variable only in the longer clip. A real rate of twice the average counts as
  // constant, while 30 against 25 is 1.2 times and, with no duration, variable. One missing rate
  // gives constant, two give unknown.
  const Row rows[] = {
      {29.97, 30, 60000, scan::FrameRateKind::Variable},
      {29.97, 30, 10000, scan::FrameRateKind::Constant},
      {30000.0 / 1001, 60000.0 / 1001, 60000, scan::FrameRateKind::Constant},
      {24, 30, 600000, scan::FrameRateKind::Constant},  // 1.25 times
      {25, 30, std::nullopt, scan::FrameRateKind::Variable},
      {std::nullopt, 30, 1000, scan::FrameRateKind::Constant},
      {std::nullopt, std::nullopt, 1000, scan::FrameRateKind::Unknown},
      {30, std::nullopt, 1000, scan::FrameRateKind::Constant},
  };
  for (const auto& row : rows)
    EXPECT_EQ(scan::frame_rate_varies(row.average, row.real, row.duration_ms), row.kind);
}

TEST(MediaProbeJson, StreamsAndRotation) {
  const json streams = json::parse(R"([
    {"index":0,"codec_type":"video","codec_name":"mjpeg","width":4000,"height":3000,"disposition":{"attached_pic":1}},
    {"index":1,"codec_type":"video","codec_name":"h264","width":1920,"height":1080,
     "side_data_list":[{"side_data_type":"Display Matrix","rotation":-90}],"avg_frame_rate":"30/1","r_frame_rate":"30/1"},
    {"index":2,"codec_type":"audio","channels":2},
    {"index":3,"codec_type":"audio","channels":1,"disposition":{"default":1}},
    {"index":-1,"codec_type":"audio","channels":"6"}])");
  // Stream 0 is passed over because it is marked attached_pic. Stream 3 wins over stream 2 by its
  // default flag, although it has fewer channels.
  auto [video, audio] = scan::select_streams(streams);
  EXPECT_EQ(video, 1u);
  EXPECT_EQ(audio, 3u);
  // 2 + 1 from streams 2 and 3; the entry with index -1 and channels "6" adds nothing.
  EXPECT_EQ(scan::total_audio_channels(streams), 3);
  // Angles come out as a positive turn: -90 + 360 = 270, 450 - 360 = 90, and -180.4 is first
  // rounded to -180, which gives 180. The rotate tag may be text or a number.
  EXPECT_EQ(scan::stream_rotation(streams[1]), 270);
  EXPECT_EQ(scan::stream_rotation(json::parse(R"({"tags":{"rotate":"450"}})")), 90);
  EXPECT_EQ(scan::stream_rotation(json::parse(R"({"tags":{"rotate":-180.4}})")), 180);

  auto probe = scan::media_probe_from_json(
      "/x/clip.mp4", {{"streams", streams}, {"format", {{"duration", "60.0005"}}}});
  // 60.0005 s is 60000.5 ms, so the half is rounded up; cutting it off would give 60000.
  EXPECT_EQ(probe.duration_ms, 60001);
  // Width and height are those of the turned picture: a quarter turn swaps the stored 1920 x 1080.
  EXPECT_EQ(probe.width, 1080);
  EXPECT_EQ(probe.height, 1920);
  EXPECT_EQ(probe.rotation, 270);
  EXPECT_EQ(probe.codec, "h264");
  EXPECT_EQ(probe.kare_hizi_degisken, scan::FrameRateKind::Constant);
  EXPECT_EQ(probe.timecode, "");

  // Only cover art: it is the primary stream but cannot be chosen.
  auto cover = json::array({streams[0]});
  EXPECT_EQ(scan::select_streams(cover).first, std::nullopt);
  // The pointer leads into the array passed in, so that array has to outlive it.
  EXPECT_EQ(scan::primary_video_stream(cover), &cover[0]);
  // Audio only: no picture fields, unknown rate.
  probe = scan::media_probe_from_json("/x/a.m4a", {{"streams", json::array({streams[2]})}});
  EXPECT_FALSE(probe.width || probe.rotation || probe.codec);
  EXPECT_EQ(probe.audio_channels, 2);
  EXPECT_EQ(probe.kare_hizi_degisken, scan::FrameRateKind::Unknown);
}

TEST(MediaProbeJson, CaptureTimes) {
  ScopedEnv tz("TZ", "Europe/Istanbul");
  // The C library takes up a changed TZ in tzset, so this call has to follow the line above.
  tzset();
  // 14:25:30 at +0300 is 11:25:30 UTC; the pair keeps the offset, 3 x 3600, beside the instant.
  EXPECT_EQ(scan::quicktime_creation_date("2024-03-15T14:25:30+0300"),
            (std::pair<std::int64_t, std::int32_t>{1710501930, 10800}));
  EXPECT_EQ(scan::quicktime_creation_date("2024-03-15T14:25:30.123Z"),
            (std::pair<std::int64_t, std::int32_t>{1710512730, 0}));
  // An offset of 14:00 still passes and 14:30 does not. The hour needs two digits, and a text
  // without an offset is refused rather than read as local time.
  EXPECT_EQ(scan::quicktime_creation_date("2024-03-15T14:25:30+14:30"), std::nullopt);
  EXPECT_EQ(scan::quicktime_creation_date("2024-03-15T14:25:30+14:00")->second, 14 * 3600);
  EXPECT_EQ(scan::quicktime_creation_date("2024-03-15T14:25:30+3:00"), std::nullopt);
  EXPECT_EQ(scan::quicktime_creation_date("2024-03-15T14:25:30"), std::nullopt);

  // The file-name time is local: 14:25:30 in Istanbul (UTC+3).
  EXPECT_EQ(scan::file_name_time("VID_20240315_142530.mp4"), 1710501930);
  EXPECT_EQ(scan::file_name_time("VID_20241315_142530.mp4"), std::nullopt);
  EXPECT_EQ(scan::file_name_time("VID_20240315-142530.mp4"), std::nullopt);

  // The file name is the same for every probe made here, so 1710501930 is always on offer as the
  // capture time and only the tags differ.
  auto probe_with = [](json tags) {
    return scan::media_probe_from_json("/x/VID_20240315_142530.mp4",
                                       {{"format", {{"tags", tags}}}});
  };
  EXPECT_EQ(probe_with(json::object()).captured_at, 1710501930);
  auto later =
      probe_with({{"creation_time", "2024-03-16T07:25:30.000000Z"}});  // 20 h after the name time
  // Of the name time and creation_time the earlier one becomes the capture time: the name here,
  // the tag in the next case. container_time keeps the tag's value even when it loses.
  EXPECT_EQ(later.captured_at, 1710501930);
  EXPECT_EQ(later.container_time, 1710501930 + 20 * 3600);
  auto earlier = probe_with({{"creation_time", "2024-03-14T15:25:30Z"}});
  EXPECT_EQ(earlier.captured_at, 1710501930 - 20 * 3600);
  auto zoned = probe_with({{"com.apple.quicktime.creationdate", "2024-03-15T20:00:00+0300"}});
  // 20:00 at +0300 is 17:00 UTC, over five hours after the name time, yet it wins: this tag is not
  // subject to the earlier-of-two choice.
  EXPECT_EQ(zoned.captured_at, 1710522000);
  EXPECT_EQ(zoned.cekim_saat_dilimi, 10800);
  EXPECT_EQ(probe_with({{"creation_time", "2024-03-15T11:25:30Z"}}).cekim_saat_dilimi,
            std::nullopt);
}

TEST(MediaProbeJson, TagsBrandAndTimecode) {
  const json output = json::parse(R"({
    "format":{"tags":{"major_brand":"qt  ","minor_version":"0","compatible_brands":"qt  ","timecode":"", "model":"x"}},
    "streams":[{"index":0,"codec_type":"data","tags":{"timecode":" 01:00:00:00 ","model":"y","handler_name":"a"}},
               {"index":1,"codec_type":"data","tags":{"handler_name":"b"}}]})");
  // Format tags win over stream tags, and an earlier stream wins over a later one.
  auto merged = scan::merged_tag_map(output);
  EXPECT_EQ(merged["model"], "x");
  EXPECT_EQ(merged["handler_name"], "a");
  auto probe = scan::media_probe_from_json("/x/clip.mov", output);
  EXPECT_EQ(probe.brand, "qt/0/qt");
  // The stream's timecode is the one used, with its outer spaces removed.
  EXPECT_EQ(probe.timecode, "01:00:00:00");
}

TEST(MediaRecord, SignaturesAndCapability) {
  struct Row {
    const char* name;
    const char* signature;
  };
  // A signature is the extension in lower case, a bar, and the letters the name starts with, at
  // most eight of them. A digit, an underscore or a non-ASCII letter ends the prefix, so it can be
  // empty.
  const Row rows[] = {{"C0001.MTS", "mts|C"},
                      {"DJI_0042.MP4", "mp4|DJI"},
                      {"GX010123.MP4", "mp4|GX"},
                      {"A001_C002_R1AB.mov", "mov|A"},
                      {"1234.avi", "avi|"},
                      {"CLIP0001", "|CLIP"},
                      {"RECORDING_01.mp4", "mp4|RECORDIN"},
                      {"AB__1.mp4", "mp4|AB"},
                      {".hidden", "|"},
                      {"çekim.MP4", "mp4|"}};
  for (const auto& row : rows)
    EXPECT_EQ(scan::camera_signature(row.name, std::nullopt), row.signature) << row.name;
  // A known brand replaces the name-based signature altogether.
  EXPECT_EQ(scan::camera_signature("C0001.MTS", "qt/0/qt"), "brand:qt/0/qt");

  struct Capability {
    scan::ProbeFailure failure;
    std::int64_t size;
    int flag;
    std::optional<std::string> reason;
  };
  // Flag 1 means no failure, 0 a failure with a reason, and 2 a failure that leaves the reason
  // unset. Size decides between the two BadMedia reasons: an empty file gets its own.
  const Capability cases[] = {{scan::ProbeFailure::None, 10, 1, std::nullopt},
                              {scan::ProbeFailure::ToolMissing, 10, 0, "arac_yok"},
                              {scan::ProbeFailure::BadMedia, 10, 0, "dosya_bozuk"},
                              {scan::ProbeFailure::BadMedia, 0, 0, "bos_dosya"},
                              {scan::ProbeFailure::NotNow, 10, 2, std::nullopt}};
  for (const auto& c : cases) {
    scan::MediaProbe probe;
    probe.failure = c.failure;
    auto record = scan::build_media_record("/card/C0001.MP4", c.size, 5, probe, 7);
    EXPECT_EQ(record.yetenek_katalog, c.flag);
    EXPECT_EQ(record.yetenek_katalog_neden, c.reason);
    EXPECT_EQ(record.file_name, "C0001.MP4");
    EXPECT_EQ(record.parti_id, 7);
    EXPECT_FALSE(record.kare_hizi_degisken || record.odak_esdeger);
  }
}

}  // namespace
}  // namespace corvak
