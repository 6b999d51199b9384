// Which clips the web view plays at all, and which it plays straight from
// the source file.
#include <gtest/gtest.h>

#include "yerel_oynatici/codec_tests.h"

namespace corvak::yerel_oynatici {
namespace {

// The match takes the whole name and ignores case: "HEVC" passes, while a suffix ("prores_ks") or
// one trailing space ("h264 ") fails. An empty name and a missing one both count as not common.
TEST(CommonCodec, WholeNamesOnlyInAnyCase) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"HEVC", true},        {"hvc1", true},       {"h264", true},
      {"prores", true},      {"prores_ks", false}, {"h264 ", false},
      {"mpeg2video", false}, {"", false},          {std::nullopt, false}};
  for (const auto& [codec, common] : cases)
    EXPECT_EQ(is_common_codec(codec), common) << codec.value_or("(none)");
}

// The limits themselves are refused: 2999 px plays and 3000 does not, and 7500000 bytes over 1000
// ms is exactly 60 Mbit/s and fails. A missing codec or pixel format also refuses the clip, while
// a missing duration does not.
TEST(DirectPlayback, LightEightBitClipsOnly) {
  struct Case {
    std::string name;
    std::optional<std::string> codec, pix_fmt;
    std::optional<std::int64_t> width, size, duration_ms;
    bool direct;
  };
  // 2^30 - 1 bytes. The "1 GiB" row adds the one byte back and lasts 1000 s, about 8.6 Mbit/s, so
  // its size alone refuses it.
  const std::int64_t gib_less_one = 1073741823;
  const std::vector<Case> cases = {
      // 59.9 Mbit/s at the largest size and width that still play.
      {"edge", "h264", "yuv420p", 2999, gib_less_one, 143405, true},
      {"3000 px", "h264", "yuv420p", 3000, gib_less_one, 143405, false},
      {"1 GiB", "h264", "yuv420p", 1920, gib_less_one + 1, 1000000, false},
      {"60 Mbit/s", "h264", "yuv420p", 1920, 7500000, 1000, false},
      // 500 ms counts as 1000: 56 Mbit/s, not 112.
      {"short", "h264", "yuv420p", 1920, 7000000, 500, true},
      {"no duration", "hevc", "yuv420p", 1920, 7000000, std::nullopt, true},
      {"10-bit", "hevc", "yuv420p10le", 3840, 500000000, 40000, false},
      {"prores", "prores", "yuv422p10le", 1920, 1000000, 10000, false},
      {"no pixel format", "h264", std::nullopt, 1920, 1000, 10000, false},
      {"no codec", std::nullopt, "yuv420p", 1920, 1000, 10000, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_direct_playback_format(c.codec, c.pix_fmt, c.width, c.size, c.duration_ms),
              c.direct)
        << c.name;
}

}  // namespace
}  // namespace corvak::yerel_oynatici
