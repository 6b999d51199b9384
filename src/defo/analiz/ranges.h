#pragma once
// From per-frame measures to the stretches a user wants to know about: soft
// picture while the camera holds still enough to tell (blur), and quick
// back-and-forth of the camera while it is not panning fast (shake). The
// thresholds are the clip's own where they can be: sharpness against its 90th
// percentile, brightness against its median.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "defo/analiz/frame_measures.h"

namespace corvak::defo::analiz {

inline constexpr double kFrameIntervalMs = 1000.0 / 15.0;

enum class DefectKind : std::uint8_t { Bulanik, Sarsinti };

struct DefectRange {
  std::int64_t bas_ms = 0, son_ms = 0;  // start inclusive, end exclusive
  double guc = 0;                       // 0 to 1
  DefectKind tur = DefectKind::Bulanik;
  bool operator==(const DefectRange&) const = default;
};

using Series = std::vector<std::optional<double>>;

Series median_smooth_series(const Series& series);
std::vector<double> present_values(const Series& series);
std::optional<double> quantile_of(std::vector<double> values, double q);
// Runs [start, end) of true flags, joined across gaps shorter than 500 ms.
std::vector<std::pair<std::size_t, std::size_t>> flags_to_runs(const std::vector<bool>& flags,
                                                               double t);
std::vector<double> running_median(std::span<const double> values, int radius);
// The quick part of the motion: the summed motion less its running median,
// less its own running mean.
std::vector<double> jitter_path(std::span<const double> values, int radius);

// Which frames are soft, bright enough and away from camera motion.
std::vector<bool> blur_frame_flags(std::span<const FrameMeasure> measures);
std::vector<DefectRange> blur_ranges(std::span<const FrameMeasure> measures);

struct ShakeWindow {
  bool valid = false;
  double rms = 0, limit = 0;
};
struct ShakeWindows {
  std::vector<ShakeWindow> windows;
  std::vector<std::pair<double, double>> jitter;
};
ShakeWindows shake_windows(std::span<const FrameMeasure> measures);
// Direction changes beyond 0.0075 picture widths.
int count_reversals(std::span<const double> jitter);
// At least 3 reversals, and at least 1.5 a second.
bool enough_reversals(int reversals, std::int64_t span_ms);
std::vector<DefectRange> shake_ranges(std::span<const FrameMeasure> measures);

// Stable, by start then end.
void sort_defect_ranges(std::vector<DefectRange>& ranges);
// Blur then shake, sorted, each end cut to the clip's duration (never before its start).
std::vector<DefectRange> finish_defect_ranges(std::vector<DefectRange> blur,
                                              std::vector<DefectRange> shake,
                                              std::int64_t duration_ms);
std::vector<DefectRange> build_defect_ranges(std::span<const FrameMeasure> measures,
                                             std::int64_t duration_ms);

}  // namespace corvak::defo::analiz
