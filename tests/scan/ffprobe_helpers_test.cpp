/*
 * Compares the ffmpeg arguments built by audio_input_args with literal expected lists, one case
 * per way of wiring the audio. No process is run.
 */
#include "scan/ffprobe_helpers.h"

#include <gtest/gtest.h>

namespace corvak {
namespace {

using Args = std::vector<std::string>;

TEST(AudioInputArgs, BuildsMapsAndMixGraphs) {
  struct Case {
    std::uint32_t n;
    std::optional<std::uint32_t> chosen;
    std::vector<std::string> filters;
    std::size_t k;
    scan::AudioInputArgs want;
  };
  // Several streams are mixed into k outputs, even if one was chosen; asplit appears only for k
  // above 1, and an empty filter becomes anull inside a graph. One stream is mapped directly by
  // its file-wide index. A count of 0 falls back to 0:a:0.
  const Case cases[] = {
      {2,
       std::nullopt,
       {"", ""},
       2,
       {{"-filter_complex",
         "[0:a:0][0:a:1]amix=inputs=2:duration=longest:normalize=0,asplit=2[a0][a1];[a0]anull[s0];["
         "a1]anull[s1]"},
        {Args{"-map", "[s0]"}, Args{"-map", "[s1]"}}}},
      {3,
       5,
       {"volume=2"},
       1,
       {{"-filter_complex",
         "[0:a:0][0:a:1][0:a:2]amix=inputs=3:duration=longest:normalize=0,volume=2[s0]"},
        {Args{"-map", "[s0]"}}}},
      {0, std::nullopt, {}, 1, {{}, {Args{"-map", "0:a:0"}}}},
      {1,
       2,
       {"", "loudnorm"},
       2,
       {{}, {Args{"-map", "0:2"}, Args{"-map", "0:2", "-af", "loudnorm"}}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scan::audio_input_args(c.n, c.chosen, c.filters, c.k), c.want) << c.n;
}

}  // namespace
}  // namespace corvak
