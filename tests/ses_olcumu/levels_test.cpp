// Level analysis over sample streams cut into awkward reads: blocks, levels,
// clipping and silence ranges, envelope and waveform.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ses_olcumu/levels.h"

namespace corvak::ses_olcumu {
namespace {

using Samples = std::vector<std::int16_t>;

std::vector<std::uint8_t> bytes_of(const Samples& samples) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(samples.size() * 2);
  for (const auto s : samples) {
    const auto u = static_cast<std::uint16_t>(s);
    bytes.push_back(static_cast<std::uint8_t>(u & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return bytes;
}

// Fed in reads of `step` bytes, so samples straddle the read boundaries.
std::optional<LevelResult> analyse(const Samples& samples, std::size_t step) {
  const auto bytes = bytes_of(samples);
  LevelAnalysis analysis;
  for (std::size_t at = 0; at < bytes.size(); at += step)
    analysis.feed(std::span(bytes).subspan(at, std::min(step, bytes.size() - at)));
  return analysis.finish();
}

// Blocks of a steady level: a square wave of the given amplitude.
void add_blocks(Samples& s, std::size_t blocks, std::int16_t amplitude) {
  for (std::size_t i = 0; i < blocks * 320; ++i)
    s.push_back(static_cast<std::int16_t>(i % 2 ? amplitude : -amplitude));
}
// Three full-scale samples in the middle of block `b` of a moderate signal.
void clip_block(Samples& s, std::size_t b) {
  for (std::size_t i = 0; i < 3; ++i) s[b * 320 + 100 + i] = 32767;
}

using Events = std::vector<SoundEvent>;

struct Row {
  std::string name;
  Samples samples;
  std::optional<std::uint32_t> sure_ms;  // none: no result at all
  Events events;
  std::size_t dalga_points = 0;
  std::optional<std::uint8_t> first_zarf;
};

Samples zeros(std::size_t n) { return Samples(n, 0); }

std::vector<Row> rows() {
  std::vector<Row> r;
  r.push_back({"fewer than one block", zeros(319), std::nullopt, {}, 0, {}});
  r.push_back({"one block and ten samples", zeros(330), 20, {}, 2, 0});
  r.push_back({"digital silence", zeros(16000), 1000, {{"sessiz", 0, 1000}}, 100, 0});
  {
    Samples s = zeros(320);
    s[10] = s[11] = 32767;
    r.push_back({"two full-scale samples do not clip", s, 20, {}, 2, {}});
  }
  {
    Samples s = zeros(320);
    s[10] = s[11] = s[12] = -32768;
    r.push_back({"three at -32768 clip", s, 20, {{"patlama", 0, 20}}, 2, 255});
  }
  {
    Samples s;
    add_blocks(s, 3, 3000);
    s[318] = s[319] = s[320] = 32767;
    r.push_back(
        {"a clipped run carries into the next block", s, 60, {{"patlama", 20, 40}}, 6, 255});
  }
  {
    Samples s;
    add_blocks(s, 30, 3000);
    clip_block(s, 10);
    clip_block(s, 22);
    r.push_back({"clipping 11 blocks apart is one range", s, 600, {{"patlama", 200, 460}}, 60, {}});
  }
  {
    Samples s;
    add_blocks(s, 30, 3000);
    clip_block(s, 10);
    clip_block(s, 24);
    r.push_back({"clipping 13 blocks apart is two",
                 s,
                 600,
                 {{"patlama", 200, 220}, {"patlama", 480, 500}},
                 60,
                 {}});
  }
  {
    Samples s;
    add_blocks(s, 5, 3000);
    add_blocks(s, 40, 0);
    add_blocks(s, 5, 3000);
    r.push_back({"forty silent blocks", s, 1000, {{"sessiz", 100, 900}}, 100, {}});
  }
  {
    Samples s;
    add_blocks(s, 5, 3000);
    add_blocks(s, 39, 0);
    add_blocks(s, 5, 3000);
    r.push_back({"thirty-nine silent blocks", s, 980, {}, 98, {}});
  }
  {
    Samples s;
    add_blocks(s, 4, 1036);  // -30 dB
    r.push_back({"-30 dB", s, 80, {}, 8, 127});
  }
  return r;
}

TEST(LevelAnalysis, BlocksEventsAndBytesDoNotDependOnHowTheStreamIsRead) {
  for (const auto& row : rows()) {
    for (const std::size_t step :
         {std::size_t{1}, std::size_t{7}, std::size_t{4095}, std::size_t{1} << 20}) {
      SCOPED_TRACE(row.name + ", reads of " + std::to_string(step));
      auto result = analyse(row.samples, step);
      ASSERT_EQ(result.has_value(), row.sure_ms.has_value());
      if (!result) continue;
      EXPECT_EQ(result->sure_ms, *row.sure_ms);
      EXPECT_EQ(result->events, row.events);
      EXPECT_EQ(result->zarf.size(), (*row.sure_ms / 20 + 1) / 2);
      EXPECT_EQ(result->dalga_ms, 10u);
      EXPECT_EQ(result->dalga.size(), 2 * row.dalga_points);
      if (row.first_zarf) {
        EXPECT_EQ(result->zarf[0], *row.first_zarf);
      }
    }
  }
}

TEST(LevelAnalysis, SilenceMeasuresMinus180AndClippingMarksItsEnvelopePair) {
  auto silent = analyse(zeros(16000), 4096);
  ASSERT_TRUE(silent);
  EXPECT_DOUBLE_EQ(silent->ort_db, -180.0);
  EXPECT_DOUBLE_EQ(silent->tepe_db, -180.0);
  for (auto b : silent->zarf) EXPECT_EQ(b, 0);

  // Clipping in the third of four blocks: pair 1 is 255, pair 0 a level.
  Samples s;
  add_blocks(s, 4, 3000);
  clip_block(s, 2);
  auto clipped = analyse(s, 4096);
  ASSERT_TRUE(clipped);
  ASSERT_EQ(clipped->zarf.size(), 2u);
  EXPECT_LT(clipped->zarf[0], 255);
  EXPECT_EQ(clipped->zarf[1], 255);
  // The waveform point of the clipped short block (block 2's first half) is 255.
  EXPECT_EQ(clipped->dalga[2 * 4], 255);
  EXPECT_EQ(clipped->dalga[2 * 3], clipped->dalga[0]);
  EXPECT_NEAR(clipped->tepe_db, 0.0, 0.001);
}

TEST(LevelAnalysis, ASteadySignalGivesItsLevelsAndWaveformBytes) {
  Samples s;
  add_blocks(s, 3, 3000);  // 3000 / 32768 of full scale, peak and rms alike
  auto result = analyse(s, 333);
  ASSERT_TRUE(result);
  EXPECT_NEAR(result->ort_db, -20.766, 0.001);
  EXPECT_NEAR(result->tepe_db, -20.766, 0.001);
  // Peak byte round(254 * sqrt(p)), power byte round(255 * sqrt(r)).
  EXPECT_EQ(result->dalga, std::vector<std::uint8_t>(12, 77));
  // round(254 * (60 - 20.766) / 60) for both envelope steps.
  EXPECT_EQ(result->zarf, (std::vector<std::uint8_t>{166, 166}));
}

TEST(LevelAnalysis, EnvelopeBytesFollowTheLevelScale) {
  struct Case {
    double db;
    std::uint8_t byte;
  };
  for (const auto& c : {Case{-180, 0}, Case{-60, 0}, Case{-30, 127}, Case{0, 254}, Case{3, 254}})
    EXPECT_EQ(envelope_byte(c.db), c.byte) << c.db;
}

TEST(LevelAnalysis, TwoHoursOfSoundGiveSixtyThousandWaveformPoints) {
  // 720000 short blocks of 10 ms.
  const std::vector<std::uint8_t> chunk(65536, 0);
  const std::uint64_t total = 720000ull * 160 * 2;
  LevelAnalysis analysis;
  for (std::uint64_t at = 0; at < total; at += chunk.size())
    analysis.feed(std::span(chunk).first(std::min<std::uint64_t>(chunk.size(), total - at)));
  auto result = analysis.finish();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->dalga_ms, 120u);
  EXPECT_EQ(result->dalga.size(), 2u * 60000);
  EXPECT_EQ(result->sure_ms, 7200000u);
}

// `seconds` of a sound whose loudness wanders, fed in 64 KiB reads to an
// analysis expecting `expected` seconds (none: no expectation).
std::optional<LevelResult> wandering_sound(double seconds, std::optional<double> expected) {
  std::vector<std::uint8_t> chunk(65536);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i + 1 < chunk.size(); i += 2) {
    seed = seed * 1664525u + 1013904223u;
    const auto s =
        static_cast<std::uint16_t>(static_cast<std::int16_t>((seed >> 16) % 20001) - 10000);
    chunk[i] = static_cast<std::uint8_t>(s & 0xff);
    chunk[i + 1] = static_cast<std::uint8_t>(s >> 8);
  }
  LevelAnalysis analysis(expected);
  const auto total = static_cast<std::uint64_t>(seconds * 32000);
  std::uint64_t round = 0;
  for (std::uint64_t at = 0; at < total; at += chunk.size(), ++round) {
    // Quieter and louder stretches, so neighbouring points differ.
    const auto quiet = static_cast<std::uint8_t>(round % 5);
    std::vector<std::uint8_t> part(
        chunk.begin(), chunk.begin() + std::min<std::uint64_t>(chunk.size(), total - at));
    for (std::size_t i = 1; i < part.size(); i += 2)
      part[i] = static_cast<std::uint8_t>(static_cast<std::int8_t>(part[i]) >> quiet);
    analysis.feed(part);
  }
  return analysis.finish();
}

TEST(LevelAnalysis, AnExpectedLengthFoldsTheWaveformToTheSameBytes) {
  // Expected 650 s: point widths 1 to 3 are folded as the sound streams; a
  // length that ends on any of them gives the bytes of the unexpected analysis.
  for (const double seconds : {650.0, 590.0, 1250.0}) {
    SCOPED_TRACE(seconds);
    const auto plain = wandering_sound(seconds, std::nullopt);
    const auto folded = wandering_sound(seconds, 650.0);
    ASSERT_TRUE(plain && folded);
    EXPECT_EQ(folded->dalga_ms, plain->dalga_ms);
    EXPECT_EQ(folded->dalga, plain->dalga);
    EXPECT_EQ(folded->zarf, plain->zarf);
    EXPECT_EQ(folded->sure_ms, plain->sure_ms);
  }
}

TEST(LevelAnalysis, ALengthFarFromTheExpectedOneStillGivesABoundedWaveform) {
  struct Case {
    double seconds, expected;
    std::uint32_t dalga_ms;
  };
  // Twenty minutes where one was expected: widths 1 and 2 outgrown, points
  // pair up to width 4. One minute where twenty were expected: width 2.
  for (const auto& c : {Case{1250, 60, 40}, Case{60, 1250, 20}}) {
    SCOPED_TRACE(c.seconds);
    const auto result = wandering_sound(c.seconds, c.expected);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->dalga_ms, c.dalga_ms);
    EXPECT_LE(result->dalga.size(), 2u * 60000);
    const auto points =
        (static_cast<std::size_t>(c.seconds * 100) + c.dalga_ms / 10 - 1) / (c.dalga_ms / 10);
    EXPECT_NEAR(static_cast<double>(result->dalga.size()) / 2, static_cast<double>(points), 1.0);
    EXPECT_EQ(result->sure_ms, static_cast<std::uint32_t>(c.seconds * 1000));
  }
}

TEST(LevelAnalysis, AStreamThatFallsSilentIsGivenUp) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const auto bytes = bytes_of(zeros(640));
  ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  auto stalled = analyse_levels(fds[0], std::chrono::milliseconds(200));
  EXPECT_TRUE(stalled.stalled);
  EXPECT_FALSE(stalled.levels);
  ::close(fds[1]);
  auto ended = analyse_levels(fds[0], std::chrono::milliseconds(200));
  EXPECT_FALSE(ended.stalled);
  ::close(fds[0]);
}

TEST(LevelAnalysis, AStreamReadToItsEndIsAnalysed) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const auto bytes = bytes_of(zeros(3201));
  ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fds[1]);
  auto read = analyse_levels(fds[0], std::chrono::seconds(120));
  ::close(fds[0]);
  ASSERT_TRUE(read.levels);
  EXPECT_EQ(read.levels->sure_ms, 200u);
}

}  // namespace
}  // namespace corvak::ses_olcumu
