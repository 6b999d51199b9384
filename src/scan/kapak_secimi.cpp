/*
 * Picks a still for a clip by having ffmpeg write a JPEG and a small grey copy at chosen times,
 * scoring the grey pixels and ranking the scores in tiers. New covers come from
 * count_thumbnail_outcome, which runs make_cover_thumbnail. Existing ones are handled by
 * choose_cover_frame, whose workers take items from a shared counter and pass them to
 * refresh_cover; that may settle the matter from the frame sheet before reading the clip, and
 * compare_new_cover then decides and deletes a loser. An Absent measure means no usable frame,
 * whereas a Flat one can still become the cover.
 */
#include "scan/kapak_secimi.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <compare>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include "app/app_state.h"
#include "app/outcome_counts.h"
#include "derived_media_key/derived_media_key.h"
#include "kare/ffmpeg_runner.h"
#include "kare/tone_mapping.h"
#include "makine/bookkeeping.h"
#include "makine/stage_counters.h"
#include "runtime/files.h"
#include "runtime/usage_counts.h"
#include "scan/parmak_izi.h"
#include "scan/picture_reads.h"
#include "surec/limited_run.h"

namespace corvak::scan {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kSampleSeconds = 90;
constexpr std::size_t kGrayBytes = std::size_t(kGraySide) * kGraySide;
constexpr app::OutcomeStage kStage = app::OutcomeStage::KucukResim;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Milliseconds as decimal seconds for ffmpeg's -ss. The fraction is padded to three digits, so
// 61005 gives "61.005" and not "61.5".
std::string seconds_text(std::int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  return text;
}

std::uint64_t distance(std::int64_t ms, std::int64_t middle) {
  return ms >= middle ? std::uint64_t(ms) - std::uint64_t(middle)
                      : std::uint64_t(middle) - std::uint64_t(ms);
}

// The first index by `better`, which answers whether a beats b strictly;
// ties keep the earlier candidate.
template <typename Keep, typename Better>
std::optional<std::size_t> best_of(std::span<const CoverCandidate> c, Keep keep, Better better) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (!keep(c[i].stats)) continue;
    if (!best || better(c[i], c[*best])) best = i;
  }
  return best;
}

bool textured(const FrameStats& s) { return s.kind == FrameKind::Textured; }
bool bright_textured(const FrameStats& s) { return textured(s) && s.mean >= kGoodMean; }

void add_stage_time(std::chrono::steady_clock::time_point started) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count();
  makine::performance_stage("thumb").total_ms.fetch_add(ms > 0 ? std::uint64_t(ms) : 0);
}

// The 124 x 124 square 2 pixels inside cell k of a sheet decoded at 128 per cell.
FrameStats cell_stats(std::span<const std::uint8_t> sheet, std::int64_t columns, std::int64_t k) {
  // Scaling can blend pixels across a cell's edge; the inset keeps the neighbours' picture out of
  // this cell's measure.
  constexpr int kInset = 2, kSide = kGraySide - 2 * kInset;
  const std::int64_t width = columns * kGraySide;
  // With 4 columns, cell 5 lies in column 1 of row 1, so x0 and y0 are both 130 and its first
  // pixel is at 130 * 512 + 130 = 66690.
  const std::int64_t x0 = (k % columns) * kGraySide + kInset;
  const std::int64_t y0 = (k / columns) * kGraySide + kInset;
  std::vector<std::uint8_t> square;
  square.reserve(std::size_t(kSide) * kSide);
  for (std::int64_t y = y0; y < y0 + kSide; ++y) {
    const std::size_t row = std::size_t(y * width + x0);
    if (row + kSide > sheet.size()) return {};
    square.insert(square.end(), sheet.begin() + row, sheet.begin() + row + kSide);
  }
  return frame_quality_stats(square, kSide, kSide);
}

