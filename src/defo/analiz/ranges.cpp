/*
 * Turns the per-frame measures of a clip into time ranges of blur and shake, with a strength from
 * 0 to 1. Both detectors flag frames, flags_to_runs joins the flags into runs, and runs that are
 * too short or poorly supported are dropped before the rest are merged, sorted and cut to the
 * clip's duration. Blur is judged against the clip's own sharp frames, shake against a limit that
 * grows with camera speed. An index in the vectors stands for a moment in time, so the measures
 * must be in order with none left out.
 */
#include "defo/analiz/ranges.h"

#include <algorithm>
#include <cmath>
#include <compare>

namespace corvak::defo::analiz {
namespace {

constexpr double kT = kFrameIntervalMs;
constexpr double kFramesPerSecond = 1000.0 / kT;
// The clip's reference is a high quantile rather than the maximum, so a few unusually sharp frames
// do not set the standard.
constexpr double kReferenceQuantile = 0.9;
constexpr std::size_t kPresentForBlur = 10;
constexpr double kSoftShare = 0.35, kSoftCeiling = 100, kRatioShare = 0.5;
constexpr double kBrightShare = 0.6, kBrightFloor = 40;
constexpr double kMovingSpeed = 0.3;
constexpr double kJoinGapMs = 500;
constexpr double kFastestPan = 0.8;
constexpr double kLimitBase = 0.015, kLimitPerSpeed = 0.015;
constexpr std::int64_t kShortestShakeMs = 1000;
constexpr double kReversalStep = 0.0075;
constexpr double kFullShakeRms = 0.06;

// Frames in a span of milliseconds, to the nearest integer, at least one;
// counted as ms x 15 / 1000, since ms / (1000 / 15) lands just below 7.5 for
// 500 ms and would round to 7.
int frames_in(double ms) { return std::max(1, static_cast<int>(std::floor(ms * 15 / 1000 + 0.5))); }
// Runs are half-open, so their end index gives the start time of the first frame after the run.
std::int64_t ms_at(std::size_t frame) { return std::llround(kT * double(frame)); }

double mean_or_zero(const std::vector<double>& v) {
  if (v.empty()) return 0;
  double sum = 0;
  for (double x : v) sum += x;
  return sum / double(v.size());
}

double speed_of(double dx, double dy) { return kFramesPerSecond * std::hypot(dx, dy); }

}  // namespace

// A median over up to five neighbours, which removes single outliers. It needs three present
// values: a missing frame can be filled from its neighbours, and a present one with too few around
// it becomes missing. With four values the upper middle one is taken.
Series median_smooth_series(const Series& series) {
  Series out(series.size());
  const std::ptrdiff_t n = std::ptrdiff_t(series.size());
  std::vector<double> window;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    window.clear();
    for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(0, i - 2); j <= std::min(n - 1, i + 2); ++j)
      if (series[j]) window.push_back(*series[j]);
    if (window.size() < 3) continue;
    // strong_order is a total order even over NaN, where a plain less-than would break what sort
    // requires.
    std::sort(window.begin(), window.end(),
              [](double a, double b) { return std::strong_order(a, b) < 0; });
    out[i] = window[window.size() / 2];
  }
  return out;
}

std::vector<double> present_values(const Series& series) {
  std::vector<double> out;
  for (const auto& v : series)
    if (v) out.push_back(*v);
  return out;
}

// Picks an existing value by rounding the rank down, without interpolation: for ten values and q =
// 0.9, floor(0.9 x 9) = 8, the second largest. Values that are not finite are dropped first, and
// nothing left gives nullopt.
std::optional<double> quantile_of(std::vector<double> values, double q) {
  std::erase_if(values, [](double v) { return !std::isfinite(v); });
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const double share = std::clamp(q, 0.0, 1.0);
  return values[static_cast<std::size_t>(std::floor(share * double(values.size() - 1)))];
}

