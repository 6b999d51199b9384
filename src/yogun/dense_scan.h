#pragma once
// Dense scans: corvak-atlas --yogun decodes a frame a second (every two after
// the first half hour) and reports each frame's difference hash, sharpness
// and, on request, its text rectangles and a model frame. Times go in batches
// of 120 so one hung run costs at most 10 s a time plus 30 s. The scan writes
// nothing to the catalogue; model frames live in the batches' folders until
// the result is discarded.
//
//   auto times = dense_frame_times(duration_s, std::nullopt);
//   auto scan = run_dense_scan(video, work, times, ScanWants{.text = true}, stop);
//   if (scan) { auto text = split_dense_results(*scan); scan->discard(); }
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "yogun/text_boxes.h"

namespace corvak::yogun {

using StopTest = std::function<bool()>;
using TimeRanges = std::vector<std::pair<double, double>>;  // seconds, both ends inclusive

inline constexpr std::size_t kDenseBatch = 120;

struct DenseScanRow {
  std::optional<std::uint64_t> dhash;
  std::optional<TextBoxes> kutular;
  std::optional<std::filesystem::path> model;
  double istenen = 0;
  double t = 0;
  double netlik = 0;
  bool hata = false;
};

struct DenseScanResult {
  std::vector<DenseScanRow> rows;
  std::vector<double> missed;
  std::vector<std::filesystem::path> frame_folders;
  std::size_t requested = 0;
  // Removes the kept frame folders with what is left in them.
  void discard();
};

struct TextBoxFrame {
  std::optional<std::uint64_t> dhash;
  TextBoxes kutular;
  double t = 0;
  double netlik = 0;
};

struct DenseTextScan {
  std::vector<TextBoxFrame> frames;
  std::vector<double> unread;
  std::size_t requested = 0;
};

enum class ScanEnd { Unavailable, Stopped };

struct ScanWants {
  bool model = false;
  bool text = false;
};

std::vector<double> dense_frame_times(double duration_s, const std::optional<TimeRanges>& ranges);

std::expected<DenseScanResult, ScanEnd> run_dense_scan(const std::filesystem::path& video,
                                                       const std::filesystem::path& work_folder,
                                                       const std::vector<double>& times,
                                                       ScanWants wants, const StopTest& stop);

// One output line of a batch: its index and row, none for a line to skip.
std::optional<std::pair<std::size_t, DenseScanRow>> read_dense_line(
    std::string_view line, const std::vector<double>& batch, const std::filesystem::path& folder);
// Hexadecimal digits with an optional leading "+".
std::optional<std::uint64_t> parse_dhash(std::string_view text);

// None is "no text": there were rows and none gave text rectangles.
std::optional<DenseTextScan> split_dense_results(const DenseScanResult& result);

// The detection cache a visual round leaves for the text pass (TespitOnbellegi).
std::string detection_cache_text(const DenseScanResult& result, const std::vector<double>& times);
struct DetectionCache {
  std::uint64_t surum = 0;
  std::uint64_t istenen = 0;
  double ilk = 0, son = 0;
  std::vector<double> eksik;
  std::vector<DenseScanRow> kareler;
};
std::optional<DetectionCache> read_detection_cache(std::string_view text);

}  // namespace corvak::yogun
