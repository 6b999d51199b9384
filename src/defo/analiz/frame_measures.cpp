/*
 * Turns raw gray frames read from a descriptor into one FrameMeasure apiece. measure_frames drives
 * the work: it fills a frame buffer, builds a pyramid and hands it to measure_frame together with
 * the pyramid of the frame before. Sharpness comes from the two larger levels, while motion is
 * first found on the smallest level and refined on the way up to full size. Motion is always
 * relative to the previous pyramid, so frames have to arrive in order and without gaps.
 */
#include "defo/analiz/frame_measures.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <optional>

#include "scan/kapak_secimi.h"

namespace corvak::defo::analiz {
namespace {

constexpr double kEpsilon = 2.220446049250313e-16;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Six pixels on the 32-pixel level are 24 at full size. A best match on this edge is reported as
// too fast, so the largest coarse step that gets refined is 5, or 20 full-size pixels between two
// frames.
constexpr int kCoarseRadius = 6;
// The lowest cost must stay below this share of the mean cost, both in the coarse search and in
// the block check: costs averaging 10 need a minimum under 8 to count as a distinct match.
constexpr double kFlatCostShare = 0.8;
constexpr double kLargestCentreCost = 24.0;
constexpr int kBlock = 24;
constexpr int kBlockOrigins[4] = {8, 36, 64, 92};
constexpr int kBlockSearch = 2;
constexpr double kBlockTexture = 6.0;
constexpr int kBlocksNeeded = 4;
constexpr double kBlocksAgreeing = 0.7;

int side_of(int level) { return kFrameSide >> level; }

// The brightness change between the frames, to the nearest gray step.
int brightness_offset(const GrayPyramid& previous, const GrayPyramid& current, int level) {
  // Added to the previous frame's pixels before differencing, so that an exposure change is not
  // taken for a mismatch: means of 100.2 and 103.9 give +4.
  return static_cast<int>(std::round(current.mean[level] - previous.mean[level]));
}

double mean_of(const std::vector<std::uint8_t>& pixels) {
  double sum = 0;
  for (auto p : pixels) sum += p;
  return pixels.empty() ? 0 : sum / double(pixels.size());
}

// Whether local blocks confirm the global motion (gx, gy) at full size.
bool blocks_agree(const GrayPyramid& previous, const GrayPyramid& current, int gx, int gy) {
  const auto& p = previous.level[0];
  const auto& c = current.level[0];
  const int k = brightness_offset(previous, current, 0);
  const auto at = [](const std::vector<std::uint8_t>& img, int x, int y) {
    return int(img[std::size_t(y) * kFrameSide + x]);
  };
  int reliable = 0, agreeing = 0;
  for (int yb : kBlockOrigins)
    for (int xb : kBlockOrigins) {
      // A block whose search area would leave the picture is skipped. With gx = 12 the blocks at
      // 92 would reach 92 + 12 + 24 + 2 = 130, past 128, so that column drops out.
      if (xb + gx - kBlockSearch < 0 || xb + gx + kBlock + kBlockSearch > kFrameSide ||
          yb + gy - kBlockSearch < 0 || yb + gy + kBlock + kBlockSearch > kFrameSide)
        continue;
      double sum = 0, sum_sq = 0;
      for (int r = 0; r < kBlock; ++r)
        for (int col = 0; col < kBlock; ++col) {
          const double v = at(p, xb + col, yb + r);
          sum += v;
          sum_sq += v * v;
        }
      const double n = kBlock * kBlock;
      const double m = sum / n;
      // Too little contrast to place the block reliably. The max keeps a variance that rounding
      // pushed just below zero out of the square root.
      if (std::sqrt(std::max(sum_sq / n - m * m, 0.0)) < kBlockTexture) continue;
      double best = kInfinity, total = 0;
      int best_ox = 0, best_oy = 0;
      for (int oy = -kBlockSearch; oy <= kBlockSearch; ++oy)
        for (int ox = -kBlockSearch; ox <= kBlockSearch; ++ox) {
          long cost = 0;
          for (int r = 0; r < kBlock; ++r)
            for (int col = 0; col < kBlock; ++col)
              cost += std::abs(k + at(p, xb + col, yb + r) -
                               at(c, xb + gx + ox + col, yb + gy + oy + r));
          const double v = double(cost) / n;
          total += v;
          if (v < best) best = v, best_ox = ox, best_oy = oy;
        }
      const double mean_cost = total / double((2 * kBlockSearch + 1) * (2 * kBlockSearch + 1));
      // The strict comparison also rejects a block that matches equally well everywhere, even when
      // all its costs are 0.
      if (!(best < kFlatCostShare * mean_cost)) continue;
      ++reliable;
      // The search reaches 2 pixels around the global motion but agreement ends at 1, so a block
      // that fits best at 2 counts against it.
      if (std::abs(best_ox) <= 1 && std::abs(best_oy) <= 1) ++agreeing;
    }
  // Four reliable blocks need three agreeing, since 0.7 x 4 = 2.8. With fewer than four the motion
  // is refused even if they all agree.
  return reliable >= kBlocksNeeded && double(agreeing) >= kBlocksAgreeing * double(reliable);
}

// A parabola through the centre cost and its two neighbours, when the centre
// is the lowest of the nine.
double sub_pixel(double before, double centre, double after) {
  // The steeper side sets the scale, and the shift goes toward the cheaper neighbour: costs 10, 4,
  // 8 give d = 12 and 2 / 12 = 0.17 toward after. A neighbour with infinite cost makes d infinite
  // and the shift 0.
  const double d = 2 * (std::max(before, after) - centre);
  if (!(d > kEpsilon) || !std::isfinite(d)) return 0;
  return std::clamp((before - after) / d, -0.5, 0.5);
}

// Works from level 2 up to level 0, doubling the offset found on one level to centre the search on
// the next. Returns that set no status leave the motion Undetermined, and dx and dy are written
// only on the way to Valid.
void measure_motion(FrameMeasure& m, const GrayPyramid& previous, const GrayPyramid& current) {
  m.motion = MotionStatus::Undetermined;
  const BlockMatch coarse = match_block_offsets(previous, current, 2, 0, 0, kCoarseRadius);
  double lowest = kInfinity, total = 0;
  int finite = 0;
  for (double c : coarse.costs)
    if (std::isfinite(c)) lowest = std::min(lowest, c), total += c, ++finite;
  if (finite == 0) return;
  // Must come before the edge test: on a featureless picture all costs tie, the first offset (-6,
  // -6) stands, and it would be reported as TooFast instead of Undetermined.
  if (!(lowest < kFlatCostShare * (total / finite))) return;
  if (std::abs(coarse.x) == kCoarseRadius || std::abs(coarse.y) == kCoarseRadius) {
    m.motion = MotionStatus::TooFast;
    return;
  }
  const BlockMatch middle =
      match_block_offsets(previous, current, 1, 2 * coarse.x, 2 * coarse.y, 1);
  BlockMatch fine = match_block_offsets(previous, current, 0, 2 * middle.x, 2 * middle.y, 1);
  int cx = 2 * middle.x, cy = 2 * middle.y;
  // Recentres the search on its own best offset, at most twice, so that the costs used below
  // surround the offset found.
  for (int again = 0; again < 2 && (fine.x != cx || fine.y != cy); ++again) {
    cx = fine.x, cy = fine.y;
    fine = match_block_offsets(previous, current, 0, cx, cy, 1);
  }
  // The nine costs run row by row: 4 is the centre, 3 and 5 its left and right neighbours, 1 and 7
  // those above and below.
  const double c0 = fine.costs[4];
  if (!std::isfinite(c0) || c0 > kLargestCentreCost) return;
  const int gx = fine.x, gy = fine.y;
  if (!blocks_agree(previous, current, gx, gy)) {
    m.motion = MotionStatus::Inconsistent;
    return;
  }
  double sx = gx, sy = gy;
  if (std::none_of(fine.costs.begin(), fine.costs.end(), [c0](double c) { return c < c0; })) {
    sx += sub_pixel(fine.costs[3], c0, fine.costs[5]);
    sy += sub_pixel(fine.costs[1], c0, fine.costs[7]);
  }
  m.motion = MotionStatus::Valid;
  // A positive dx means the content moved right; 6.4 pixels become 0.05 of the picture width.
  m.dx = sx / kFrameSide;
  m.dy = sy / kFrameSide;
}

}  // namespace

// Adding 2 before the shift rounds to nearest: 1, 2, 2, 2 sum to 7 and give 2 rather than 1. The
// image must hold at least width x height bytes.
std::vector<std::uint8_t> halve_gray_image(std::span<const std::uint8_t> image, int width,
                                           int height) {
  const int w = width / 2, h = height / 2;
  std::vector<std::uint8_t> out(std::size_t(std::max(w, 0)) * std::size_t(std::max(h, 0)));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto px = [&](int xx, int yy) { return unsigned(image[std::size_t(yy) * width + xx]); };
      out[std::size_t(y) * w + x] =
          static_cast<std::uint8_t>((px(2 * x, 2 * y) + px(2 * x + 1, 2 * y) +
                                     px(2 * x, 2 * y + 1) + px(2 * x + 1, 2 * y + 1) + 2) >>
                                    2);
    }
  return out;
}

