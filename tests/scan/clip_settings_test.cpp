/*
 * Checks how a clip's position and shooting settings are read from text and then merged. The
 * parsers for location text, subtitle lines and Sony XML are tried first on literal strings; the
 * gather functions are then given several sources at once to show which one wins for a given
 * field. The last test needs real sidecar files next to the clip, so it writes them into a
 * temporary folder.
 */
#include "scan/clip_settings.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace corvak {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::write_file;

TEST(ClipPosition, LocationTexts) {
  struct Row {
    const char* text;
    std::optional<scan::GeoPosition> position;
  };
  // Signed ISO 6709 text and plain pairs are both read latitude first. A latitude beyond 90 is
  // refused, and 0,0 counts as no position rather than a point in the ocean.
  const Row rows[] = {
      {"+40.6892-074.0445+010.000/", scan::GeoPosition{40.6892, -74.0445}},
      {"+48.8577+002.2950+035.000/", scan::GeoPosition{48.8577, 2.295}},
      {"-33.8688+151.2093/", scan::GeoPosition{-33.8688, 151.2093}},
      {"48.8577, 2.2950", scan::GeoPosition{48.8577, 2.295}},
      {" 41.0082 28.9784 ", scan::GeoPosition{41.0082, 28.9784}},
      {"+0.0000+000.0000/", std::nullopt},
      {"91.0, 10.0", std::nullopt},
      {"0,0", std::nullopt},
      {"abc", std::nullopt},
      {"+12", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(scan::parse_location_text(row.text), row.position);
  }
}

TEST(ClipPosition, SourcesInOrder) {
  const std::optional<std::string> no_text;
  const std::optional<scan::GpmfFindings> no_gopro;
  // The 0,0 under location is no position, so the search goes on to location-eng instead of
  // stopping at the first key present.
  EXPECT_EQ(scan::gather_position({{"location", "0,0"}, {"location-eng", "+40.6892-074.0445/"}},
                                  no_text, no_gopro),
            (scan::GeoPosition{40.6892, -74.0445}));
  EXPECT_EQ(
      scan::gather_position({{"GPSLatitude", "41.5"}, {"longitude", "29.5"}}, no_text, no_gopro),
      (scan::GeoPosition{41.5, 29.5}));
  // Trailing characters make the whole number unusable: 41.5x is not read as 41.5, and a longitude
  // alone is no position.
  EXPECT_EQ(
      scan::gather_position({{"latitude", "41.5x"}, {"longitude", "29.5"}}, no_text, no_gopro),
      std::nullopt);
  // The GPS(...) form in the subtitle gives longitude first, so the two numbers must be swapped.
  // The numeric location tag is passed over.
  EXPECT_EQ(
      scan::gather_position({{"location", 5}}, std::string("GPS(28.9784,41.0082,12)"), no_gopro),
      (scan::GeoPosition{41.0082, 28.9784}));
  scan::GpmfFindings gopro;
  gopro.position_found = true;
  gopro.lat = 10;
  gopro.lon = 20;
  EXPECT_EQ(scan::gather_position(json::object(), no_text, gopro), (scan::GeoPosition{10, 20}));
  EXPECT_EQ(scan::gather_position(json::array(), no_text, no_gopro), std::nullopt);
}

TEST(ClipSettings, SubtitleLines) {
  const std::string bracketed =
      "[iso : 100] [shutter : 1/50.0] [fnum : 280]\r\n[iso : 100] [shutter : 1/50.0] [fnum : 280]\n"
      "[iso : 100] [shutter : 1/50.0] [fnum : 280]\n[iso : 200] [shutter : 1/100.0] [fnum : 2.8]\n";
  auto s = scan::shooting_settings_from_subtitle(bracketed);
  // Lower median of 100, 100, 100 and 200. The odd last line does not shift the result.
  EXPECT_EQ(s.iso, 100);
  EXPECT_DOUBLE_EQ(*s.enstantane_sn, 0.02);  // lower median of 0.01, 0.02, 0.02, 0.02
  // The fnum value 280 is read as hundredths, giving 2.8, the same as the last line's plain 2.8.
  EXPECT_DOUBLE_EQ(*s.diyafram, 2.8);

  s = scan::shooting_settings_from_subtitle("F/2.8, SS 1000, ISO 100, EV 0");
  EXPECT_EQ(s.iso, 100);
  // SS 1000 is the denominator of the exposure time: 1/1000 s is 0.001.
  EXPECT_DOUBLE_EQ(*s.enstantane_sn, 0.001);
  EXPECT_DOUBLE_EQ(*s.diyafram, 2.8);
  EXPECT_EQ(scan::shooting_settings_from_subtitle("F/2.8, ISO 100, EV 0"),
            scan::ShootingSettings{});  // no "ss " piece

  s = scan::shooting_settings_from_subtitle("iso:400 shutter:1/60.0 fnum:4.0");
  EXPECT_EQ(s.iso, 400);
  EXPECT_DOUBLE_EQ(*s.diyafram, 4.0);
  // A line without a shutter piece is not taken as a settings line, so its iso is dropped too.
  EXPECT_EQ(scan::shooting_settings_from_subtitle("iso:400 fnum:4.0"), scan::ShootingSettings{});
  EXPECT_EQ(scan::shooting_settings_from_subtitle("[iso : 10] [shutter : 0.5]"),
            scan::ShootingSettings{});  // out of range
}

TEST(ClipSettings, SonyXml) {
  const std::string xml = R"(<NonRealTimeMeta>
<VideoFormat><VideoFrame videoCodec="AVC" captureFps="50p"/></VideoFormat>
<Item name="ISOSensitivity" value="800"/><Item name="ShutterSpeed_Angle" value="180"/>
<Item name="IrisFNumber" value="F2.8"/><Item name="LensZoom35mmStillCameraEquivalent" value="35mm"/>
<Item name="LensModelName" value="FE 24-70mm F2.8 GM"/>)";
  auto s = scan::shooting_settings_from_sony_xml(xml, 25.0);
  EXPECT_EQ(s.iso, 800);
  // The shutter angle is turned into time with the captureFps from the XML, not the 25.0 passed
  // in: 180/360/50 is 0.01 s.
  EXPECT_DOUBLE_EQ(*s.enstantane_sn, 0.01);
  EXPECT_DOUBLE_EQ(*s.diyafram, 2.8);
  EXPECT_EQ(s.odak_mm, 35);
  EXPECT_TRUE(s.odak_esdeger);
  EXPECT_EQ(s.lens, "FE 24-70mm F2.8 GM");

  // An actual focal length leaves odak_esdeger false, which keeps 24 mm apart from a 35 mm
  // equivalent.
  s = scan::shooting_settings_from_sony_xml(
      R"(<Item name="ShutterSpeed_Time" value="1/250"/>)"
      R"(<Item name="LensZoomActualFocalLength" value="24mm"/>)",
      std::nullopt);
  EXPECT_DOUBLE_EQ(*s.enstantane_sn, 0.004);
  EXPECT_EQ(s.odak_mm, 24);
  EXPECT_FALSE(s.odak_esdeger);
  // With no captureFps in the XML, the frame rate argument is used: 180/360/25 is 0.02 s.
  s = scan::shooting_settings_from_sony_xml(R"(<Item name="ShutterSpeed_Angle" value="180"/>)",
                                            25.0);
  EXPECT_DOUBLE_EQ(*s.enstantane_sn, 180.0 / 360 / 25);
}

