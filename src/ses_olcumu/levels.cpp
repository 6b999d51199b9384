/*
 * Computes levels, clipping and silence ranges, envelope and waveform in one pass over 16-bit
 * samples. analyse_levels polls the pipe and hands each read to feed(), which joins bytes into
 * samples; sample() ends a short block every 160 samples for the waveform and a block every 320
 * for everything else. Waveform points are either folded at several widths at once or built at the
 * end from stored short blocks, depending on whether a length was expected. finish() closes open
 * ranges and points on copies, so the running state stays as it was.
 */
#include "ses_olcumu/levels.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "surec/limited_run.h"

namespace corvak::ses_olcumu {
namespace {

// At 16 kHz this is 20 ms, and a short block is 10 ms, hence the factors 20 and 10 wherever block
// counts become milliseconds.
constexpr std::uint32_t kBlock = 320;
constexpr std::uint32_t kShortBlock = 160;
// 29205 / 32768 is about 0.891 of full scale, close to -1 dB. Clipping needs kClipRun such samples
// in a row, so a lone peak does not count.
constexpr int kClipLevel = 29205;
constexpr std::uint32_t kClipRun = 3;
constexpr double kSilentDb = -50.0;
// Keeps the logarithm finite: an amplitude of 0 gives -180 dB.
constexpr double kTiny = 1e-9;
constexpr std::size_t kMostPoints = 60000;
constexpr std::size_t kReadSize = 65536;

double decibels(double amplitude) { return 20.0 * std::log10(amplitude + kTiny); }

// Does not clamp, so callers must keep scale * value within 0 to 255.
std::uint8_t scaled_byte(double scale, double value) {
  return static_cast<std::uint8_t>(std::round(scale * value));
}

// Rounds up: 60000 short blocks fit width 1, 60001 need width 2. No blocks at all still give 1, so
// the width can be divided by.
std::size_t width_for(std::size_t shorts) {
  return std::max<std::size_t>(1, (shorts + kMostPoints - 1) / kMostPoints);
}

// Takes the sum of squared block levels, and `count` must not be 0. The second square root gives
// quiet sound more of the byte's range: an rms of 0.25 becomes 128 instead of 64.
std::uint8_t rms_byte(double squares_of_rms, std::size_t count) {
  const double rms = std::min(1.0, std::sqrt(squares_of_rms / static_cast<double>(count)));
  return scaled_byte(255.0, std::sqrt(rms));
}

}  // namespace

LevelAnalysis::LevelAnalysis(std::optional<double> expected_seconds) {
  if (!expected_seconds || !std::isfinite(*expected_seconds) || *expected_seconds <= 0) return;
  // The widths of lengths up to 60000 short blocks (ten minutes) either side.
  const auto expected = static_cast<std::size_t>(std::min(*expected_seconds, 1e9) * 100.0);
  // For 1800 s, 180000 short blocks need width 3, so widths 2, 3 and 4 are folded side by side;
  // for one minute it is 1 and 2. The cap above keeps the conversion to an integer in range.
  const std::size_t k = width_for(expected);
  for (std::size_t w = std::max<std::size_t>(1, k - 1); w <= k + 1; ++w)
    foldings_.push_back({w, {}});
}

void LevelAnalysis::Folding::add(std::uint8_t peak_byte, float rms) {
  peak = std::max(peak, peak_byte);
  squares += static_cast<double>(rms) * rms;
  if (++in_point < k) return;
  dalga.push_back(peak);
  dalga.push_back(rms_byte(squares, in_point));
  peak = 0;
  squares = 0;
  in_point = 0;
}

// Works on a copy, so the open point can still grow afterwards.
std::vector<std::uint8_t> LevelAnalysis::Folding::points() const {
  std::vector<std::uint8_t> out = dalga;
  if (in_point > 0) {
    out.push_back(peak);
    out.push_back(rms_byte(squares, in_point));
  }
  return out;
}

void LevelAnalysis::Folding::coarsen() {
  // The open point closes and points pair up; their loudness is undone from
  // its byte, which is as near as a stream this far off its length can get.
  if (in_point > 0) {
    dalga.push_back(peak);
    dalga.push_back(rms_byte(squares, in_point));
    peak = 0;
    squares = 0;
    in_point = 0;
  }
  std::vector<std::uint8_t> merged;
  merged.reserve(dalga.size() / 2 + 2);
  // Four bytes are two points of peak and loudness. An odd last point is carried over alone, and
  // its mean is taken over one.
  for (std::size_t j = 0; j < dalga.size(); j += 4) {
    std::uint8_t p = dalga[j];
    double squares_of_rms = 0;
    std::size_t n = 0;
    for (std::size_t q = j; q < std::min(j + 4, dalga.size()); q += 2) {
      p = std::max(p, dalga[q]);
      // Reverses the square root in rms_byte: byte 128 gives an rms of about 0.252. Its square is
      // what can be averaged.
      const double r = std::pow(dalga[q + 1] / 255.0, 2);
      squares_of_rms += r * r;
      ++n;
    }
    merged.push_back(p);
    merged.push_back(rms_byte(squares_of_rms, n));
  }
  dalga = std::move(merged);
  k *= 2;
}

void LevelAnalysis::keep_short(std::uint8_t peak_byte, float rms) {
  ++shorts_;
  if (foldings_.empty()) {
    short_peak_byte_.push_back(peak_byte);
    short_rms_.push_back(rms);
    return;
  }
  for (auto& f : foldings_) f.add(peak_byte, rms);
  // A width below the one this many blocks need can no longer be the answer.
  const std::size_t least = width_for(shorts_);
  while (foldings_.size() > 1 && foldings_.front().k < least) foldings_.erase(foldings_.begin());
  if (foldings_.front().k < least) foldings_.front().coarsen();
}

std::uint8_t envelope_byte(double highest_level_db) {
  // Maps -60..0 dB evenly onto 0..254: -30 dB gives 127.
  const double m = std::max(-120.0, highest_level_db);
  return scaled_byte(254.0, std::clamp((m + 60.0) / 60.0, 0.0, 1.0));
}

void LevelAnalysis::feed(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  // A read may end in the middle of a sample; its low byte waits here for the high byte that opens
  // the next call. An empty call leaves it waiting, and an odd byte at the very end is never used.
  if (pending_ && !bytes.empty()) {
    sample(static_cast<std::int16_t>(static_cast<std::uint16_t>(*pending_) |
                                     static_cast<std::uint16_t>(bytes[0]) << 8));
    pending_.reset();
    i = 1;
  }
  for (; i + 1 < bytes.size(); i += 2)
    sample(static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i]) |
                                     static_cast<std::uint16_t>(bytes[i + 1]) << 8));
  if (i < bytes.size()) pending_ = bytes[i];
}

