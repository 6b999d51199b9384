/*
 * Checks the log-to-Rec.709 tables without running ffmpeg: which transfer texts name a log
 * profile, what the table text holds and how its path is written into a filter. The table text is
 * compared with the colour function that gives single entries, so the two have to agree on order,
 * step and rounding.
 */
#include "kare/tone_mapping.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace corvak::kare {
namespace {

TEST(LogProfiles, OnlyTheExactTransferTextsAreLog) {
  const std::vector<std::pair<std::string, std::optional<LogProfile>>> cases = {
      {"apple-log", LogProfile::AppleLog},
      {"s-log3", LogProfile::SLog3},
      {"s-log3-sgamut3", LogProfile::SLog3SGamut3},
      {"S-Log3", std::nullopt},
      {"s-log3 ", std::nullopt},
      {"smpte2084", std::nullopt},
      {"", std::nullopt}};
  for (const auto& [text, profile] : cases) EXPECT_EQ(log_profile_of(text), profile) << text;
}

TEST(LogLut, TheTextHasItsTitleSizeAndEveryEntryRedFastest) {
  const std::string text = log_to_rec709_lut_text(LogProfile::SLog3);
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Title, size and 33 * 33 * 33 = 35937 entries.
  ASSERT_EQ(lines.size(), 35939u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(lines[0], "TITLE \"Corvak s-log3 -> Rec.709 v1\"");
  EXPECT_EQ(lines[1], "LUT_3D_SIZE 33");
  // Code value 64 decodes below zero and encodes to black.
  EXPECT_EQ(lines[2], "0.000000 0.000000 0.000000");
  // Prints one colour with the six decimals of the table, so whole lines can be compared as text.
  const auto entry = [](double r, double g, double b) {
    const auto c = log_to_rec709(LogProfile::SLog3, r, g, b);
    char line[64];
    std::snprintf(line, sizeof line, "%.6f %.6f %.6f", c[0], c[1], c[2]);
    return std::string(line);
  };
  // 33 points from 0 to 1 lie 1/32 apart, and red moves first.
  EXPECT_EQ(lines[3], entry(1 / 32.0, 0, 0));
  // Green takes its first step once red has run through its 33 values.
  EXPECT_EQ(lines[2 + 33], entry(0, 1 / 32.0, 0));
  EXPECT_EQ(lines.back(), entry(1, 1, 1));
  for (LogProfile p : {LogProfile::AppleLog, LogProfile::SLog3, LogProfile::SLog3SGamut3})
    for (double v : {0.0, 0.2, 0.5, 0.8, 1.0})
      for (double c : log_to_rec709(p, v, 1 - v, v / 2)) {
        EXPECT_GE(c, 0.0);
        EXPECT_LE(c, 1.0);
      }
  // Mid grey of S-Log3 (code value 420: 18 % grey) comes out a middle tone.
  const auto grey =
      log_to_rec709(LogProfile::SLog3, (420.0 - 64) / 876, (420.0 - 64) / 876, (420.0 - 64) / 876);
  // The input is (420 - 64) / 876, about 0.406: code value 64 maps to 0 and 940 to 1.
  EXPECT_GT(grey[1], 0.3);
  EXPECT_LT(grey[1], 0.7);
}

TEST(LogLut, TheFilterQuotesThePathAndEscapesASingleQuote) {
  const std::string tail =
      "':interp=tetrahedral,setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709";
  // Colons and backslashes get a backslash, which the quotes carry through to the option parser. A
  // single quote cannot stand inside quotes, so after its backslash the text closes them, adds an
  // escaped quote and opens them again: "it's" becomes it\'\''s.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/d/lut/s-log3-v1.cube", "lut3d=file='/d/lut/s-log3-v1.cube" + tail},
      {"/x/a:b/s.cube", "lut3d=file='/x/a\\:b/s.cube" + tail},
      {"/x/a\\b/s.cube", "lut3d=file='/x/a\\\\b/s.cube" + tail},
      {"/x/it's/s.cube", "lut3d=file='/x/it\\'\\''s/s.cube" + tail}};
  for (const auto& [path, filter] : cases) EXPECT_EQ(lut_filter_for(path), filter) << path;
}

}  // namespace
}  // namespace corvak::kare
