// The metadata sheet: UTF-16 with its byte-order mark, the fixed header and
// one quoted row per copy.
#include <gtest/gtest.h>

#include <fstream>

#include "link/resolve.h"
#include "link_samples.h"
#include "support/temp_dir.h"

namespace corvak::link {
namespace {

std::string utf8_of(const std::string& bytes) {
  // Back from UTF-16LE (the sheet's characters are all in the basic plane).
  std::string out;
  // Starts after the two bytes of the byte-order mark and stops before an odd last byte.
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const unsigned u =
        static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (u < 0x80)
      out.push_back(static_cast<char>(u));
    else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | u >> 6));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      // The en dash U+2013 takes this branch and becomes E2 80 93.
      out.push_back(static_cast<char>(0xE0 | u >> 12));
      out.push_back(static_cast<char>(0x80 | (u >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

// Holds the untidy input the sheet must clean up: a blank tag, a note with mixed line ends and
// empty lines, a marker that must not show, and a clip whose path "/" has no file name and
// therefore gives no row.
LinkSelection sheet_selection() {
  LinkSelection s;
  LinkClip c = testing::sample_clip(1, 25, 4'000'000);
  c.path = "/media/u/Teslim/Day 1/GX0012.MP4";
  c.folders = {"Day 1"};
  c.tags = {"drone", " "};
  c.camera = "GoPro HERO12";
  c.recording = "GX0012";
  c.note = "first\r\n  second \n\n\n";
  // Written as 1:05–1:02:05: 65 s is 1:05, and 3725 s is one hour, two minutes and five seconds.
  c.ranges = {{"Jump", std::nullopt, 65'000, 3'725'000}};
  c.markers = {{"not in the sheet", std::nullopt, 1000, 1000}};
  LinkClip nameless = testing::sample_clip(2, 25, 1000);
  nameless.path = "/";
  s.clips = {c, nameless};
  return s;
}

TEST(ResolveSheet, HeaderRowsAndEncoding) {
  Sozluk words = testing::kEnglish;
  // With this word blank the recording keyword must take a built-in prefix instead of starting
  // with a space.
  words.kayit = "";
  const auto bytes = resolve_sheet_bytes(sheet_selection(), words);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->substr(0, 2), "\xFF\xFE");
  // The length is given because the literal holds zero bytes, at which the string would otherwise
  // end.
  EXPECT_EQ(bytes->substr(2, 4), std::string("\"\0F\0", 4));
  EXPECT_EQ(utf8_of(*bytes),
            "\"File Name\",\"Clip Directory\",\"Keywords\",\"Comments\"\r\n"
            "\"GX0012.MP4\",\"/media/u/Teslim/Day 1\",\"Day 1, drone, GoPro HERO12, GoPro GX0012\","
            "\"first | second | [1:05–1:02:05] Jump\"\r\n");
}

// U+1F3A5 less 0x10000 is 0xF3A5; its upper ten bits give D83C and its lower ten DFA5, each stored
// low byte first.
TEST(ResolveSheet, CharactersOutsideTheBasicPlaneAsSurrogatePairs) {
  EXPECT_EQ(utf16le("a\xF0\x9F\x8E\xA5"), std::string("a\0\x3C\xD8\xA5\xDF", 6));
  EXPECT_EQ(sheet_time(-5), "0:00");
  // Part seconds are cut, not rounded: 245.999 s shows as 4:05. Negative times show as zero.
  EXPECT_EQ(sheet_time(245'999), "4:05");
  EXPECT_EQ(sheet_time(3'723'000), "1:02:03");
}

TEST(ResolveSheet, NamedAfterTheProjectAndNeverReplaced) {
  corvak::testing::TempDir dir;
  // Both calls ask for the same name, so the second must step aside to "Resolve 2".
  const auto write = [&] {
    write_resolve_sheet(sheet_selection(), testing::kEnglish, dir.path(),
                        dir.path() / "Trip.fcpxml");
  };
  write();
  write();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "Trip — Resolve.csv"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "Trip — Resolve 2.csv"));
  LinkSelection none;
  // A selection without a single row gives no sheet at all, not one with a bare header.
  none.clips = {testing::sample_clip(3, 25, 1000)};
  none.clips[0].path = "/";
  EXPECT_FALSE(resolve_sheet_bytes(none, testing::kEnglish));
}

}  // namespace
}  // namespace corvak::link