std::vector<std::pair<std::size_t, std::size_t>> flags_to_runs(const std::vector<bool>& flags,
                                                               double t) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::optional<std::size_t> start;
  // Goes one step past the end, where on is false, so that a run reaching the last frame is closed
  // too.
  for (std::size_t i = 0; i <= flags.size(); ++i) {
    const bool on = i < flags.size() && flags[i];
    if (on && !start) start = i;
    if (!on && start) {
      runs.emplace_back(*start, i);
      start.reset();
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> joined;
  for (const auto& run : runs) {
    // At 15 frames a second a gap of 7 frames (467 ms) is bridged and one of 8 (533 ms) is not. A
    // joined run therefore can contain frames that were never flagged, and callers must allow for
    // them.
    if (!joined.empty() && t * double(run.first - joined.back().second) < kJoinGapMs)
      joined.back().second = run.second;
    else
      joined.push_back(run);
  }
  return joined;
}

std::vector<double> running_median(std::span<const double> values, int radius) {
  const std::ptrdiff_t n = std::ptrdiff_t(values.size());
  std::vector<double> out(values.size());
  std::vector<double> window;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    window.assign(values.begin() + std::max<std::ptrdiff_t>(0, i - radius),
                  values.begin() + std::min(n, i + radius + 1));
    std::sort(window.begin(), window.end());
    const std::size_t c = window.size();
    // The window shrinks at both ends, so its count can be even; the two middle values are then
    // averaged.
    out[i] = c % 2 ? window[c / 2] : (window[c / 2 - 1] + window[c / 2]) / 2;
  }
  return out;
}

// Separates shaking from intended movement. The running median stands for the pan, what remains is
// summed into a path, and the path's local mean is taken away so that drift does not build up.
// With radius 1, steps 0, 0, 1, 0, 0 sum to 0, 0, 1, 1, 1 and come out as 0, -0.33, 0.33, 0, 0.
std::vector<double> jitter_path(std::span<const double> values, int radius) {
  const auto median = running_median(values, radius);
  const std::ptrdiff_t n = std::ptrdiff_t(values.size());
  std::vector<double> summed(values.size());
  double c = 0;
  for (std::ptrdiff_t i = 0; i < n; ++i) summed[i] = c += values[i] - median[i];
  std::vector<double> out(values.size());
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const std::ptrdiff_t from = std::max<std::ptrdiff_t>(0, i - radius),
                         to = std::min(n - 1, i + radius);
    double sum = 0;
    for (std::ptrdiff_t j = from; j <= to; ++j) sum += summed[j];
    out[i] = summed[i] - sum / double(to - from + 1);
  }
  return out;
}

namespace {

struct BlurSeries {
  Series smoothed_sharpness, smoothed_ratio;
  double sharpness_reference = 0, ratio_reference = 0;
};

// Returns nullopt when either series has fewer than ten values after smoothing; both callers then
// report no blur.
std::optional<BlurSeries> blur_series(std::span<const FrameMeasure> measures) {
  Series sharpness(measures.size()), ratio(measures.size());
  for (std::size_t i = 0; i < measures.size(); ++i) {
    if (measures[i].sharpness_kind == 1) sharpness[i] = measures[i].sharpness;
    if (measures[i].ratio_present) ratio[i] = measures[i].ratio;
  }
  BlurSeries b{median_smooth_series(sharpness), median_smooth_series(ratio), 0, 0};
  const auto s = present_values(b.smoothed_sharpness);
  const auto r = present_values(b.smoothed_ratio);
  if (s.size() < kPresentForBlur || r.size() < kPresentForBlur) return std::nullopt;
  const auto ps = quantile_of(s, kReferenceQuantile);
  const auto pr = quantile_of(r, kReferenceQuantile);
  if (!ps || !pr) return std::nullopt;
  b.sharpness_reference = *ps;
  b.ratio_reference = *pr;
  return b;
}

// TooFast has no usable dx and dy but surely means movement. A valid step of 0.02 a frame is about
// 0.3 pictures a second, the limit. Undetermined and Inconsistent do not count as moving.
bool moving(const FrameMeasure& m) {
  return m.motion == MotionStatus::TooFast ||
         (m.motion == MotionStatus::Valid && speed_of(m.dx, m.dy) > kMovingSpeed);
}

}  // namespace