void LevelAnalysis::Ranges::block(std::size_t i, bool flagged) {
  if (flagged) {
    if (!open) open = i;
    return;
  }
  close(i);
}

void LevelAnalysis::Ranges::close(std::size_t b) {
  if (!open) return;
  const std::size_t a = *open;
  open.reset();
  // The gap runs from the end of the last kept range to the start of this one. With a limit of 13,
  // a range ending at 50 absorbs one starting at 62 but not one starting at 63.
  if (!kept.empty() && a - kept.back().second < gap_limit)
    kept.back().second = b;
  else
    kept.emplace_back(a, b);
}

void LevelAnalysis::sample(std::int16_t s) {
  const double x = s / 32768.0;
  const double mag = std::fabs(x);
  sum_ += x * x;
  peak_ = std::max(peak_, mag);
  // Widened to int first, since the magnitude of -32768 does not fit 16 bits. The run carries over
  // block ends, so a run begun in one block can mark only the next as clipped.
  if (std::abs(static_cast<int>(s)) >= kClipLevel) {
    if (++clip_run_ >= kClipRun) {
      ++clipped_;
      short_clip_now_ = true;
    }
  } else {
    clip_run_ = 0;
  }
  short_peak_now_ = std::max(short_peak_now_, mag);
  short_sum_ += x * x;
  if (++short_count_ == kShortBlock) end_short_block();
  if (++count_ == kBlock) end_block();
}

void LevelAnalysis::end_short_block() {
  // Clipping takes 255; otherwise the square root of the peak is scaled to 254, so a peak of 0.25
  // gives 127 and cannot be mistaken for clipping.
  keep_short(
      short_clip_now_
          ? 255
          : scaled_byte(254.0, std::sqrt(std::min(
                                   1.0, static_cast<double>(static_cast<float>(short_peak_now_))))),
      static_cast<float>(std::sqrt(short_sum_ / kShortBlock)));
  short_peak_now_ = 0;
  short_sum_ = 0;
  short_count_ = 0;
  short_clip_now_ = false;
}

void LevelAnalysis::end_block() {
  const double rms = std::sqrt(sum_ / kBlock);
  const double level = decibels(rms);
  const bool clipped = clipped_ > 0;
  block_squares_ += rms * rms;
  block_top_ = std::max(block_top_, peak_);
  clipping_.block(blocks_, clipped);
  silence_.block(blocks_, level < kSilentDb);
  // Envelope byte k covers blocks 2k and 2k + 1.
  if (half_pair_) {
    zarf_.push_back(
        half_pair_->first || clipped ? 255 : envelope_byte(std::max(half_pair_->second, level)));
    half_pair_.reset();
  } else {
    half_pair_ = std::pair(clipped, level);
  }
  // Raised only after the ranges have used it as this block's index.
  ++blocks_;
  sum_ = 0;
  peak_ = 0;
  count_ = 0;
  clipped_ = 0;
}