// The cells of the frame sheet as candidates; none when the sheet cannot be
// read at the size its layout gives.
std::optional<std::vector<CoverCandidate>> sheet_candidates(const CoverRefreshItem& item) {
  // Must be above 0, since it divides here and in cell_stats; refresh_cover checks that before
  // calling.
  const std::int64_t columns = item.atlas_sutun;
  const std::int64_t cells = std::int64_t(item.cell_ms.size());
  // Rounded up for a partly filled last row: 10 cells in 4 columns give 3 rows, and the scaled
  // sheet must then be 512 x 384 = 196608 bytes.
  const std::int64_t rows = (cells + columns - 1) / columns;
  const std::string scale = "scale=" + std::to_string(columns * kGraySide) + ":" +
                            std::to_string(rows * kGraySide) + ",format=gray";
  auto run = kare::run_ffmpeg("kapak ölçüsü",
                              {"-v", "quiet", "-i", *item.atlas_path, "-frames:v", "1", "-vf",
                               scale, "-f", "rawvideo", "pipe:1"},
                              kare::kPictureReadSeconds);
  if (!run || !run->success ||
      std::int64_t(run->out.size()) != columns * kGraySide * rows * kGraySide)
    return std::nullopt;
  std::vector<CoverCandidate> found;
  for (std::int64_t k = 0; k < cells; ++k) {
    const FrameStats stats = cell_stats(bytes_of(run->out), columns, k);
    if (stats.kind == FrameKind::Absent) return std::nullopt;
    found.push_back({stats, item.cell_ms[std::size_t(k)], {}});
  }
  return found;
}

bool worker_stopped(const CoverRefreshRun& run) {
  const app::AppState& s = *run.state;
  if (s.stop_passes.load() || s.stopping.load()) return true;
  if (run.stop_on_mutation && s.mutation_running.load()) return true;
  return run.stop_requested && run.stop_requested();
}

CoverRefreshResult outcome_of(std::int64_t file_id, CoverOutcome outcome) {
  CoverRefreshResult r;
  r.file_id = file_id;
  r.outcome = outcome;
  return r;
}

}  // namespace

bool is_good_frame(const FrameStats& s) {
  return textured(s) && s.mean >= kGoodMean && s.value >= kGoodSharpness;
}

FrameStats frame_quality_stats(std::span<const std::uint8_t> px, int w, int h) {
  if (w <= 0 || h <= 0 || px.size() < std::size_t(w) * std::size_t(h)) return {};
  const std::size_t n = std::size_t(w) * std::size_t(h);
  double sum = 0, sum_sq = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sum += px[i];
    sum_sq += double(px[i]) * px[i];
  }
  const double mean = sum / double(n);
  // Rounding can push the variance slightly below 0, which sqrt would turn into NaN. Half the
  // pixels at 0 and half at 20 give 200 - 100 = 100, so a deviation of 10, which is textured; 0
  // and 10 give 5, which is flat.
  const double deviation = std::sqrt(std::max(sum_sq / double(n) - mean * mean, 0.0));
  if (deviation < kFlatDeviation) return {FrameKind::Flat, deviation, mean};
  double l_sum = 0, l_sq = 0;
  const auto at = [&](int x, int y) { return double(px[std::size_t(y) * w + x]); };
  // The outermost pixels lack a neighbour on some side and are left out, so a 128 x 128 frame
  // yields 126 x 126 Laplacian values.
  for (int y = 1; y <= h - 2; ++y)
    for (int x = 1; x <= w - 2; ++x) {
      const double l = 4 * at(x, y) - at(x - 1, y) - at(x + 1, y) - at(x, y - 1) - at(x, y + 1);
      l_sum += l;
      l_sq += l * l;
    }
  const double interior = double(std::max(w - 2, 0)) * double(std::max(h - 2, 0));
  if (interior == 0) return {FrameKind::Textured, 0, mean};
  const double l_mean = l_sum / interior;
  // A smooth gradient gives Laplacians near 0 and hard edges give large ones of both signs, so
  // their variance grows with sharpness.
  return {FrameKind::Textured, l_sq / interior - l_mean * l_mean, mean};
}

// A tier is tried only if the one before it accepted no candidate, so sharpness does not outrank
// nearness among good frames. For a middle of 50000, good frames at 40000 and 60000 are equally
// far and the earlier in the list wins, even if the other is sharper.
std::optional<std::size_t> pick_cover_candidate(std::span<const CoverCandidate> c,
                                                std::int64_t middle) {
  const auto nearer = [middle](const CoverCandidate& a, const CoverCandidate& b) {
    return distance(a.ms, middle) < distance(b.ms, middle);
  };
  if (auto i = best_of(c, is_good_frame, nearer)) return i;
  if (auto i = best_of(c, bright_textured, [&](const CoverCandidate& a, const CoverCandidate& b) {
        const auto order = std::strong_order(a.stats.value, b.stats.value);
        if (order != 0) return order > 0;
        return nearer(a, b);
      }))
    return i;
  if (auto i = best_of(c, textured, [&](const CoverCandidate& a, const CoverCandidate& b) {
        if (a.stats.mean != b.stats.mean) return a.stats.mean > b.stats.mean;
        return nearer(a, b);
      }))
    return i;
  return best_of(
      c, [](const FrameStats&) { return true; }, nearer);
}