GrayPyramid build_gray_pyramid(std::span<const std::uint8_t> frame) {
  GrayPyramid p;
  // A longer frame is cut and a shorter one padded with zeros, so the levels have the full size
  // that the matching indexes into without checks.
  p.level[0].assign(frame.begin(), frame.begin() + std::min(frame.size(), kFrameBytes));
  p.level[0].resize(kFrameBytes);
  p.level[1] = halve_gray_image(p.level[0], kFrameSide, kFrameSide);
  p.level[2] = halve_gray_image(p.level[1], kFrameSide / 2, kFrameSide / 2);
  for (int l = 0; l < 3; ++l) p.mean[l] = mean_of(p.level[l]);
  return p;
}

BlockMatch match_block_offsets(const GrayPyramid& previous, const GrayPyramid& current, int level,
                               int cx, int cy, int radius) {
  const int s = side_of(level);
  const auto& p = previous.level[level];
  const auto& c = current.level[level];
  const int k = brightness_offset(previous, current, level);
  BlockMatch match{cx, cy, {}};
  match.costs.reserve(std::size_t(2 * radius + 1) * std::size_t(2 * radius + 1));
  double best = kInfinity;
  for (int oy = cy - radius; oy <= cy + radius; ++oy)
    for (int ox = cx - radius; ox <= cx + radius; ++ox) {
      const int x0 = std::max(0, -ox), x1 = std::min(s, s - ox);
      const int y0 = std::max(0, -oy), y1 = std::min(s, s - oy);
      const long area = long(std::max(x1 - x0, 0)) * long(std::max(y1 - y0, 0));
      double cost = kInfinity;
      // Offsets that leave less than half the picture overlapping cost infinity, since a small
      // overlap can match by chance. At full size a shift of 70 leaves 58 x 128 = 7424 of 16384
      // pixels and is refused.
      if (area > 0 && 2 * area >= long(s) * s) {
        long sum = 0;
        for (int y = y0; y < y1; ++y) {
          const std::uint8_t* prow = &p[std::size_t(y) * s];
          const std::uint8_t* crow = &c[std::size_t(y + oy) * s + ox];
          for (int x = x0; x < x1; ++x) sum += std::abs(k + int(prow[x]) - int(crow[x]));
        }
        // The mean per pixel, so that offsets with different overlaps can be compared.
        cost = double(sum) / double(area);
      }
      // The first offset stands until a strictly lower cost replaces it.
      if (match.costs.empty() || cost < best) {
        best = cost;
        match.x = ox, match.y = oy;
      }
      // Refused offsets are stored too, because callers find neighbours by their position in this
      // list.
      match.costs.push_back(cost);
    }
  return match;
}