TEST(ClipSettings, SourcesInPrecedence) {
  TempDir dir;
  const auto clip = dir / "C0001.MP4";
  write_file(clip, "");
  write_file(
      dir / "C0001M01.XML",
      R"(<Item name="ISOSensitivity" value="800"/><Item name="LensZoomActualFocalLength" value="24mm"/>)");
  write_file(dir / "C0001.SRT", "[iso : 100] [shutter : 1/50.0] [fnum : 280]\n");
  // Each source offers fields that another one has too, so the checks below show precedence per
  // field and not per source.
  const json tags = {
      {"com.apple.quicktime.camera.focal_length.35mm_equivalent", " 26 "},
      {"com.apple.quicktime.camera.lens_model", "iPhone 15 Pro back camera 6.765mm f/1.78"},
      {"com.apple.quicktime.make", "Apple"}};
  auto subtitle = scan::read_subtitle_sidecar(clip);
  ASSERT_TRUE(subtitle);
  auto s = scan::gather_shooting_settings(clip, tags, json::array(), 25.0, subtitle, std::nullopt);
  EXPECT_EQ(s.iso, 800);                     // the sidecar over the subtitle
  EXPECT_DOUBLE_EQ(*s.enstantane_sn, 0.02);  // only the subtitle has it
  EXPECT_DOUBLE_EQ(*s.diyafram, 1.78);       // the Apple lens text over the subtitle
  EXPECT_EQ(s.odak_mm, 26);                  // Apple over the sidecar
  EXPECT_TRUE(s.odak_esdeger);

  scan::GpmfFindings gopro;
  // Deliberately unsorted: the lower median of 100, 200, 400 and 800 is 200, and of the two
  // shutter values it is the smaller, 0.01.
  gopro.iso_values = {400, 100, 200, 800};
  gopro.shutter_values = {0.01, 0.02};
  s = scan::gather_shooting_settings(dir / "GX01.MP4", json::object(), json::array(), std::nullopt,
                                     std::nullopt, gopro);
  EXPECT_EQ(s.iso, 200);
  EXPECT_DOUBLE_EQ(*s.enstantane_sn, 0.01);
  EXPECT_FALSE(s.odak_mm);
  // A subtitle file is not its own sidecar, although the name derived from it exists on disk.
  EXPECT_EQ(scan::read_subtitle_sidecar(dir / "C0001.SRT"), std::nullopt);
  EXPECT_EQ(scan::read_subtitle_sidecar(dir / "other.MP4"), std::nullopt);
}

}  // namespace
}  // namespace corvak