// Absent means ffmpeg failed or left no JPEG; a partial file may remain, which callers delete. A
// Flat result still has a file on disk that can be renamed to the cover.
FrameStats sample_cover_frame(const fs::path& clip, const fs::path& candidate, std::int64_t ms,
                              HardwareDecoding hardware,
                              const std::optional<std::string>& transfer) {
  const std::string chain =
      kare::tonemap_filter_for("scale=960:-2:in_range=auto:out_range=pc", transfer);
  std::vector<std::string> args = {"-v", "quiet", "-threads", "1"};
  if (hardware == HardwareDecoding::On) args.insert(args.end(), {"-hwaccel", "videotoolbox"});
  // -ss stands before -i, so ffmpeg seeks in the input instead of decoding up to the time. The
  // capital V skips attached pictures, and split lets one decoded frame feed both the JPEG on disk
  // and the grey copy on stdout, so the measure belongs to the picture saved.
  args.insert(args.end(), {"-ss",
                           seconds_text(ms),
                           "-i",
                           clip.string(),
                           "-filter_complex",
                           "[0:V:0]" + chain + ",split=2[k][o];[o]scale=128:128,format=gray[g]",
                           "-map",
                           "[k]",
                           "-frames:v",
                           "1",
                           "-q:v",
                           "4",
                           "-y",
                           candidate.string(),
                           "-map",
                           "[g]",
                           "-frames:v",
                           "1",
                           "-f",
                           "rawvideo",
                           "pipe:1"});
  auto run = kare::run_ffmpeg("kapak ölçüsü", args, kSampleSeconds);
  if (!run || !run->success || !path_exists(candidate)) return {};
  // A candidate without its grey frame counts as a dark one.
  if (run->out.size() < kGrayBytes) return {FrameKind::Flat, 0, 0};
  return frame_quality_stats(bytes_of(run->out).first(kGrayBytes), kGraySide, kGraySide);
}

std::vector<std::int64_t> cover_sample_times(std::optional<std::int64_t> duration) {
  if (!duration || *duration <= 0) return {0};
  std::vector<std::int64_t> times;
  // The middle comes first and later times move outwards, so stopping at the first good frame also
  // takes the nearest one. 100000 ms gives 50000, 40000, 60000, 30000, 70000.
  for (int percent : {50, 40, 60, 30, 70}) {
    const std::int64_t t = *duration * percent / 100;
    // Very short clips round to equal times: 1 ms gives 0 for all five percentages, so a single
    // sample is taken.
    if (std::ranges::find(times, t) == times.end()) times.push_back(t);
  }
  return times;
}

CoverMade make_cover_thumbnail(const fs::path& clip, const fs::path& cover,
                               std::optional<std::int64_t> duration, HardwareDecoding hardware,
                               const std::optional<std::string>& transfer) {
  const bool known = duration && *duration > 0;
  const std::int64_t middle = known ? *duration / 2 : 0;
  const std::string stem = cover.stem().string();
  std::vector<CoverCandidate> kept;
  const auto times = cover_sample_times(duration);
  for (std::size_t i = 0; i < times.size(); ++i) {
    // Candidates share the cover's folder, so the later rename stays within one directory:
    // x-k1.jpg gets x-k1.aday0.jpg, x-k1.aday1.jpg and so on.
    const fs::path file = cover.parent_path() / (stem + ".aday" + std::to_string(i) + ".jpg");
    const FrameStats stats = sample_cover_frame(clip, file, times[i], hardware, transfer);
    if (stats.kind == FrameKind::Absent) {
      (void)remove_path(file);
      continue;
    }
    kept.push_back({stats, times[i], file});
    if (is_good_frame(stats)) break;
  }
  CoverMade made;
  if (auto chosen = pick_cover_candidate(kept, middle)) {
    std::error_code ec;
    fs::rename(kept[*chosen].file, cover, ec);
    if (!ec) made = {true, kept[*chosen].ms};
  }
  // The chosen file has left its candidate name when the rename worked.
  for (const auto& c : kept) (void)remove_path(c.file);
  // With an unknown duration, time 0 was already the one sampled, so there is nothing further to
  // try.
  if (made.made || !known) return made;
  // Here the measure is ignored and a file on disk is enough. A 100000 ms clip is tried at 10000
  // and then at 0.
  for (std::int64_t t : {*duration / 10, std::int64_t{0}}) {
    (void)sample_cover_frame(clip, cover, t, hardware, transfer);
    if (path_exists(cover)) return {true, t};
  }
  return {};
}

