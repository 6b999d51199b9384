// The WAV reader and the segment rules of voice-activity mode.
#include <gtest/gtest.h>

#include <cmath>

#include "pictures.h"
#include "vad.h"

using namespace corvak::embedder;
using namespace corvak::embedder::testing;

namespace {

// Probabilities for windows of 32 ms: `loud` windows at 0.9, the rest at 0.05.
std::vector<float> windows(size_t n, std::initializer_list<std::pair<size_t, size_t>> loud) {
  // Each pair is half open: {31, 50} makes windows 31 to 49 loud, which is 992 to 1600 ms.
  std::vector<float> p(n, 0.05f);
  for (auto [a, b] : loud)
    for (size_t k = a; k < b; ++k) p[k] = 0.9f;
  return p;
}

// Builds one RIFF chunk with a little-endian size. An odd body gets a zero byte after it that the
// size does not count, so "abc" is stored as 4 bytes with size 3.
std::string chunk(const std::string& id, const std::string& body) {
  std::string s = id;
  uint32_t n = uint32_t(body.size());
  for (int i = 0; i < 4; ++i) s += char((n >> (8 * i)) & 0xFF);
  return s + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

}  // namespace

// Times are window numbers times 32 ms. Quiet windows 50 to 54 are bridged, but with 55 quiet too
// the segment ends at 50 * 32 = 1600, where the quiet began, and the next starts at 56 * 32 =
// 1792. Speech from window 95 is still open at 3200 and lasts 160 ms, so it is kept; from window
// 98 it lasts 64 ms and is dropped. A NaN in window 10 extends speech to 11 * 32 = 352.
TEST(VadSegments, SilenceRules) {
  struct Row {
    const char* what;
    std::vector<float> p;
    int64_t duration;
    std::vector<Segment> kept;
  } rows[] = {
      {"five quiet windows stay one segment",
       windows(100, {{31, 50}, {55, 70}}),
       3200,
       {{992, 2240}}},
      {"the sixth quiet window ends it",
       windows(100, {{31, 50}, {56, 70}}),
       3200,
       {{992, 1600}, {1792, 2240}}},
      {"one loud window is too short", windows(100, {{31, 32}}), 3200, {}},
      {"open speech is closed at the end of the file",
       windows(100, {{95, 96}}),
       3200,
       {{3040, 3200}}},
      {"open speech shorter than 100 ms is dropped", windows(100, {{98, 99}}), 3200, {}},
      {"a window between the thresholds keeps speech going",
       [] {
         auto p = windows(40, {{2, 10}});
         for (size_t k = 10; k < 20; ++k) p[k] = 0.25f;
         return p;
       }(),
       1280,
       {{64, 640}}},
      {"a NaN window does not end speech",
       [] {
         auto p = windows(40, {{2, 10}});
         p[10] = std::nanf("");
         return p;
       }(),
       1280,
       {{64, 352}}},
  };
  for (const Row& r : rows) EXPECT_EQ(speech_segments(r.p, r.duration), r.kept) << r.what;
}

TEST(VadSegments, PaddingAndMerging) {
  std::vector<Segment> close{{992, 1984}, {2208, 2976}};
  // Each side gets 80 ms. The first pair becomes 912 to 2064 and 2128 to 3056, and the 64 ms left
  // between them is merged away; the second pair keeps a gap of 160 ms and stays apart.
  EXPECT_EQ(pad_and_merge(close, 10000), (std::vector<Segment>{{912, 3056}}));
  std::vector<Segment> apart{{992, 1984}, {2304, 2976}};
  EXPECT_EQ(pad_and_merge(apart, 10000), (std::vector<Segment>{{912, 2064}, {2224, 3056}}));
  std::vector<Segment> edges{{40, 500}, {900, 1000}};
  // Padding is cut at 0 and at the duration of 1000.
  EXPECT_EQ(pad_and_merge(edges, 1000), (std::vector<Segment>{{0, 580}, {820, 1000}}));
  // (580 + 180) / 1000 = 0.76. A duration of zero must give 0 rather than a division by zero.
  EXPECT_FLOAT_EQ(speech_density(pad_and_merge(edges, 1000), 1000), 0.76f);
  EXPECT_EQ(speech_density({}, 0), 0.0f);
}

TEST(VadWav, ChunkWalk) {
  const std::string fmt16 = [] {
    std::string w = wav_bytes(1, 1, 16000, 16, "");
    // Skips the 12 bytes of "RIFF", size and "WAVE", then takes the 8-byte chunk header and its 16
    // bytes of fields.
    return w.substr(12, 8 + 16);  // the "fmt " chunk alone
  }();
  // Wraps freely chosen chunks and computes the size for them, so the rows can vary order and
  // content.
  auto riff = [](const std::string& chunks) {
    std::string body = "WAVE" + chunks;
    std::string s = "RIFF";
    for (int i = 0; i < 4; ++i) s += char((body.size() >> (8 * i)) & 0xFF);
    return s + body;
  };
  // Samples are scaled by 1 / 32768, which makes these exactly 0.5 and -1.
  const std::string two = pcm16({16384, -32768});
  // Rows with samples must decode; the others must fail with exactly this error. The "header only"
  // row has neither format nor data and expects the format message, so that check comes first.
  // Literals with zero bytes need the explicit length 16, or the string would stop at the first
  // one. A size of 0xFFFFFFFF added to a position in 32 bits would wrap to a small number and seem
  // to fit.
  struct Row {
    const char* what;
    std::string bytes;
    std::optional<std::vector<float>> samples;
    std::string error;
  } rows[] = {
      {"plain", riff(fmt16 + chunk("data", two)), std::vector<float>{0.5f, -1.0f}, ""},
      {"LIST before and an odd chunk after",
       riff(chunk("LIST", "abc") + fmt16 + chunk("data", two) + chunk("junk", "x")),
       std::vector<float>{0.5f, -1.0f}, ""},
      {"odd data byte ignored", riff(fmt16 + chunk("data", two + "z")),
       std::vector<float>{0.5f, -1.0f}, ""},
      {"a later data chunk wins", riff(fmt16 + chunk("data", pcm16({1})) + chunk("data", two)),
       std::vector<float>{0.5f, -1.0f}, ""},
      {"too short", "RIFF", std::nullopt, "geçerli bir WAV değil"},
      {"not WAVE", std::string("RIFF\x04\0\0\0AVI LIST", 16), std::nullopt,
       "geçerli bir WAV değil"},
      {"header only", std::string("RIFF\x04\0\0\0WAVEabcd", 16), std::nullopt,
       "VAD 16 kHz mono PCM16 WAV bekliyor"},
      {"8-bit", wav_bytes(1, 1, 16000, 8, "ab"), std::nullopt,
       "VAD 16 kHz mono PCM16 WAV bekliyor"},
      {"float", wav_bytes(3, 1, 16000, 32, "abcd"), std::nullopt,
       "VAD 16 kHz mono PCM16 WAV bekliyor"},
      {"extensible", wav_bytes(0xFFFE, 1, 16000, 16, "ab"), std::nullopt,
       "VAD 16 kHz mono PCM16 WAV bekliyor"},
      {"48 kHz", wav_bytes(1, 1, 48000, 16, "ab"), std::nullopt,
       "VAD 16 kHz mono PCM16 WAV bekliyor"},
      {"no data", riff(fmt16), std::nullopt, "WAV ses verisi yok"},
      {"data larger than the file", riff(fmt16) + "data\xff\xff\xff\x7f" + two, std::nullopt,
       "WAV ses verisi yok"},
      {"size near 4 GiB does not wrap", riff(fmt16) + "data\xff\xff\xff\xff" + two, std::nullopt,
       "WAV ses verisi yok"},
  };
  for (const Row& r : rows) {
    auto got = read_vad_wav(r.bytes);
    if (r.samples) {
      ASSERT_TRUE(got) << r.what << ": " << got.error();
      EXPECT_EQ(*got, *r.samples) << r.what;
    } else {
      ASSERT_FALSE(got) << r.what;
      EXPECT_EQ(got.error(), r.error) << r.what;
    }
  }
}
