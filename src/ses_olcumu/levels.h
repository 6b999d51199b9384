#pragma once
// Level analysis of a clip's sound as it streams from ffmpeg (16 kHz mono
// signed 16-bit little-endian): mean and peak level, clipping and silence
// ranges, the 40 ms envelope and the waveform. The signal is never held whole.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "ses_olcumu/sound_trace.h"

namespace corvak::ses_olcumu {

struct LevelResult {
  double ort_db = 0;
  double tepe_db = 0;
  std::uint32_t sure_ms = 0;
  std::vector<std::uint8_t> zarf;
  std::vector<std::uint8_t> dalga;
  std::uint32_t dalga_ms = 0;
  std::vector<SoundEvent> events;  // clipping and silence, sorted by start
};

class LevelAnalysis {
 public:
  LevelAnalysis() = default;
  // With the sound's expected length (the probe's duration), the waveform is
  // folded into points as it streams, for every point width that a length
  // within ten minutes of it would give; memory then stays flat however long
  // the clip. A stream that ends far from it still gets at most 60000 points.
  explicit LevelAnalysis(std::optional<double> expected_seconds);

  // Any split of the byte stream gives the same result.
  void feed(std::span<const std::uint8_t> bytes);
  // Nothing when no whole 20 ms block arrived.
  std::optional<LevelResult> finish() const;

 private:
  // A run of flagged blocks [a, b), merged with the kept run before it when
  // the gap is shorter than `gap_limit` blocks.
  struct Ranges {
    std::size_t gap_limit;
    std::vector<std::pair<std::size_t, std::size_t>> kept;
    std::optional<std::size_t> open;
    void block(std::size_t i, bool flagged);
    void close(std::size_t n);
  };

  // Waveform points of a fixed width, made as the short blocks end.
  struct Folding {
    std::size_t k;
    std::vector<std::uint8_t> dalga;  // finished points, two bytes each
    std::uint8_t peak = 0;
    double squares = 0;
    std::size_t in_point = 0;
    void add(std::uint8_t peak_byte, float rms);
    // The finished points and the open one.
    std::vector<std::uint8_t> points() const;
    // Halves the point count when the stream outgrew every expected width.
    void coarsen();
  };

  void sample(std::int16_t s);
  void end_block();
  void end_short_block();
  void keep_short(std::uint8_t peak_byte, float rms);

  // Blocks are folded in as they end, so only the envelope grows with them.
  std::size_t blocks_ = 0;
  double block_squares_ = 0, block_top_ = 0;
  Ranges clipping_{13, {}, {}};
  Ranges silence_{10, {}, {}};
  std::vector<std::uint8_t> zarf_;
  std::optional<std::pair<bool, double>> half_pair_;  // clipped, level of an even block

  // Per short block: its waveform peak byte (255 when clipped) and its rms.
  // The peak byte is monotone in the peak, so a point's byte is the largest
  // of its short blocks' bytes. Deques grow without doubling their storage.
  // Kept only when no expected length was given.
  std::deque<std::uint8_t> short_peak_byte_;
  std::deque<float> short_rms_;
  std::size_t shorts_ = 0;
  std::vector<Folding> foldings_;  // by rising width

  double sum_ = 0, peak_ = 0;
  std::uint32_t count_ = 0, clipped_ = 0;
  double short_sum_ = 0, short_peak_now_ = 0;
  std::uint32_t short_count_ = 0;
  bool short_clip_now_ = false;
  std::uint32_t clip_run_ = 0;
  std::optional<std::uint8_t> pending_;
};

// The envelope byte of a step whose loudest block has this level (dB):
// -60 dB and below is 0, 0 dB and above 254; 255 is left for clipping.
std::uint8_t envelope_byte(double highest_level_db);

struct StreamedLevels {
  std::optional<LevelResult> levels;
  bool stalled = false;  // the stream stayed silent past the limit
};

// Reads the descriptor to its end in 64 KiB reads. A stream that gives no
// byte for `silence_limit` is given up on (stalled, no levels).
StreamedLevels analyse_levels(int fd, std::chrono::milliseconds silence_limit,
                              std::optional<double> expected_seconds = std::nullopt);

}  // namespace corvak::ses_olcumu