// Hardware decoding is tried first; if it gives no cover, the whole procedure is repeated in
// software. Both attempts share one start time and count as one run.
CoverMade count_thumbnail_outcome(const fs::path& clip, const fs::path& cover,
                                  std::optional<std::int64_t> duration,
                                  const std::optional<std::string>& transfer) {
  const auto started = std::chrono::steady_clock::now();
  CoverMade made;
  if (kare::videotoolbox_available())
    made = make_cover_thumbnail(clip, cover, duration, HardwareDecoding::On, transfer);
  if (!made.made)
    made = make_cover_thumbnail(clip, cover, duration, HardwareDecoding::Off, transfer);
  makine::count_stage_run(makine::performance_stage("thumb"), started);
  const app::MediaDescriptor media = app::describe_file_for_event(
      clip, transfer ? std::optional<std::string_view>(*transfer) : std::nullopt);
  if (made.made) {
    app::count_stage_media(kStage, media);
  } else if (path_exists(clip)) {
    add_usage_count(app::outcome_measure_key(kStage, false, media), 1);
    app::record_outcome_event(kStage, false, "bilinmiyor", media, {});
  }
  return made;
}

FrameStats grab_gray_frame(const fs::path& picture) {
  const auto measure = measure_grey_picture(picture);
  return measure ? measure->stats : FrameStats{};
}

FrameStats sample_cover_at(const fs::path& clip, const fs::path& cover, std::int64_t ms,
                           const std::optional<std::string>& transfer) {
  const auto started = std::chrono::steady_clock::now();
  FrameStats stats;
  if (kare::videotoolbox_available())
    stats = sample_cover_frame(clip, cover, ms, HardwareDecoding::On, transfer);
  if (stats.kind == FrameKind::Absent)
    stats = sample_cover_frame(clip, cover, ms, HardwareDecoding::Off, transfer);
  add_stage_time(started);
  if (stats.kind == FrameKind::Absent) (void)remove_path(cover);
  return stats;
}

// From here new_cover is either deleted or handed on in the result's thumb_path. It is measured
// again from disk, so the ranking uses the saved JPEG itself rather than the cell or sample that
// suggested it.
CoverRefreshResult compare_new_cover(std::int64_t file_id, const fs::path& new_cover,
                                     std::int64_t new_ms, const CoverCandidate& current,
                                     std::int64_t middle,
                                     std::optional<std::int64_t> current_thumb_ms) {
  const CoverRefreshResult keep = outcome_of(file_id, CoverOutcome::Keep);
  const FrameStats stats = grab_gray_frame(new_cover);
  if (stats.kind == FrameKind::Absent) {
    (void)remove_path(new_cover);
    return keep;
  }
  // The current cover goes first so that a tie keeps it. If it has mean 60 and sharpness 80, a new
  // frame with mean 45 and sharpness 90 wins in the second tier.
  const std::vector<CoverCandidate> pair = {current, {stats, new_ms, new_cover}};
  const bool wins = pick_cover_candidate(pair, middle) == std::size_t{1} &&
                    (!current_thumb_ms || *current_thumb_ms != new_ms);
  if (!wins) {
    (void)remove_path(new_cover);
    return keep;
  }
  CoverRefreshResult result = outcome_of(file_id, CoverOutcome::NewCover);
  result.thumb_path = new_cover.string();
  result.thumb_ms = new_ms;
  result.dhash = video_dhashes(new_cover);
  if (stats.kind == FrameKind::Textured) result.sharpness = stats.value;
  return result;
}