// The result has one flag per measure, all false when the clip offers no reference. A frame must
// be soft by both sharpness and ratio, bright enough, and away from fast motion, which blurs a
// picture without a focus fault.
std::vector<bool> blur_frame_flags(std::span<const FrameMeasure> measures) {
  std::vector<bool> flags(measures.size(), false);
  const auto b = blur_series(measures);
  if (!b) return flags;
  std::vector<double> brightness;
  for (const auto& m : measures)
    if (m.stats_present) brightness.push_back(m.brightness);
  const auto median = quantile_of(brightness, 0.5);
  // Dark frames lack detail for other reasons than focus. A median brightness of 120 puts the
  // floor at 72; one of 50 would give 30, so 40 applies.
  const double floor = median ? std::max(kBrightShare * *median, kBrightFloor) : kBrightFloor;
  const std::ptrdiff_t n = std::ptrdiff_t(measures.size());
  // Eight frames, so motion clears the flags of up to eight frames on either side of it.
  const int w = frames_in(500);
  std::vector<bool> near_motion(measures.size(), false);
  for (std::ptrdiff_t i = 0; i < n; ++i)
    if (moving(measures[i]))
      for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(0, i - w); j <= std::min(n - 1, i + w); ++j)
        near_motion[j] = true;
  // The ceiling keeps very sharp clips from flagging frames that are still detailed: a reference
  // of 200 gives 70, while 400 would give 140 and is held at 100.
  const double soft = std::min(kSoftShare * b->sharpness_reference, kSoftCeiling);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const auto& s = b->smoothed_sharpness[i];
    const auto& r = b->smoothed_ratio[i];
    flags[i] = s && r && *s < soft && *r < kRatioShare * b->ratio_reference &&
               measures[i].stats_present && measures[i].brightness >= floor && !near_motion[i];
  }
  return flags;
}

std::vector<DefectRange> blur_ranges(std::span<const FrameMeasure> measures) {
  std::vector<DefectRange> out;
  const auto b = blur_series(measures);
  if (!b) return out;
  for (const auto& [s, e] : flags_to_runs(blur_frame_flags(measures), kT)) {
    const std::int64_t bas = ms_at(s), son = ms_at(e);
    // Half a second is enough for a range that starts in the first three seconds; later ones need
    // a full second.
    if (son - bas < (bas < 3000 ? 500 : 1000)) continue;
    std::size_t valid = 0;
    std::vector<double> sharpness;
    for (std::size_t i = s; i < e; ++i) {
      if (measures[i].motion == MotionStatus::Valid) ++valid;
      if (b->smoothed_sharpness[i]) sharpness.push_back(*b->smoothed_sharpness[i]);
    }
    // At least half of the run must have a confirmed motion: a run of 15 frames needs 8.
    if (2 * valid < e - s) continue;
    // The strength is the share of sharpness lost: a mean of 50 against a reference of 200 gives
    // 0.75.
    const double guc =
        b->sharpness_reference > 0 ? 1 - mean_or_zero(sharpness) / b->sharpness_reference : 0;
    out.push_back({bas, son, std::clamp(guc, 0.0, 1.0), DefectKind::Bulanik});
  }
  return out;
}

// Handles each unbroken stretch of Valid motion on its own, because the summed path means nothing
// across a gap. Both result vectors keep one entry per frame; frames without a full window stay at
// their defaults.
ShakeWindows shake_windows(std::span<const FrameMeasure> measures) {
  const std::size_t n = measures.size();
  ShakeWindows out{std::vector<ShakeWindow>(n), std::vector<std::pair<double, double>>(n, {0, 0})};
  const int w1 = frames_in(500), w2 = frames_in(350);
  // 8 + 5 = 13 frames. A window reads jitter up to 8 frames from its centre, and that jitter
  // averages 5 more, so this distance keeps both inside the stretch.
  const std::size_t margin = std::size_t(w1 + w2);
  for (std::size_t y0 = 0; y0 < n;) {
    if (measures[y0].motion != MotionStatus::Valid) {
      ++y0;
      continue;
    }
    std::size_t end = y0;
    while (end < n && measures[end].motion == MotionStatus::Valid) ++end;
    const std::size_t m = end - y0;
    // At least 27 frames, or 1.8 seconds, are needed for a single window to fit.
    if (m > 2 * margin) {
      std::vector<double> x(m), y(m);
      for (std::size_t k = 0; k < m; ++k) x[k] = measures[y0 + k].dx, y[k] = measures[y0 + k].dy;
      const auto jx = jitter_path(x, w2), jy = jitter_path(y, w2);
      const auto px = running_median(x, w2), py = running_median(y, w2);
      std::vector<double> speed(m);
      for (std::size_t k = 0; k < m; ++k) {
        out.jitter[y0 + k] = {jx[k], jy[k]};
        // Speed comes from the median motion, so the shaking itself does not raise the limit it is
        // compared with.
        speed[k] = speed_of(px[k], py[k]);
      }
      const double count = 2 * w1 + 1;
      for (std::size_t k = margin; k + margin < m; ++k) {
        double squares = 0, speeds = 0;
        bool too_fast = false;
        for (std::size_t j = k - w1; j <= k + w1; ++j) {
          too_fast = too_fast || speed[j] > kFastestPan;
          squares += jx[j] * jx[j] + jy[j] * jy[j];
          speeds += speed[j];
        }
        // One frame of a very fast pan rules out the whole window, which then stays not valid.
        if (too_fast) continue;
        // The limit rises with the mean speed, as a moving camera is allowed more unrest: 0.4
        // pictures a second gives 0.015 + 0.015 x 0.4 = 0.021.
        out.windows[y0 + k] = {true, std::sqrt(squares / count),
                               kLimitBase + kLimitPerSpeed * (speeds / count)};
      }
    }
    y0 = end;
  }
  return out;
}

