/*
 * Scales a picture's first frame to a few grey pixels with ffmpeg and reduces them to one number,
 * either a difference hash or a variance that grows with sharp detail. Both entry points share
 * grey_frame and differ only in the filter and the arithmetic. The filter's size must match the
 * one the arithmetic assumes, 9 x 8 or 128 x 128, because only a lower bound on the byte count is
 * checked.
 */
#include "scan/picture_measures.h"

#include <algorithm>
#include <string>

#include "surec/limited_run.h"
#include "surec/programs.h"

namespace corvak::scan {

namespace {

constexpr std::uint64_t kPictureSeconds = 30;

// One frame of the picture through the filter, as raw grey bytes.
std::optional<std::string> grey_frame(const std::filesystem::path& picture, const char* filter) {
  Command command = ffmpeg_command();
  for (const char* a : {"-nostdin", "-v", "error", "-i"}) command.arg(a);
  command.arg(picture.string());
  for (const char* a : {"-frames:v", "1", "-vf"}) command.arg(a);
  command.arg(filter);
  for (const char* a : {"-f", "rawvideo", "-pix_fmt", "gray", "-"}) command.arg(a);
  auto run = run_limited_command("ffmpeg", command, kPictureSeconds);
  if (!run || !run->success) return std::nullopt;
  return std::move(run->out);
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::optional<std::uint64_t> difference_hash(std::span<const std::uint8_t> px) {
  if (px.size() < 72) return std::nullopt;
  std::uint64_t hash = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Shifting before each comparison leaves the pair at y = 0, x = 0 in the top bit after 64
      // rounds and the last pair in bit 0.
      hash <<= 1;
      if (px[y * 9 + x] < px[y * 9 + x + 1]) hash |= 1;
    }
  }
  return hash;
}

std::optional<double> laplacian_variance(std::span<const std::uint8_t> px) {
  constexpr int n = 128;
  if (px.size() < static_cast<std::size_t>(n * n)) return std::nullopt;
  const auto [lo, hi] = std::minmax_element(px.begin(), px.begin() + n * n);
  if (*lo == *hi) return std::nullopt;
  double sum = 0, sum_sq = 0;
  // The border is left out, as its pixels lack a neighbour; 126 x 126 = 15,876 values count.
  for (int y = 1; y < n - 1; ++y) {
    for (int x = 1; x < n - 1; ++x) {
      const int c = px[y * n + x];
      const double l = px[(y - 1) * n + x] + px[(y + 1) * n + x] + px[y * n + x - 1] +
                       px[y * n + x + 1] - 4.0 * c;
      sum += l;
      sum_sq += l * l;
    }
  }
  const double count = double(n - 2) * double(n - 2);
  const double mean = sum / count;
  return sum_sq / count - mean * mean;
}

std::optional<std::uint64_t> video_dhashes(const std::filesystem::path& picture) {
  auto frame = grey_frame(picture, "scale=9:8,format=gray");
  if (!frame) return std::nullopt;
  return difference_hash(bytes_of(*frame));
}

std::optional<double> grab_gray_frame(const std::filesystem::path& picture) {
  auto frame = grey_frame(picture, "scale=128:128,format=gray");
  if (!frame) return std::nullopt;
  return laplacian_variance(bytes_of(*frame));
}

}  // namespace corvak::scan
