/*
 * Fills the missing darkness ratios in the catalogue and does the pixel arithmetic behind both
 * measures. The pass lists its sheets under one hold of the catalogue lock, decodes each with
 * ffmpeg while the lock is free, then takes it again for a single UPDATE. A sheet that gives no
 * ratio is stored as -1.0, which is not NULL, so the query leaves it out next time. The hash is
 * computed here too, over pixels that measure_grey_picture hands back to dhash_of_pixels.
 */
#include "scan/parmak_izi.h"

#include <chrono>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "kare/ffmpeg_runner.h"
#include "makine/engines.h"
#include "scan/picture_reads.h"

namespace corvak::scan {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct DarknessCandidate {
  std::int64_t id = 0;
  std::string sheet;
  SheetLayout layout;
};

// The pass counts among the catalogue writers; the last one out closes the
// idle engines.
class WriterScope {
 public:
  explicit WriterScope(app::AppState& state) : state_(state) {
    state_.catalogue_passes_running.fetch_add(1, std::memory_order_acq_rel);
  }
  ~WriterScope() {
    // fetch_sub gives the count before the subtraction, so 1 means no other writer is left.
    if (state_.catalogue_passes_running.fetch_sub(1, std::memory_order_acq_rel) == 1)
      makine::close_idle_engines();
  }
  // A copy would subtract twice for one addition.
  WriterScope(const WriterScope&) = delete;
  WriterScope& operator=(const WriterScope&) = delete;

 private:
  app::AppState& state_;
};

bool pass_stopped(const app::AppState& state) {
  return state.stop_passes.load() || state.stopping.load();
}

// Between clips a user's still-frame save goes first.
bool wait_for_foreground(const app::AppState& state) {
  while (state.foreground_requests.load() > 0 && !state.stop_passes.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  return !pass_stopped(state);
}

double measure_sheet(const DarknessCandidate& c) {
  if (!c.layout.usable()) return kUnmeasurableDarkness;
  // One raw byte per pixel, so a sheet that fits its layout gives exactly byte_count() bytes.
  auto run = kare::run_ffmpeg("karanlık ölçüsü",
                              {"-v", "quiet", "-i", c.sheet, "-frames:v", "1", "-vf", "format=gray",
                               "-f", "rawvideo", "pipe:1"},
                              kare::kPictureReadSeconds);
  if (!run || !run->success) return kUnmeasurableDarkness;
  return darkness_ratio(bytes_of(run->out), c.layout);
}

}  // namespace

std::optional<std::uint64_t> dhash_of_pixels(std::span<const std::uint8_t> px) {
  if (px.size() < 72) return std::nullopt;
  std::uint64_t hash = 0;
  // Nine pixels give eight comparisons per row: r = 1, c = 2 compares bytes 12 and 11 and sets bit
  // 10. Equal neighbours leave the bit clear.
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      if (px[r * 9 + c + 1] < px[r * 9 + c]) hash |= std::uint64_t{1} << (8 * r + c);
  return hash;
}

std::optional<std::uint64_t> video_dhashes(const std::filesystem::path& picture) {
  const auto measure = measure_grey_picture(picture);
  return measure ? measure->dhash : std::nullopt;
}

std::int64_t SheetLayout::byte_count() const {
  // Rounded up: 10 cells in 4 columns take 3 rows, blank tail included. Zero columns would divide
  // by zero, so callers check usable() first.
  const std::int64_t rows = (cells + columns - 1) / columns;
  return cell_w * cell_h * columns * rows;
}

double darkness_ratio(std::span<const std::uint8_t> sheet, const SheetLayout& layout) {
  if (!layout.usable() || static_cast<std::int64_t>(sheet.size()) != layout.byte_count())
    return kUnmeasurableDarkness;
  const std::int64_t width = layout.cell_w * layout.columns;
  std::int64_t dark = 0;
  // Only real cells are visited; the blank tail of the last row could otherwise count as dark.
  for (std::int64_t k = 0; k < layout.cells; ++k) {
    const std::int64_t x0 = (k % layout.columns) * layout.cell_w;
    const std::int64_t y0 = (k / layout.columns) * layout.cell_h;
    std::int64_t sum = 0;
    for (std::int64_t y = y0; y < y0 + layout.cell_h; ++y)
      for (std::int64_t x = x0; x < x0 + layout.cell_w; ++x) sum += sheet[y * width + x];
    const double mean = double(sum) / double(layout.cell_w * layout.cell_h);
    if (mean < kDarkCellMean) ++dark;
  }
  return double(dark) / double(layout.cells);
}

std::expected<std::uint64_t, std::string> run_darkness_pass(app::AppState& state) {
  // Declared first, so it counts down last, after the locks below are released, on the early
  // returns too.
  WriterScope writing(state);
  std::vector<DarknessCandidate> candidates;
  {
    auto held = state.catalogue.lock();
    if (!held) return std::unexpected(held.error());
    auto stmt = (*held)->prepare(
        "SELECT id, atlas_path, atlas_hucre_w, atlas_hucre_h, atlas_sutun, atlas_hucre_sayisi "
        "FROM files WHERE deleted_at IS NULL AND atlas_path IS NOT NULL AND atlas_hucre_w IS NOT "
        "NULL AND atlas_hucre_h IS NOT NULL AND atlas_sutun IS NOT NULL AND atlas_hucre_sayisi IS "
        "NOT NULL AND karanlik_oran IS NULL ORDER BY COALESCE(captured_at, mtime) DESC");
    if (!stmt) return std::unexpected(stmt.error().message);
    for (;;) {
      auto row = stmt->step();
      if (!row || !*row) break;  // a failing row ends the list read so far
      candidates.push_back({stmt->column_int64(0),
                            stmt->column_text(1),
                            {stmt->column_int64(2), stmt->column_int64(3), stmt->column_int64(4),
                             stmt->column_int64(5)}});
    }
  }
  std::uint64_t measured = 0;
  for (const auto& c : candidates) {
    if (pass_stopped(state) || !wait_for_foreground(state)) break;
    const double ratio = measure_sheet(c);
    auto held = state.catalogue.lock();
    // The row keeps its NULL and stays a candidate for a later pass.
    if (!held) continue;
    auto written =
        (*held)->execute("UPDATE files SET karanlik_oran = ?2 WHERE id = ?1", c.id, ratio);
    if (written && ratio >= 0) ++measured;
  }
  return measured;
}

}  // namespace corvak::scan