// Values within the step on either side of zero keep the last direction, so small noise around
// zero adds nothing. 0.01, 0.002, -0.01, 0.01 counts 2; the first swing only sets the direction.
int count_reversals(std::span<const double> jitter) {
  int reversals = 0, state = 0;
  for (double v : jitter) {
    if (v > kReversalStep) {
      if (state < 0) ++reversals;
      state = 1;
    } else if (v < -kReversalStep) {
      if (state > 0) ++reversals;
      state = -1;
    }
  }
  return reversals;
}

bool enough_reversals(int reversals, std::int64_t span_ms) {
  // Three reversals at least, and 1.5 for each second: 2000 ms needs 3, 3000 ms needs 5 and 4000
  // ms needs 6. This tells shaking from a single jolt or a slow sway.
  return reversals >= 3 && !(double(span_ms) / 1000 * 1.5 > reversals);
}

std::vector<DefectRange> shake_ranges(std::span<const FrameMeasure> measures) {
  const auto shake = shake_windows(measures);
  std::vector<bool> flags(measures.size());
  for (std::size_t i = 0; i < measures.size(); ++i)
    flags[i] = shake.windows[i].valid && shake.windows[i].rms > shake.windows[i].limit;
  std::vector<DefectRange> out;
  for (const auto& [s, e] : flags_to_runs(flags, kT)) {
    const std::int64_t bas = ms_at(s), son = ms_at(e);
    if (son - bas < kShortestShakeMs) continue;
    std::vector<double> jx, jy, rms;
    for (std::size_t i = s; i < e; ++i) {
      jx.push_back(shake.jitter[i].first);
      jy.push_back(shake.jitter[i].second);
      // Bridged frames may have no valid window, and their zero rms would pull the strength down.
      if (shake.windows[i].valid) rms.push_back(shake.windows[i].rms);
    }
    // The axis with more reversals decides, so shaking in one direction alone is enough.
    if (!enough_reversals(std::max(count_reversals(jx), count_reversals(jy)), son - bas)) continue;
    // A mean rms of 0.03 gives a strength of 0.5; 0.06 and above give 1.
    out.push_back(
        {bas, son, std::clamp(mean_or_zero(rms) / kFullShakeRms, 0.0, 1.0), DefectKind::Sarsinti});
  }
  return out;
}

void sort_defect_ranges(std::vector<DefectRange>& ranges) {
  // Ordered by start, then end. The stable sort keeps blur ahead of shake when both are equal,
  // since blur is inserted first.
  std::stable_sort(ranges.begin(), ranges.end(), [](const DefectRange& a, const DefectRange& b) {
    return std::pair(a.bas_ms, a.son_ms) < std::pair(b.bas_ms, b.son_ms);
  });
}

std::vector<DefectRange> finish_defect_ranges(std::vector<DefectRange> blur,
                                              std::vector<DefectRange> shake,
                                              std::int64_t duration_ms) {
  blur.insert(blur.end(), shake.begin(), shake.end());
  sort_defect_ranges(blur);
  // The last frame's end can lie past the duration. The inner max keeps an end from falling before
  // its start, so a range that starts beyond the duration shrinks to zero length but stays in the
  // list. The order survives, as ranges with the same start are cut at the same bound.
  for (auto& r : blur) r.son_ms = std::min(r.son_ms, std::max(r.bas_ms, duration_ms));
  return blur;
}

std::vector<DefectRange> build_defect_ranges(std::span<const FrameMeasure> measures,
                                             std::int64_t duration_ms) {
  return finish_defect_ranges(blur_ranges(measures), shake_ranges(measures), duration_ms);
}

}  // namespace corvak::defo::analiz