// Samples after the last whole block do not count towards levels or length, though a whole 10 ms
// block among them still reaches the waveform.
std::optional<LevelResult> LevelAnalysis::finish() const {
  const std::size_t n = blocks_;
  if (n == 0) return std::nullopt;
  LevelResult r;
  r.ort_db = decibels(std::sqrt(block_squares_ / static_cast<double>(n)));
  r.tepe_db = decibels(block_top_);
  r.sure_ms = static_cast<std::uint32_t>(20 * n);

  // Gaps shorter than 0.25 s (12 blocks or fewer) join clipping ranges; gaps
  // shorter than 0.2 s (9 or fewer) join silence, which must last 0.8 s.
  Ranges clipping = clipping_, silence = silence_;
  clipping.close(n);
  silence.close(n);
  for (const auto& [a, b] : clipping.kept)
    r.events.push_back(
        {"patlama", static_cast<std::uint32_t>(20 * a), static_cast<std::uint32_t>(20 * b)});
  // The length is tested after joining: silences of 25 and 20 blocks with a gap of 5 make 50
  // blocks, or 1000 ms, and are reported though neither part would be.
  for (const auto& [a, b] : silence.kept)
    if (b - a >= 40)
      r.events.push_back(
          {"sessiz", static_cast<std::uint32_t>(20 * a), static_cast<std::uint32_t>(20 * b)});
  sort_events(r.events);

  r.zarf = zarf_;
  // An odd number of blocks leaves the last envelope step with one block instead of two.
  if (half_pair_) r.zarf.push_back(half_pair_->first ? 255 : envelope_byte(half_pair_->second));

  const std::size_t shorts = shorts_;
  if (!foldings_.empty()) {
    // The width the length needs when it was expected; else the nearest made.
    const std::size_t wanted = width_for(shorts);
    // The front is the narrowest width left. If 1800 s were expected but 60 s came, width 1 is
    // wanted and width 2 is used, giving 3000 points of 20 ms.
    const Folding* chosen = &foldings_.front();
    for (const auto& f : foldings_)
      if (f.k == wanted) chosen = &f;
    r.dalga_ms = static_cast<std::uint32_t>(10 * chosen->k);
    r.dalga = chosen->points();
    return r;
  }
  const std::size_t k = width_for(shorts);
  r.dalga_ms = static_cast<std::uint32_t>(10 * k);
  const std::size_t points = (shorts + k - 1) / k;
  r.dalga.reserve(2 * points);
  for (std::size_t j = 0; j < points; ++j) {
    // The last point may hold fewer short blocks and is averaged over its own count.
    const std::size_t from = j * k, to = std::min((j + 1) * k, shorts);
    std::uint8_t peak_byte = 0;
    double squares_of_rms = 0;
    for (std::size_t i = from; i < to; ++i) {
      peak_byte = std::max(peak_byte, short_peak_byte_[i]);
      squares_of_rms += static_cast<double>(short_rms_[i]) * short_rms_[i];
    }
    r.dalga.push_back(peak_byte);
    r.dalga.push_back(rms_byte(squares_of_rms, to - from));
  }
  return r;
}

StreamedLevels analyse_levels(int fd, std::chrono::milliseconds silence_limit,
                              std::optional<double> expected_seconds) {
  LevelAnalysis analysis(expected_seconds);
  std::vector<std::uint8_t> buffer(kReadSize);
  // Looked at in slices: a clip whose volume stopped answering ends the
  // reading before the silence limit does.
  const int slice_ms = static_cast<int>(std::min<std::int64_t>(silence_limit.count(), 250));
  auto heard = std::chrono::steady_clock::now();
  for (;;) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&p, 1, slice_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      // A requested end is reported as stalled too, so the caller kills the child instead of
      // waiting for it.
      if (runs_should_end() || std::chrono::steady_clock::now() - heard >= silence_limit)
        return {std::nullopt, true};
      continue;
    }
    heard = std::chrono::steady_clock::now();
    if (ready < 0) break;
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    // End of stream and a read error both stop here, and the result covers what was fed until
    // then.
    if (got <= 0) break;
    analysis.feed(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
  }
  return {analysis.finish(), false};
}

}  // namespace corvak::ses_olcumu
