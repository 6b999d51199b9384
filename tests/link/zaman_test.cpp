// Frame rates, frames and timecodes as the project writers count them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "link/zaman.h"

namespace corvak::link {
namespace {

constexpr Rate k2997{1001, 30000};
constexpr Rate k25{100, 2500};
constexpr Rate k5994{1001, 60000};

TEST(FrameRateRational, MapsMeasuredRatesToTheStandardTable) {
  const struct {
    std::optional<double> fps;
    Rate want;
  } cases[] = {
      {29.97, k2997},
      {29.98, {100, 3000}},  // too far from 29.97, within half a percent of 30
      {23.98, {1001, 24000}},
      {12, {1001, 24000}},  // relatively nearer 23.976 than 24
      {1000, {100, 24000}},
      {25.0, k25},
      {59.94, k5994},
      {std::nullopt, {100, 3000}},
      {1.0, {100, 3000}},
      {std::nan(""), {100, 3000}},
      {std::numeric_limits<double>::infinity(), {100, 3000}},
  };
  for (const auto& c : cases) EXPECT_EQ(frame_rate_rational(c.fps), c.want) << c.fps.value_or(-1);
}

TEST(ClipFrameRate, TableRatesWhenCloseElseTheClipsOwnReducedRate) {
  const struct {
    std::optional<double> fps;
    Rate clip;   // what a clip is described at
    Rate xmeml;  // what an XMEML file carries
  } cases[] = {
      {29.97, k2997, k2997},
      {30000.0 / 1001, k2997, k2997},
      {29.98, {100, 3000}, {100, 3000}},  // within half a percent of 30: the table's
      {23.976, {1001, 24000}, {1001, 24000}},
      {25, k25, k25},
      {59.94, k5994, k5994},
      {120, {100, 12000}, {100, 12000}},
      {240, {100, 24000}, {100, 24000}},
      {15, {1, 15}, {100, 1500}},
      {12.5, {2, 25}, {100, 1300}},
      {10, {1, 10}, {100, 1000}},
      {12, {1, 12}, {100, 1200}},
      {20, {1, 20}, {100, 2000}},
      {90, {1, 90}, {100, 9000}},
      {15000.0 / 1001, {1001, 15000}, {1001, 15000}},  // the 1000/1001 family keeps ntsc
      {29.41234, {250, 7353}, {100, 2900}},            // a variable rate's average, to 1/1000
      {1000, {1, 1000}, {100, 100000}},
      {std::nullopt, {100, 3000}, {100, 3000}},
      {1.0, {100, 3000}, {100, 3000}},
      {std::nan(""), {100, 3000}, {100, 3000}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clip_frame_rate(c.fps), c.clip) << c.fps.value_or(-1);
    EXPECT_EQ(xmeml_rate(clip_frame_rate(c.fps)), c.xmeml) << c.fps.value_or(-1);
  }
  // Timelines keep the table: a 15 fps clip's timeline is at 23.976.
  EXPECT_EQ(frame_rate_rational(15), (Rate{1001, 24000}));
  // 45 frames of a 15 fps clip last 3 s, in FCPXML's terms too.
  EXPECT_EQ(frames_from_ms(3000, clip_frame_rate(15)), 45);
  EXPECT_EQ(fcpxml_time(clip_frame_rate(15), 45), "3s");
  EXPECT_EQ(one_frame_time(clip_frame_rate(12.5)), "2/25s");
}

TEST(FramesFromMs, RoundsHalvesUpAndClampsNegatives) {
  EXPECT_EQ(frames_from_ms(40, k25), 1);
  EXPECT_EQ(frames_from_ms(20, k25), 1);
  EXPECT_EQ(frames_from_ms(19, k25), 0);
  EXPECT_EQ(frames_from_ms(-500, k25), 0);
  EXPECT_EQ(frames_from_ms(1990, k25), 50);
  // 128-bit intermediates: no overflow near the top of the range.
  EXPECT_EQ(
      frames_from_ms(std::numeric_limits<std::int64_t>::max() / 10, {100, 24000}),
      static_cast<std::int64_t>(
          (static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max() / 10) * 24000 +
           50000) /
          100000));
}

TEST(FcpxmlTime, WholeSecondsOrUnreducedFractions) {
  EXPECT_EQ(fcpxml_time(k25, 0), "0s");
  EXPECT_EQ(fcpxml_time(k25, 50), "2s");
  EXPECT_EQ(fcpxml_time(k25, 2), "200/2500s");
  EXPECT_EQ(fcpxml_time(k2997, 1), "1001/30000s");
  EXPECT_EQ(one_frame_time(k25), "100/2500s");
}

TEST(ParseTimecode, ReadsDropAndNonDropFrameCounts) {
  const struct {
    const char* text;
    Rate rate;
    std::optional<ParsedTimecode> want;
  } cases[] = {
      {"01:00:00;00", k2997, ParsedTimecode{107892, true}},
      {"01:00:00:00", k2997, ParsedTimecode{108000, false}},
      {"00:01:00;02", k2997, ParsedTimecode{1800, true}},
      {"  00:01:00;02 ", k2997, ParsedTimecode{1800, true}},
      {"10:00:00.00", k5994, ParsedTimecode{10 * 3600 * 60 - 4 * (600 - 60), true}},
      {"00:00:01;00", k25, ParsedTimecode{25, false}},  // ';' on a whole rate counts non-drop
      {"00:00:00:24", k25, ParsedTimecode{24, false}},
      {"00:00:00:25", k25, std::nullopt},
      {"00:60:00:00", k25, std::nullopt},
      {"1:2:3", k25, std::nullopt},
      {"01:xx:03:04", k25, std::nullopt},
      {"01:02:03:", k25, std::nullopt},
      {"-1:00:00:00", k25, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_timecode(c.text, c.rate), c.want) << c.text;
}

TEST(TimecodeText, WritesFramesBackWithDropFrameCounting) {
  EXPECT_EQ(timecode_text(107892, k2997, true), "01:00:00;00");
  EXPECT_EQ(timecode_text(1800, k2997, true), "00:01:00;02");
  EXPECT_EQ(timecode_text(1799, k2997, true), "00:00:59;29");
  EXPECT_EQ(timecode_text(1800, k2997, false), "00:01:00:00");
  EXPECT_EQ(timecode_text(90000, k25, false), "01:00:00:00");
  EXPECT_EQ(timecode_text(25 * 3600 * 30, k25, false), "30:00:00:00");  // hours do not wrap
  EXPECT_EQ(timecode_text(-3, k25, false), "00:00:00:00");
  // Reading back what was written gives the same count.
  for (std::int64_t n : {0, 1, 1799, 1800, 17982, 17983, 107892, 215784})
    EXPECT_EQ(parse_timecode(timecode_text(n, k2997, true), k2997)->frames, n) << n;
}

}  // namespace
}  // namespace corvak::link