namespace {

// What one read of a clip for the cover rule gave.
struct ClipSample {
  bool answered = true;  // false: its volume stopped answering, the read was left
  bool unreachable = false;
  fs::path cover;     // the new cover's name (its key takes the clip's size)
  bool same = false;  // that name is the current cover's: nothing to choose
  FrameStats stats;   // a sample at a given time
  CoverMade made;     // a fresh cover by the usual rule
};

// The clip is looked at and read on a thread waited for while its volume
// answers: one on a share or card that stops answering is left there (its
// ffmpeg stopped) and stays due, while the check goes on with the others.
ClipSample sample_clip(const CoverRefreshItem& item, const fs::path& thumbs,
                       std::optional<std::int64_t> at_ms, const std::function<bool()>& stop) {
  // Shared ownership, because the thread may outlive this call when the volume stops answering;
  // the lambda copies its other inputs for the same reason.
  auto sample = std::make_shared<ClipSample>();
  const bool answered = ask_volume_ending_runs(
      item.path,
      [sample, path = fs::path(item.path), thumbs, current = fs::path(item.thumb_path), at_ms,
       duration = item.duration_ms, transfer = item.color_transfer] {
        sample->cover = thumbs / (derived_media_key::derived_media_key(path) + "-k" +
                                  std::to_string(kCoverRule) + ".jpg");
        // This must precede the reads: writing to the same name would overwrite the current cover,
        // and compare_new_cover could then delete it.
        sample->same = sample->cover == current;
        if (sample->same) return;
        sample->unreachable = makine::clip_file_unreachable(path);
        if (sample->unreachable) return;
        if (at_ms)
          sample->stats = sample_cover_at(path, sample->cover, *at_ms, transfer);
        else
          sample->made = count_thumbnail_outcome(path, sample->cover, duration, transfer);
      },
      stop);
  // After an unanswered wait the abandoned thread may still be writing to sample, so a fresh value
  // is returned without reading it.
  return answered ? *sample : ClipSample{.answered = false};
}

}  // namespace

// Checks go from cheap to costly: the current picture, then the frame sheet, then the clip. Keep
// also covers a failure to produce a replacement, while Unreachable is for a volume or file that
// could not be reached.
CoverRefreshResult refresh_cover(const CoverRefreshItem& item, const fs::path& thumbs,
                                 const std::function<bool()>& stop) {
  const CoverRefreshResult keep = outcome_of(item.file_id, CoverOutcome::Keep);
  const FrameStats current_stats = grab_gray_frame(item.thumb_path);
  if (current_stats.kind == FrameKind::Absent || is_good_frame(current_stats)) return keep;

  std::int64_t middle = 0;
  if (item.duration_ms && *item.duration_ms > 0)
    middle = *item.duration_ms / 2;
  else if (item.atlas_path && !item.cell_ms.empty())
    middle = std::ranges::max(item.cell_ms) / 2;
  // A cover of unknown time is treated as lying at the middle, so distance does not count against
  // it.
  const CoverCandidate current{current_stats, item.thumb_ms.value_or(middle), item.thumb_path};

  // The sheet lies in the library: its cells are measured here.
  std::optional<std::int64_t> at_cell;
  if (item.atlas_path && item.atlas_sutun > 0 && !item.cell_ms.empty()) {
    if (auto cells = sheet_candidates(item)) {
      // Appended last so that its index identifies it below. A tie here goes to a cell, but
      // compare_new_cover lists the current cover first and settles ties the other way.
      cells->push_back(current);
      const auto chosen = pick_cover_candidate(*cells, middle);
      if (!chosen || *chosen == cells->size() - 1 ||
          (item.thumb_ms && (*cells)[*chosen].ms == *item.thumb_ms))
        return keep;
      at_cell = (*cells)[*chosen].ms;
    }
  }
  // An empty at_cell, from a missing or unreadable sheet, makes this run the usual sampling;
  // otherwise it reads that one time.
  const ClipSample sample = sample_clip(item, thumbs, at_cell, stop);
  if (sample.answered && sample.same) return keep;
  if (!sample.answered || sample.unreachable)
    return outcome_of(item.file_id, CoverOutcome::Unreachable);
  if (at_cell) {
    if (sample.stats.kind == FrameKind::Absent) return keep;
    return compare_new_cover(item.file_id, sample.cover, *at_cell, current, middle, item.thumb_ms);
  }
  if (!sample.made.made) return keep;
  return compare_new_cover(item.file_id, sample.cover, sample.made.ms, current, middle,
                           item.thumb_ms);
}

void choose_cover_frame(CoverRefreshRun& run, app::Channel<CoverRefreshResult>::Sender results) {
  if (!run.state) return;
  for (;;) {
    // fetch_add hands an index to a single worker. Once the list is used up the counter runs past
    // its end, which the next line turns into the worker's exit.
    const std::size_t index = run.next.fetch_add(1);
    if (index >= run.items.size()) return;
    if (worker_stopped(run)) return;
    while (run.state->foreground_requests.load() > 0 && !run.state->stop_passes.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // Checked again because a stop may have come during the wait. The item already claimed then
    // gets no result.
    if (worker_stopped(run)) return;
    results.send(
        refresh_cover(run.items[index], run.thumbs, [&run] { return worker_stopped(run); }));
  }
}

}  // namespace corvak::scan
