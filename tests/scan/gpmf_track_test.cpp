/*
 * Checks three levels of GPMF handling: spotting the track in a JSON stream list, decoding raw KLV
 * payloads, and reading a whole MP4 from disk. The payload tests build nested DEVC and STRM
 * containers in memory and pass them through the local parse helper, which returns fresh findings
 * per call. The file tests go through a fixture that writes the bytes to a temporary directory
 * first. The last tests cover reading limits and damaged input.
 */
#include "scan/gpmf_track.h"

#include <gtest/gtest.h>

#include <random>

#include "scan/box_builder.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

using namespace corvak::testing;
using nlohmann::json;

TEST(GpmfTrack, HasTrackFromStreams) {
  EXPECT_TRUE(
      scan::has_gpmf_track(json::parse(R"([{"codec_type":"video"},{"codec_tag_string":"gpmd"}])")));
  // The handler name matches despite the surrounding tab and spaces, while the codec tag below is
  // case-sensitive. Entries of the wrong JSON type, or a list that is no array, count as no track
  // instead of throwing.
  EXPECT_TRUE(scan::has_gpmf_track(json::parse(R"([{"tags":{"handler_name":"\tGoPro MET  "}}])")));
  EXPECT_FALSE(scan::has_gpmf_track(json::parse(R"([{"codec_tag_string":"GPMD"}])")));
  EXPECT_FALSE(scan::has_gpmf_track(json::parse(R"([{"tags":{"handler_name":7}}, 3])")));
  EXPECT_FALSE(scan::has_gpmf_track(json::object()));
}

// The sample index acts as seconds into the recording: a clock time read from sample 5 yields a
// start time 5 seconds earlier.
scan::GpmfFindings parse(const std::string& payload, std::uint64_t sample_index = 0) {
  scan::GpmfFindings findings;
  findings.sample_index = sample_index;
  scan::parse_gpmf_klv(payload, 0, findings);
  return findings;
}

// Builds two GPS5 rows of five 32-bit values, hence the 20-byte structure size, with one SCAL
// divisor per column. The first row is at 0,0 and must be passed over; the second gives 410082000
// / 10000000 = 41.0082. An empty fix leaves GPSF out altogether, which differs from a fix of 0.
std::string gps5_stream(std::optional<std::int32_t> fix) {
  std::string inner = klv_l("SCAL", {10000000, 10000000, 1000, 1000, 100}, 4);
  if (fix) inner += klv_l("GPSF", {*fix});
  inner += klv_l("GPS5", {0, 0, 0, 0, 0, 410082000, 289784000, 10000, 0, 0}, 20);
  return container("DEVC", container("STRM", inner));
}

TEST(GpmfTrack, Gps5PositionAndFix) {
  auto found = parse(gps5_stream(std::nullopt));
  EXPECT_TRUE(found.position_found);
  EXPECT_DOUBLE_EQ(found.lat, 41.0082);
  EXPECT_DOUBLE_EQ(found.lon, 28.9784);
  EXPECT_TRUE(found.gps_stream_seen);

  // An explicit fix of 0 rejects the position but still marks the stream as seen; a missing GPSF,
  // as above, does not reject it.
  EXPECT_FALSE(parse(gps5_stream(0)).position_found);
  EXPECT_TRUE(parse(gps5_stream(0)).gps_stream_seen);
  EXPECT_TRUE(parse(gps5_stream(3)).position_found);
  // A scale of 0 makes the samples unusable.
  auto zero_scale = container("STRM", klv_l("SCAL", {0, 1}, 4) + klv_l("GPS5", {4100, 2800}, 8));
  EXPECT_FALSE(parse(zero_scale).position_found);
}

TEST(GpmfTrack, Gps9StartTime) {
  // lat, lon, alt, 2d speed, 3d speed, days, seconds, dop, fix
  auto sample = klv_l("GPS9", {410082000, 289784000, 0, 0, 0, 9000, 43200, 100, 3}, 36);
  auto scales = klv_l("SCAL", {10000000, 10000000, 1, 1, 1, 1, 1, 100, 1}, 4);
  auto found = parse(container("STRM", scales + sample), 5);
  ASSERT_TRUE(found.start_time_found);
  // 946684800 is 2000-01-01 UTC in Unix time, the day GPS9 counts from. 9000 days and 43200
  // seconds later is noon on 2024-08-22, less 5 seconds for the sample index.
  EXPECT_EQ(found.start_time, 946684800 + 9000LL * 86400 + 43200 - 5);
  EXPECT_DOUBLE_EQ(found.lat, 41.0082);
  auto no_fix = klv_l("GPS9", {410082000, 289784000, 0, 0, 0, 9000, 43200, 100, 1}, 36);
  EXPECT_FALSE(parse(container("STRM", scales + no_fix)).start_time_found);
  // Day 100 falls in April 2000, which is refused as a start time even with a good fix.
  auto early = klv_l("GPS9", {410082000, 289784000, 0, 0, 0, 100, 43200, 100, 3}, 36);
  EXPECT_FALSE(parse(container("STRM", scales + early)).start_time_found);
}

