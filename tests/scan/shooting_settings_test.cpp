/*
 * Checks the small readers that turn metadata text and number lists into shooting settings,
 * positions and capture times. Each test calls them directly with literal input, sharing no state
 * and touching no disk. Text that can't be read mostly comes back as an empty optional, apart from
 * zone offsets, where zero stands for that as well. The list and merge tests build on the same
 * settings type, whose fields stay empty until a usable value is found.
 */
#include "scan/shooting_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scan/capture_time_text.h"
#include "scan/filler_words.h"

namespace corvak {
namespace {

TEST(NumberReaders, LeadingNumberAndFraction) {
  struct Row {
    const char* text;
    std::optional<double> leading;
    std::optional<double> fraction;
  };
  // The leading reader skips text before the number, so "f/2.8" gives 2.8, while a fraction needs
  // a number on both sides of the slash and a divisor other than zero. "1.2.3" is refused whole
  // and not cut down to 1.2.
  const Row rows[] = {
      {"f/2.8", 2.8, std::nullopt},
      {"ISO 800", 800, std::nullopt},
      {"24mm", 24, std::nullopt},
      {"1/50", 1, 0.02},
      {"1/50s", 1, 0.02},
      {" 1 / 500 ", 1, 0.002},
      {"1/0", 1, std::nullopt},
      {"a/b", std::nullopt, std::nullopt},
      {"1.2.3", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(scan::parse_leading_number(row.text), row.leading);
    auto fraction = scan::parse_fraction(row.text);
    // An ASSERT, because the values are dereferenced below only if both sides agree on having one.
    ASSERT_EQ(fraction.has_value(), row.fraction.has_value());
    if (fraction) {
      EXPECT_DOUBLE_EQ(*fraction, *row.fraction);
    }
  }
}

TEST(NumberReaders, DecodeXmlText) {
  EXPECT_EQ(scan::decode_xml_text("  FE 24&amp;70 "), "FE 24&70");
  EXPECT_EQ(scan::decode_xml_text("&lt;a&gt; &quot;b&quot; &apos;c&apos;"), "<a> \"b\" 'c'");
  EXPECT_EQ(scan::decode_xml_text(std::string(80, 'x')), std::string(80, 'x'));
  // 80 + 1 characters is one too many, and the text is refused, not shortened.
  EXPECT_EQ(scan::decode_xml_text(std::string(40, 'x') + std::string(40, 'x') + "\xC3\xA7"),
            std::nullopt);
  // The limit counts characters, not bytes: 79 letters and one two-byte character are 80
  // characters in 81 bytes.
  EXPECT_EQ(scan::decode_xml_text(std::string(79, 'x') + "\xC3\xA7").value().size(),
            81u);  // 80 characters
  EXPECT_EQ(scan::decode_xml_text("a\tb"), std::nullopt);
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
  // one.
  EXPECT_EQ(scan::decode_xml_text("a\xC2\x85"
                                  "b"),
            std::nullopt);
  EXPECT_EQ(scan::decode_xml_text("   "), std::nullopt);
}

TEST(ShootingSettingsLists, MediansAndRanges) {
  EXPECT_EQ(scan::median_value({}), std::nullopt);
  EXPECT_EQ(scan::median_value({3, 1, 2}), 2);
  // With an even count the lower middle value is taken, not an average: 1, 2, 3, 4 gives 2, so the
  // result is always a value that was really in the list.
  EXPECT_EQ(scan::median_value({4, 1, 3, 2}), 2);

  auto settings = scan::shooting_settings_from_lists({100, 20, 500000, 400}, {});
  EXPECT_EQ(settings.iso, 100);
  EXPECT_EQ(settings.enstantane_sn, std::nullopt);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The exposures 0, -1, 61 and NaN are left out; of 1/120, 1/60 and 1/50 the middle one remains.
  // NaN has to go before any sorting, since it has no place in an ordering.
  settings = scan::shooting_settings_from_lists({nan, 99.5},
                                                {0, -1, 61, nan, 1.0 / 60, 1.0 / 50, 1.0 / 120});
  EXPECT_EQ(settings.iso, 100);  // halves round away from zero
  EXPECT_DOUBLE_EQ(*settings.enstantane_sn, 1.0 / 60);
  // The lists hold only ISO and exposure values, so the other fields must stay empty.
  EXPECT_FALSE(settings.diyafram || settings.odak_mm || settings.lens);
}

TEST(ShootingSettingsLists, MergeTakesPreferredFieldByField) {
  scan::ShootingSettings preferred;
  preferred.lens = "FE 24-70";
  scan::ShootingSettings fallback;
  fallback.iso = 800;
  fallback.lens = "other";
  fallback.odak_mm = 35;
  fallback.odak_esdeger = true;
  auto merged = scan::merge_shooting_settings(preferred, fallback);
  EXPECT_EQ(merged.lens, "FE 24-70");
  EXPECT_EQ(merged.iso, 800);
  EXPECT_EQ(merged.odak_mm, 35);
  EXPECT_TRUE(merged.odak_esdeger);

  // Focal length and its equivalence flag travel together.
  preferred.odak_mm = 50;
  // The preferred 50 brings its own false flag. Taking the flag from the fallback would mark 50 as
  // an equivalent length, which only the 35 was.
  merged = scan::merge_shooting_settings(preferred, fallback);
  EXPECT_EQ(merged.odak_mm, 50);
  EXPECT_FALSE(merged.odak_esdeger);
}

// The limits themselves are allowed. The pair 0, 0 is refused although it lies in range, while a
// single zero is fine.
TEST(PositionCheck, Ranges) {
  EXPECT_TRUE(scan::is_plausible_position(41.0082, 28.9784));
  EXPECT_TRUE(scan::is_plausible_position(-90, 180));
  EXPECT_TRUE(scan::is_plausible_position(0, 1));
  EXPECT_FALSE(scan::is_plausible_position(0, 0));
  EXPECT_FALSE(scan::is_plausible_position(95, 10));
  EXPECT_FALSE(scan::is_plausible_position(10, -180.5));
  EXPECT_FALSE(scan::is_plausible_position(std::numeric_limits<double>::infinity(), 1));
}

TEST(CaptureTimeText, TimestampsAndZones) {
  struct Row {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  // An offset is subtracted to reach UTC, so -0530 adds 19800 seconds, and a time without a zone
  // is read as UTC. An offset beyond the limit is ignored while the time itself is kept.
  const Row rows[] = {
      {"2024-03-15T14:25:30.000000Z", 1710512730},
      {"2024-03-15 14:25:30", 1710512730},
      {"2024-03-15T14:25:30+03:00", 1710512730 - 3 * 3600},
      {"2024-03-15T14:25:30-0530", 1710512730 + 5 * 3600 + 30 * 60},
      {"2024-03-15T14:25:30.5+14:30", 1710512730 - 14 * 3600 - 30 * 60},
      {"2024-03-15T14:25:30+15:00", 1710512730},  // beyond 14 hours: no offset
      {"1969-12-31T23:59:59Z", -1},
      {"2024-13-15T14:25:30Z", std::nullopt},
      {"2024-03-00T14:25:30Z", std::nullopt},
      {"2024-03-15T14:25", std::nullopt},
      {"abcd-03-15T14:25:30Z", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // One second before 1970 is a valid -1, so failure has to be an empty optional and not a
    // negative number.
    EXPECT_EQ(scan::parse_timestamp_utc(row.text), row.seconds);
  }
  EXPECT_EQ(scan::parse_zone_offset("Z"), 0);
  // Hours need two digits. Broken minutes as in "+03:6" are dropped and the hour kept, but minutes
  // out of range as in "+05:60" void the whole offset.
  EXPECT_EQ(scan::parse_zone_offset("+3"), 0);
  EXPECT_EQ(scan::parse_zone_offset("+03"), 3 * 3600);
  EXPECT_EQ(scan::parse_zone_offset("+03:6"), 3 * 3600);
  EXPECT_EQ(scan::parse_zone_offset("+05:60"), 0);
}

// The lookup is case sensitive, so a caller has to lower-case a word first: "camera" is a filler
// and "Camera" is not.
TEST(FillerWords, ExactMatchOnly) {
  for (const char* word : {"camera", "ve", "mp4", "the", "그리고", "그렇게"})
    EXPECT_TRUE(scan::is_filler_word(word)) << word;
  for (const char* word : {"istanbul", "Camera", "", "için"})
    EXPECT_FALSE(scan::is_filler_word(word)) << word;
}

}  // namespace
}  // namespace corvak
