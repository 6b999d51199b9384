#pragma once
// What each small gray frame of a clip tells about focus and camera motion:
// its brightness, its sharpness (variance of the Laplacian) and how much of
// it survives halving, and the motion since the previous frame, found by
// block matching coarse to fine over a three-level pyramid and confirmed on
// local blocks so that a match on one bright patch is not taken for motion.
#include <cstdint>
#include <span>
#include <vector>

namespace corvak::defo::analiz {

inline constexpr int kFrameSide = 128;
inline constexpr std::size_t kFrameBytes = kFrameSide * kFrameSide;

enum class MotionStatus : std::uint8_t {
  Valid = 0,
  Undetermined = 1,
  TooFast = 2,
  Inconsistent = 3
};

struct FrameMeasure {
  bool stats_present = false;
  double brightness = 0;
  int sharpness_kind = 0;  // 1 when the Laplacian variance was computed
  double sharpness = 0;
  bool ratio_present = false;
  double ratio = 0;  // sharpness at full size over sharpness at half size
  MotionStatus motion = MotionStatus::Undetermined;
  double dx = 0, dy = 0;  // in picture widths and heights; only when Valid
};

// Levels 128, 64 and 32 pixels square, each with its mean gray value.
struct GrayPyramid {
  std::vector<std::uint8_t> level[3];
  double mean[3] = {0, 0, 0};
};

// (a + b + c + d + 2) >> 2 over each 2 x 2 block; odd edges dropped.
std::vector<std::uint8_t> halve_gray_image(std::span<const std::uint8_t> image, int width,
                                           int height);
GrayPyramid build_gray_pyramid(std::span<const std::uint8_t> frame);

struct BlockMatch {
  int x = 0, y = 0;           // the best offset
  std::vector<double> costs;  // every tried offset, rows of y, each row of x
};
BlockMatch match_block_offsets(const GrayPyramid& previous, const GrayPyramid& current, int level,
                               int cx, int cy, int radius);

// The measures of one frame against the one before it (none for the first).
FrameMeasure measure_frame(const GrayPyramid& current, const GrayPyramid* previous);

// Reads 16384-byte frames from the descriptor until it ends; a short last
// frame is dropped. Does not close the descriptor.
std::vector<FrameMeasure> measure_frames(int fd);

}  // namespace corvak::defo::analiz