TEST(GpmfTrack, GpsuTimes) {
  // The text is yymmddhhmmss.sss and must not exceed 16 characters, since the padding length is an
  // unsigned subtraction.
  auto gpsu = [](std::string text) {
    return klv("GPSU", 'U', 16, 1, text + std::string(16 - text.size(), '\0'));
  };
  auto found = parse(container("STRM", klv_l("GPSF", {3}) + gpsu("240501101500.000")));
  ASSERT_TRUE(found.start_time_found);
  // 2024-05-01 10:15:00 UTC. The two cases below change only the hour to 24 and the year to 09,
  // and each is refused.
  EXPECT_EQ(found.start_time, 1714558500);
  EXPECT_FALSE(
      parse(container("STRM", klv_l("GPSF", {3}) + gpsu("240501241500.000"))).start_time_found);
  EXPECT_FALSE(
      parse(container("STRM", klv_l("GPSF", {3}) + gpsu("090501101500.000"))).start_time_found);
  EXPECT_FALSE(parse(container("STRM", gpsu("240501101500.000"))).start_time_found);  // no fix seen
}

TEST(GpmfTrack, ExposureStreams) {
  auto found = parse(container("STRM", klv_l("SCAL", {1}) + klv_l("ISOE", {100, 100, 200})) +
                     container("STRM", klv_l("SCAL", {0}) + klv_f("SHUT", {0.01f})));
  // Repeated readings are kept in order, not merged.
  EXPECT_EQ(found.iso_values, (std::vector<double>{100, 100, 200}));
  EXPECT_TRUE(found.shutter_values.empty());

  // Structures described by TYPE.
  auto typed = container(
      "STRM", klv("TYPE", 'c', 1, 2, "fL") + klv("ISOE", '?', 8, 1, be32(0x42c80000) + be32(7)));
  // The TYPE string "fL" splits each 8-byte structure into a float and an unsigned integer:
  // 0x42c80000 is 100.0f, followed by 7.
  EXPECT_EQ(parse(typed).iso_values, (std::vector<double>{100, 7}));
  // Without a TYPE the '?' layout is unknown. The next two fail because 6 bytes is no whole number
  // of 32-bit values and because 'x' is no known type.
  EXPECT_EQ(scan::read_gpmf_samples(klv("ISOE", '?', 8, 1, std::string(8, '\0')), std::nullopt),
            std::nullopt);
  EXPECT_EQ(scan::read_gpmf_samples(klv("ISOE", 'l', 6, 1, std::string(6, '\0')), std::nullopt),
            std::nullopt);
  EXPECT_EQ(scan::read_gpmf_samples(klv("ISOE", 'x', 4, 1, std::string(4, '\0')), std::nullopt),
            std::nullopt);
}

class GpmfFile : public ::testing::Test {
 protected:
  // Each call overwrites the same file, so a test can read several variants in turn.
  std::optional<scan::GpmfFindings> read(const std::string& bytes) {
    write_file(dir_ / "GX010001.MP4", bytes);
    return scan::read_gpmf_track(dir_ / "GX010001.MP4");
  }
  TempDir dir_;
};

TEST_F(GpmfFile, ReadsTheMetadataTrack) {
  // The ISO value and the position sit in different samples, so this also shows that findings
  // accumulate across the track.
  auto found =
      read(gpmf_file({container("DEVC", klv_l("ISOE", {400})), gps5_stream(std::nullopt)}));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->position_found);
  EXPECT_DOUBLE_EQ(found->lat, 41.0082);
  EXPECT_EQ(found->iso_values, std::vector<double>{400});

  EXPECT_EQ(read(gpmf_file({gps5_stream(std::nullopt)}, 2)),
            std::nullopt);  // stsc starts at chunk 2
  EXPECT_EQ(read(gpmf_file({container("DEVC", klv_l("GPSF", {0}))})), std::nullopt);
  EXPECT_EQ(read("not a box"), std::nullopt);
  EXPECT_EQ(scan::read_gpmf_track(dir_ / "missing.MP4"), std::nullopt);
}

TEST_F(GpmfFile, ReadingIsBounded) {
  std::vector<std::string> samples(200, container("DEVC", klv_l("ISOE", {100})));
  EXPECT_EQ(read(gpmf_file(samples))->iso_values.size(), 10u);  // no GPS stream: stop after 10

  // The 2 MiB middle sample ends the reading: the 200 after it is not picked up, but the 100
  // already found is kept.
  std::vector<std::string> big = {container("DEVC", klv_l("ISOE", {100})),
                                  std::string(2 << 20, '\0'),
                                  container("DEVC", klv_l("ISOE", {200}))};
  EXPECT_EQ(read(gpmf_file(big))->iso_values, std::vector<double>{100});

  // The header is written by hand: the size field counts its own 8 bytes, so a payload of 32 MiB +
  // 1 is declared as 32 MiB + 9.
  std::string moov_too_big =
      box("ftyp", "isom") + be32((32u << 20) + 9) + "moov" + std::string((32u << 20) + 1, '\0');
  EXPECT_EQ(read(moov_too_big), std::nullopt);
}

TEST_F(GpmfFile, DamagedFilesNeverCrash) {
  const std::string good = gpmf_file({gps5_stream(3), container("DEVC", klv_l("ISOE", {100}))});
  // The fixed seed repeats the same damage on each run, so a failing round can be reproduced.
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    std::string bytes = good;
    if (round % 3 == 0) bytes.resize(rng() % bytes.size());
    for (int flips = 0; flips < 4; ++flips) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    (void)read(bytes);
    // The KLV parser also gets a slice from a random offset, where box bytes are taken for KLV
    // headers. Results are ignored, as the test only requires that both calls return.
    scan::GpmfFindings findings;
    scan::parse_gpmf_klv(bytes.substr(rng() % bytes.size()), 0, findings);
  }
}

}  // namespace
}  // namespace corvak
