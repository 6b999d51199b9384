/*
 * Runs the readers of camera makers' metadata over subtitle text, XML and binary trailers, both
 * well formed and damaged. The text readers work on strings in memory, while the sidecar search
 * and the trailer reader get files in a temporary folder. The rule throughout is that bad input
 * gives an empty result and no error. The last test pushes random bytes through several of these
 * readers to hold them to it.
 */
#include "scan/vendor_metadata.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>

#include "support/insta360_trailer.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {
using testing::insta360_file;
using testing::TempDir;
using testing::write_file;

TEST(SubtitleTelemetry, BracketedAndCallForms) {
  struct Row {
    const char* text;
    std::optional<scan::GeoPosition> position;
  };
  // The call form gives longitude first, so GPS(28.9784,41.0082,12) is latitude 41.0082. Keys
  // match in any case, and the spelling LONGTITUDE is accepted. A pair of zeros doesn't count as a
  // position, so the search moves on to the next line and finds 1.5, 2.5.
  const Row rows[] = {
      {"[iso : 100] [shutter : 1/500.0] [fnum : 280] [latitude: 41.008200] [longitude: 28.978400]",
       scan::GeoPosition{41.0082, 28.9784}},
      {"[ISO : 100] [Latitude: 41.008200] [LONGTITUDE: 28.978400]",
       scan::GeoPosition{41.0082, 28.9784}},
      {"GPS(28.9784,41.0082,12)", scan::GeoPosition{41.0082, 28.9784}},
      {"[latitude: 0.000000] [longitude: 0.000000]\r\n[latitude: 1.5] [longitude: 2.5]\r\n",
       scan::GeoPosition{1.5, 2.5}},
      {"[latitude: 95] [longitude: 10]", std::nullopt},
      // A bracketed pair is judged alone: its call form is not tried.
      {"[latitude: 10] [longitude: 200] GPS(28.9784,41.0082,12)", std::nullopt},
      {"GPS(28.9784", std::nullopt},
      {"GPS(28.9784)", std::nullopt},
      {"GPS(x,41)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(scan::gps_from_subtitle_text(row.text), row.position);
  }
}

TEST(SubtitleTelemetry, BracketedReaders) {
  EXPECT_EQ(scan::read_bracketed_number("[iso : 100]", "iso"), 100);
  EXPECT_EQ(scan::read_bracketed_number("[iso: n/a]", "iso"), std::nullopt);
  // The value has to be a number as a whole; neither 1.2 nor 1 is taken from it.
  EXPECT_EQ(scan::read_bracketed_number("[iso: 1.2.3]", "iso"), std::nullopt);
  EXPECT_EQ(scan::read_bracketed_number("[iso 100]", "iso"), std::nullopt);
  EXPECT_EQ(scan::read_bracketed_number("[ev: -0.7]", "ev"), -0.7);
  // Only the first occurrence of the key counts.
  EXPECT_EQ(scan::read_bracketed_number("[iso: x] [iso: 100]", "iso"), std::nullopt);
  EXPECT_EQ(scan::read_bracketed_text("[shutter : 1/500.0 ] [x]", "shutter"), "1/500.0");
  // Without a closing bracket the value runs to the end of the text.
  EXPECT_EQ(scan::read_bracketed_text("[color_md : d-log", "color_md"), "d-log");
  // A key with nothing after it gives an empty string, which differs from a key that isn't there.
  EXPECT_EQ(scan::read_bracketed_text("[a:]", "a"), "");
  EXPECT_EQ(scan::read_bracketed_text("[b: 1]", "a"), std::nullopt);
}

// The readers take the text along with its lower-cased copy, and the two must come from the same
// string; building both here keeps them in step.
std::optional<std::string> item(std::string_view xml, std::string_view name) {
  return scan::xml_item_value(xml, ascii_lower(xml), name);
}

TEST(SonyXml, ItemsAndAttributes) {
  const std::string xml =
      R"(<Item Name="ISOSensitivity" VALUE='800'/><Item name="Empty" value=" "/>)";
  // The attribute is found although it is written VALUE and in single quotes. The item's name, by
  // contrast, must match letter for letter, as the next check shows.
  EXPECT_EQ(item(xml, "ISOSensitivity"), "800");
  EXPECT_EQ(item(xml, "isosensitivity"), std::nullopt);
  // A value of blanks counts as missing.
  EXPECT_EQ(item(xml, "Empty"), std::nullopt);
  EXPECT_EQ(item("<Item name=\"A\" value=\"1", "A"), std::nullopt);
  EXPECT_EQ(item("<Item name=A value=\"1\">", "A"), std::nullopt);

  const std::string lens =
      R"(<LensModelName modelName="wrong"/><Lens modelName="FE 24-70mm F2.8 GM"/>)";
  // The whole tag name must match: LensModelName comes first and also begins with Lens, but its
  // "wrong" must not be returned.
  EXPECT_EQ(scan::xml_tag_attribute(lens, ascii_lower(lens), "Lens", "modelName"),
            "FE 24-70mm F2.8 GM");
  EXPECT_EQ(scan::xml_tag_attribute(lens, ascii_lower(lens), "Lens", "serial"), std::nullopt);
  // An attribute name must follow white space: "xname=" is not "name=".
  const std::string element = R"(<Item xname="no" name="yes")";
  EXPECT_EQ(scan::xml_attribute_value(element, ascii_lower(element), "name"), "yes");
}

std::string sony_xml(const char* gamma, const char* primaries) {
  return std::string(R"(<Item name="CaptureGammaEquation" value=")") + gamma +
         R"("/><Item name="CaptureColorPrimaries" value=")" + primaries + R"("/>)";
}

