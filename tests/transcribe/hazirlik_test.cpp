// The span map, the filter graph and the time limits of the speech audio.
#include "transcribe/wav_files.h"

#include <gtest/gtest.h>

namespace corvak::transcribe {
namespace {

TEST(SpeechSpanMap, PaddedMergedAndCapped) {
  struct Row {
    std::vector<SpeechSegment> segments;
    std::int64_t duration;
    std::vector<SpeechSpan> spans;
  };
  // Each segment grows by 400 ms at both ends, and spans that then overlap or touch are joined:
  // 1000-2000 and 2600-3000 become 600-2400 and 2200-3400, so one span 600-3400. A start below
  // zero is held at 0. The duration caps the last end (10200 becomes 10000), but a duration of 0
  // sets no cap.
  const Row rows[] = {
      {{{1000, 2000}, {2600, 3000}}, 0, {{600, 3400}}},
      {{{1000, 2000}, {2900, 3000}}, 0, {{600, 2400}, {2500, 3400}}},
      {{{1000, 2000}, {2800, 3000}}, 0, {{600, 3400}}},  // touching counts as joined
      {{{100, 300}}, 0, {{0, 700}}},
      {{{5000, 9800}}, 10000, {{4600, 10000}}},
      {{{1000, 5000}, {2000, 3000}}, 0, {{600, 5400}}},  // an end inside the last span keeps it
      {{}, 5000, {}},
  };
  for (const Row& row : rows) EXPECT_EQ(speech_span_map(row.segments, row.duration), row.spans);
}

TEST(SpeechFilterGraph, OneSpanAndSeveral) {
  EXPECT_EQ(
      speech_filter_graph({{0, 700}}),
      "[0:a]atrim=start=0.000:end=0.700,asetpts=PTS-STARTPTS[a0];[a0]concat=n=1:v=0:a=1[birlesik];"
      "[birlesik]apad=whole_dur=1.500[out]");
  // A span that another follows gets 0.6 s of silence after it, and the last one gets none. The
  // closing apad only fills audio shorter than 1.5 s up to that length, as it does for the 700 ms
  // span above.
  EXPECT_EQ(speech_filter_graph({{600, 2400}, {2500, 13405}}),
            "[0:a]atrim=start=0.600:end=2.400,asetpts=PTS-STARTPTS,apad=pad_dur=0.600[a0];"
            "[0:a]atrim=start=2.500:end=13.405,asetpts=PTS-STARTPTS[a1];"
            "[a0][a1]concat=n=2:v=0:a=1[birlesik];[birlesik]apad=whole_dur=1.500[out]");
}

TEST(SpeechAudioLimits, GrowWithTheFileUpToAnHour) {
  // The base is 120 s, which an unknown size gets unchanged; 100'000'000 bytes add 20 s.
  EXPECT_EQ(whole_audio_time_limit(100'000'000).count(), 140);
  EXPECT_EQ(whole_audio_time_limit(std::nullopt).count(), 120);
  EXPECT_EQ(whole_audio_time_limit(std::uint64_t{1} << 50).count(), 3600);
  // The cut has a smaller base of 60 s but grows faster: 64'000'000 bytes add 1000 s.
  EXPECT_EQ(speech_cut_time_limit(64'000'000).count(), 1060);
  EXPECT_EQ(speech_cut_time_limit(std::nullopt).count(), 60);
  EXPECT_EQ(speech_cut_time_limit(std::uint64_t{1} << 50).count(), 3600);
}

}  // namespace
}  // namespace corvak::transcribe