FrameMeasure measure_frame(const GrayPyramid& current, const GrayPyramid* previous) {
  FrameMeasure m;
  const auto full = scan::frame_quality_stats(current.level[0], kFrameSide, kFrameSide);
  const auto half = scan::frame_quality_stats(current.level[1], kFrameSide / 2, kFrameSide / 2);
  m.stats_present = full.kind != scan::FrameKind::Absent;
  m.brightness = full.mean;
  if (full.kind == scan::FrameKind::Textured) {
    m.sharpness_kind = 1;
    m.sharpness = full.value;
    // Keeps the division away from a half-size sharpness of practically zero; the ratio is then
    // left absent.
    if (half.kind == scan::FrameKind::Textured && half.value > kEpsilon) {
      m.ratio_present = true;
      m.ratio = full.value / half.value;
    }
  }
  if (previous) measure_motion(m, *previous, current);
  return m;
}

std::vector<FrameMeasure> measure_frames(int fd) {
  std::vector<FrameMeasure> measures;
  std::vector<std::uint8_t> frame(kFrameBytes);
  std::optional<GrayPyramid> previous;
  for (;;) {
    std::size_t got = 0;
    while (got < kFrameBytes) {
      // A pipe may hand over less than a frame at a time, so reads continue until the buffer is
      // full. An interrupted read is repeated; the end of the stream or another error returns the
      // measures so far.
      const ssize_t n = ::read(fd, frame.data() + got, kFrameBytes - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return measures;
      got += std::size_t(n);
    }
    GrayPyramid current = build_gray_pyramid(frame);
    measures.push_back(measure_frame(current, previous ? &*previous : nullptr));
    // Replaced only after measure_frame has used the old pyramid through its pointer.
    previous = std::move(current);
  }
}

}  // namespace corvak::defo::analiz
