#include "ses_olcumu/levels.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <limits>
#include <string>

namespace corvak::ses_olcumu {
namespace {

constexpr std::uint32_t kBlock = 320;
constexpr std::uint32_t kShortBlock = 160;
constexpr int kClipLevel = 29205;
constexpr std::uint32_t kClipRun = 3;
constexpr double kSilentDb = -50.0;
constexpr double kTiny = 1e-9;
constexpr std::size_t kMostPoints = 60000;
constexpr std::size_t kReadSize = 65536;

double decibels(double amplitude) { return 20.0 * std::log10(amplitude + kTiny); }

std::uint8_t scaled_byte(double scale, double value) {
  return static_cast<std::uint8_t>(std::round(scale * value));
}

struct Range {
  std::size_t a, b;
};

// Maximal runs of flagged blocks, merged across gaps shorter than
// `gap_limit` blocks (compared in whole blocks: 20 ms steps).
template <class Flag>
std::vector<Range> merged_ranges(std::size_t n, Flag flagged, std::size_t gap_limit) {
  std::vector<Range> kept;
  std::size_t i = 0;
  while (i < n) {
    if (!flagged(i)) {
      ++i;
      continue;
    }
    std::size_t b = i;
    while (b < n && flagged(b)) ++b;
    if (!kept.empty() && i - kept.back().b < gap_limit)
      kept.back().b = b;
    else
      kept.push_back({i, b});
    i = b;
  }
  return kept;
}

}  // namespace

std::uint8_t envelope_byte(double highest_level_db) {
  const double m = std::max(-120.0, highest_level_db);
  return scaled_byte(254.0, std::clamp((m + 60.0) / 60.0, 0.0, 1.0));
}

void LevelAnalysis::feed(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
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

void LevelAnalysis::sample(std::int16_t s) {
  const double x = s / 32768.0;
  const double mag = std::fabs(x);
  sum_ += x * x;
  peak_ = std::max(peak_, mag);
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
  if (++short_count_ == kShortBlock) {
    short_peak_.push_back(static_cast<float>(short_peak_now_));
    short_rms_.push_back(static_cast<float>(std::sqrt(short_sum_ / kShortBlock)));
    short_clip_.push_back(short_clip_now_ ? 1 : 0);
    short_peak_now_ = 0;
    short_sum_ = 0;
    short_count_ = 0;
    short_clip_now_ = false;
  }
  if (++count_ == kBlock) {
    block_rms_.push_back(std::sqrt(sum_ / kBlock));
    block_peak_.push_back(peak_);
    block_clipped_.push_back(clipped_);
    sum_ = 0;
    peak_ = 0;
    count_ = 0;
    clipped_ = 0;
  }
}

std::optional<LevelResult> LevelAnalysis::finish() const {
  const std::size_t n = block_rms_.size();
  if (n == 0) return std::nullopt;
  LevelResult r;
  std::vector<double> level(n);
  double squares = 0, top = 0;
  for (std::size_t i = 0; i < n; ++i) {
    level[i] = decibels(block_rms_[i]);
    squares += block_rms_[i] * block_rms_[i];
    top = std::max(top, block_peak_[i]);
  }
  r.ort_db = decibels(std::sqrt(squares / static_cast<double>(n)));
  r.tepe_db = decibels(top);
  r.sure_ms = static_cast<std::uint32_t>(20 * n);

  // Gaps shorter than 0.25 s (12 blocks or fewer) join clipping ranges; gaps
  // shorter than 0.2 s (9 or fewer) join silence, which must last 0.8 s.
  for (const auto& [a, b] :
       merged_ranges(n, [&](std::size_t i) { return block_clipped_[i] > 0; }, 13))
    r.events.push_back({"patlama", static_cast<std::uint32_t>(20 * a),
                        static_cast<std::uint32_t>(20 * b)});
  for (const auto& [a, b] : merged_ranges(n, [&](std::size_t i) { return level[i] < kSilentDb; }, 10))
    if (b - a >= 40)
      r.events.push_back({"sessiz", static_cast<std::uint32_t>(20 * a),
                          static_cast<std::uint32_t>(20 * b)});
  sort_events(r.events);

  r.zarf.reserve((n + 1) / 2);
  for (std::size_t k = 0; 2 * k < n; ++k) {
    const std::size_t first = 2 * k, last = std::min(2 * k + 1, n - 1);
    bool clipped = false;
    double highest = -std::numeric_limits<double>::infinity();
    for (std::size_t i = first; i <= last; ++i) {
      clipped = clipped || block_clipped_[i] > 0;
      highest = std::max(highest, level[i]);
    }
    r.zarf.push_back(clipped ? 255 : envelope_byte(highest));
  }

  const std::size_t shorts = short_peak_.size();
  const std::size_t k = std::max<std::size_t>(1, (shorts + kMostPoints - 1) / kMostPoints);
  r.dalga_ms = static_cast<std::uint32_t>(10 * k);
  const std::size_t points = (shorts + k - 1) / k;
  r.dalga.reserve(2 * points);
  for (std::size_t j = 0; j < points; ++j) {
    const std::size_t from = j * k, to = std::min((j + 1) * k, shorts);
    bool clipped = false;
    double p = 0, squares_of_rms = 0;
    for (std::size_t i = from; i < to; ++i) {
      clipped = clipped || short_clip_[i] != 0;
      p = std::max(p, static_cast<double>(short_peak_[i]));
      squares_of_rms += static_cast<double>(short_rms_[i]) * short_rms_[i];
    }
    r.dalga.push_back(clipped ? 255 : scaled_byte(254.0, std::sqrt(std::clamp(p, 0.0, 1.0))));
    const double rms = std::min(1.0, std::sqrt(squares_of_rms / static_cast<double>(to - from)));
    r.dalga.push_back(scaled_byte(255.0, std::sqrt(rms)));
  }
  return r;
}

StreamedLevels analyse_levels(int fd, std::chrono::milliseconds silence_limit) {
  LevelAnalysis analysis;
  std::vector<std::uint8_t> buffer(kReadSize);
  const int wait_ms = static_cast<int>(std::min<std::int64_t>(silence_limit.count(), 1 << 30));
  for (;;) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&p, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return {std::nullopt, true};
    if (ready < 0) break;
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    analysis.feed(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
  }
  return {analysis.finish(), false};
}

}  // namespace corvak::ses_olcumu