TEST(SonyXml, LogProfile) {
  // "s-gamut3-cine" begins with "s-gamut3", so the longer name has to be told apart or this clip
  // would get the other profile.
  EXPECT_EQ(scan::sony_log_profile(sony_xml("s-log3-cine", "s-gamut3-cine")),
            scan::SonyLogProfile::SLog3);
  EXPECT_EQ(scan::sony_log_profile(sony_xml("S-Log3", "S-Gamut3")),
            scan::SonyLogProfile::SLog3SGamut3);
  // The gamma decides first; the primaries alone don't make a log profile.
  EXPECT_EQ(scan::sony_log_profile(sony_xml("hlg", "s-gamut3")), scan::SonyLogProfile::None);
  // Without any primaries the log gamma still counts and gives the plain profile.
  EXPECT_EQ(scan::sony_log_profile(R"(<Item name="CaptureGammaEquation" value="s-log3"/>)"),
            scan::SonyLogProfile::SLog3);
  // Only 64 bytes after the key are looked at.
  EXPECT_EQ(scan::sony_log_profile("CaptureGammaEquation" + std::string(70, ' ') + "s-log3"),
            scan::SonyLogProfile::None);
  // Stray bytes that aren't valid text, before and after the XML, must not hide the items between
  // them.
  EXPECT_EQ(scan::sony_log_profile("\xff\xfe" + sony_xml("s-log3", "s-gamut3") + "\xc3"),
            scan::SonyLogProfile::SLog3SGamut3);
}

TEST(SonyXml, SidecarBesideTheClip) {
  TempDir dir;
  EXPECT_EQ(scan::find_sony_sidecar_xml(dir / "C0001.MP4"), std::nullopt);
  write_file(dir / "C0001M01.xml", "<x/>");
  EXPECT_EQ(scan::find_sony_sidecar_xml(dir / "C0001.MP4"), dir / "C0001M01.xml");
  write_file(dir / "C0001M01.XML", "<x/>");
  // Both spellings are now present and the upper-case extension wins, so the order of the two
  // writes matters to this test.
  EXPECT_EQ(scan::find_sony_sidecar_xml(dir / "C0001.MP4"), dir / "C0001M01.XML");
  // A bare file name has no folder to search.
  EXPECT_EQ(scan::find_sony_sidecar_xml("C0001.MP4"), std::nullopt);
}

TEST(Insta360Trailer, ExposureRecords) {
  TempDir dir;
  auto read = [&](const std::string& bytes) {
    write_file(dir / "clip.insv", bytes);
    return scan::read_insta360_trailer(dir / "clip.insv");
  };
  auto clean = read(insta360_file({{1, 1.0 / 60}, {2, 1.0 / 50}, {3, 1.0 / 120}}));
  // The median of the three exposures: 1/120, 1/60, 1/50.
  EXPECT_DOUBLE_EQ(clean.enstantane_sn.value(), 1.0 / 60);
  EXPECT_FALSE(clean.iso);
  // The first number of a record may not go down. Here 4 follows 5, and the whole trailer is
  // refused, not just the second record.
  EXPECT_EQ(read(insta360_file({{5, 1.0 / 60}, {4, 1.0 / 120}})), scan::ShootingSettings{});
  // An exposure above the accepted range is dropped, which leaves nothing to report.
  EXPECT_EQ(read(insta360_file({{5, 61.0}})), scan::ShootingSettings{});
  EXPECT_DOUBLE_EQ(read(insta360_file({{9, 0.5}})).enstantane_sn.value(), 0.5);

  auto bad_marker = insta360_file({{1, 0.5}});
  // Changing the last byte alone is enough for the trailer not to be recognised.
  bad_marker.back() = 'X';
  EXPECT_EQ(read(bad_marker), scan::ShootingSettings{});
  auto too_long = insta360_file({{1, 0.5}});
  // The explicit length 4 keeps the final zero byte, which a conversion from a plain literal would
  // drop. Four bytes replace four, so the rest of the file stays in place.
  too_long.replace(too_long.size() - 40, 4, std::string("\xff\xff\xff\x00", 4));
  EXPECT_EQ(read(too_long), scan::ShootingSettings{});
  EXPECT_EQ(read("short"), scan::ShootingSettings{});
  EXPECT_EQ(scan::read_insta360_trailer(dir / "missing.insv"), scan::ShootingSettings{});
}

TEST(VendorReaders, RandomBytesNeverCrash) {
  // The fixed seed makes each run try the same 300 inputs, so a crash can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string bytes(rng() % 300, '\0');
    // Drawn from the characters the readers look for, so the input gets further into them than
    // evenly random bytes would. The 44 is the 43 characters written plus the literal's closing
    // zero and has to change with the literal.
    for (char& c : bytes) c = "<>=\"' \n[]:()gps,.0123456789itemnamevalue\x00\x04\xff"[rng() % 44];
    std::string lower = ascii_lower(bytes);
    (void)scan::gps_from_subtitle_text(bytes);
    (void)scan::xml_item_value(bytes, lower, "name");
    (void)scan::xml_tag_attribute(bytes, lower, "item", "value");
    (void)scan::sony_log_profile(bytes);
    (void)scan::insta360_exposure_from_trailer(bytes);
  }
}

}  // namespace
}  // namespace corvak
