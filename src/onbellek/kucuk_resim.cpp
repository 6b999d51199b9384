/*
 * Makes the missing covers of catalogued clips with a group of workers and records what came of
 * each. Workers draw items from a shared list by an atomic index, find or make the cover file and
 * send a report; only the calling thread writes reports to the catalogue. A clip whose volume does
 * not answer gives no report and remains a candidate, while a reported failure marks the clip as
 * having no preview, unless the passes are being stopped. The thumbs folder must exist and the
 * list must be in its final order before the first worker starts.
 */
#include "onbellek/kucuk_resim.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "app/app.h"
#include "app/app_state.h"
#include "db/preview_capability.h"
#include "derived_media_key/derived_media_key.h"
#include "makine/bookkeeping.h"
#include "makine/progress.h"
#include "onbellek/catalogue_pass.h"
#include "platform/volume_answers.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "scan/duplicate_hashes.h"
#include "scan/kapak_secimi.h"
#include "surec/limited_run.h"
#include "surec/programs.h"

namespace corvak::onbellek {
namespace fs = std::filesystem;
namespace {

bool stopped(const app::AppState& state) {
  return state.stop_passes.load() || state.stopping.load();
}

unsigned online_processors() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 0;
}

// The preview condition: clips that failed only for lack of the tool or of
// the sheet are tried again; undecodable, damaged or empty ones are not.
constexpr std::string_view kCandidates =
    "SELECT id, path, duration_ms, color_transfer FROM files WHERE (?1 OR atlas_path IS NULL) AND "
    "thumb_path IS NULL AND deleted_at IS NULL AND (yetenek_onizleme IS NULL OR yetenek_onizleme "
    "<> 0 OR yetenek_onizleme_neden IN ('arac_yok', 'atlas_dusdu')) ORDER BY mtime DESC";

std::expected<std::vector<ThumbnailItem>, std::string> read_candidates(app::AppState& state,
                                                                       bool with_sheets) {
  auto held = state.catalogue.lock();
  if (!held) return std::unexpected(held.error());
  auto stmt = (*held)->prepare(kCandidates);
  if (!stmt) return std::unexpected(stmt.error().message);
  // With 1 the sheet condition holds for every row; with 0 only clips without a sheet are taken.
  if (auto bound = stmt->bind_all(with_sheets ? 1 : 0); !bound)
    return std::unexpected(bound.error().message);
  std::vector<ThumbnailItem> items;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) break;
    items.push_back({stmt->column_int64(0), stmt->column_text(1), stmt->column_optional_int64(2),
                     stmt->column_optional_text(3)});
  }
  return items;
}

// Clips the page asked filmstrips for come first.
void put_priority_first(app::AppState& state, std::vector<ThumbnailItem>& items) {
  const onbellek::FilmstripPriorityRank rank(state);
  if (rank.empty()) return;
  // With 7, 3 asked for, the clips 1, 3, 9, 7 become 7, 3, 1, 9: unlisted ones share one rank and
  // stay newest first.
  std::stable_sort(items.begin(), items.end(),
                   [&](const auto& a, const auto& b) { return rank(a.file_id) < rank(b.file_id); });
}

// Returns whether a cover was written.
bool store_report(app::AppState& state, const ThumbnailReport& report, db::PreviewReason failure) {
  auto held = state.catalogue.lock();
  if (!held) return false;
  db::Connection& db = **held;
  if (!report.thumb_path) {
    // During a stop a missing cover may only mean that the work was cut short, so the clip is not
    // marked and can be tried again.
    if (!stopped(state)) (void)db::set_preview_capability(db, report.file_id, false, failure);
    return false;
  }
  auto updated = db.execute(
      "UPDATE files SET thumb_path = ?2, thumb_ms = COALESCE(?3, thumb_ms), kapak_kurali = NULL "
      "WHERE id = ?1",
      report.file_id, *report.thumb_path, report.thumb_ms);
  if (!updated) return false;
  // Only a cover made in this run comes with a frame time. One found on disk keeps the rule at
  // NULL, so the cover rule check will take it up.
  if (report.thumb_ms)
    (void)db.execute("UPDATE files SET kapak_kurali = ?2 WHERE id = ?1", report.file_id,
                     scan::kCoverRule);
  (void)db::set_preview_capability(db, report.file_id, true);
  return true;
}

}  // namespace

std::size_t thumbnail_worker_count(std::size_t candidates, unsigned processors) {
  // The same share of the machine as the fingerprint workers.
  return scan::dedupe_worker_count(candidates, processors);
}

// Every worker runs this on the same run object. The sender is taken by value and goes away when
// the worker returns, which lets the driver's receiving loop end.
void run_thumbnail_pass(ThumbnailRun& run, app::Channel<ThumbnailReport>::Sender reports) {
  if (!run.state) return;
  const app::AppState& state = *run.state;
  const std::size_t total = run.items.size();
  for (;;) {
    // Hands each index to one worker only. The counter may run past the end: ten items and four
    // workers leave it at 14, which does no harm.
    const std::size_t index = run.next.fetch_add(1);
    if (index >= total) return;
    if (stopped(state)) return;
    // Gives way to foreground work before a clip is begun; a clip already being read is not
    // interrupted here.
    while (state.foreground_requests.load() > 0 && !state.stop_passes.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    if (stopped(state)) return;

    // The clip is looked at and read on a thread of its own (its key takes
    // its size): one on a volume that stops answering is left there, its
    // ffmpeg stopped, and stays a candidate while the pass goes on.
    struct Outcome {
      fs::path cover;
      bool was_there = false;
      scan::CoverMade made;
      bool there = false;
      bool unreachable = false;
    };
    // Shared with the asking thread, which may still write to it after this loop has moved on; a
    // local object would be gone by then. For the same reason the item and the folder are copied
    // into the lambda.
    auto outcome = std::make_shared<Outcome>();
    const bool answered = ask_volume_ending_runs(
        run.items[index].path,
        [outcome, item = run.items[index], thumbs = run.thumbs] {
          outcome->cover = thumbs / (derived_media_key::derived_media_key(item.path) + ".jpg");
          std::error_code ec;
          if ((void)fs::status(outcome->cover, ec), !ec) {
            outcome->was_there = true;
            return;
          }
          outcome->made = scan::count_thumbnail_outcome(item.path, outcome->cover, item.duration_ms,
                                                        item.color_transfer);
          // A cover can be there although this run did not make it; it is then reported without a
          // frame time.
          outcome->there = outcome->made.made || fs::exists(outcome->cover, ec);
          // Asked only when no cover came out, to tell a clip that cannot be read now from one
          // that gives no picture.
          if (!outcome->there) outcome->unreachable = makine::clip_file_unreachable(item.path);
        },
        [&state] { return stopped(state); });
    const std::int64_t file_id = run.items[index].file_id;
    if (!answered) {
      // Left on the volume: stays a candidate.
    } else if (outcome->was_there) {
      reports.send({utf8_lossy(outcome->cover.native()), file_id, std::nullopt});
    } else if (outcome->there) {
      reports.send(
          {utf8_lossy(outcome->cover.native()), file_id,
           outcome->made.made ? std::optional<std::int64_t>(outcome->made.ms) : std::nullopt});
    } else {
      // Unreachable clips are counted too, so the number logged at the end can be larger than the
      // number of clips marked.
      run.failed.fetch_add(1);
      // A clip on a pulled card stays a candidate for a later pass.
      if (!outcome->unreachable) reports.send({std::nullopt, file_id, std::nullopt});
    }
    // The lock covers the report as well as the count, so progress goes out in rising order: 20
    // clips give 8, 16 and 20.
    std::lock_guard counted(run.progress_mutex);
    const std::size_t n = ++run.done;
    if (n % 8 == 0 || n == total)
      makine::report_progress(const_cast<app::App*>(run.app),
                              {.current = "", .kind = "thumbs", .done = n, .total = total});
  }
}

std::expected<std::uint64_t, std::string> refresh_covers_parallel(
    const app::App* app, app::AppState& state, const ThumbnailPassOptions& options) {
  onbellek::CataloguePassScope writing(state);
  {
    // A folder that already exists is no error. One that cannot be made ends the pass here, before
    // any clip could be marked as failed for it.
    std::error_code ec;
    fs::create_directories(state.thumbs_dir, ec);
    if (ec) return std::unexpected(ec.message());
  }
  auto items = read_candidates(state, options.with_sheets);
  if (!items) return std::unexpected(items.error());
  if (items->empty()) return 0;
  put_priority_first(state, *items);

  // Asked once for the whole pass: without ffmpeg, recorded failures are put down to the missing
  // tool and not to the clip.
  const bool has_ffmpeg =
      options.ffmpeg_available ? options.ffmpeg_available() : ffmpeg_available();
  const db::PreviewReason failure =
      has_ffmpeg ? db::PreviewReason::KodekDesteklenmiyor : db::PreviewReason::AracYok;

  auto run = std::make_shared<ThumbnailRun>();
  run->items = std::move(*items);
  run->thumbs = state.thumbs_dir;
  run->app = app;
  run->state = &state;
  auto [sender, receiver] = app::Channel<ThumbnailReport>::make();

  const std::size_t workers =
      thumbnail_worker_count(run->items.size(), options.processors.value_or(online_processors()));
  std::vector<std::jthread> threads;
  for (std::size_t i = 0; i < workers; ++i)
    threads.emplace_back([run, reports = sender] { run_thumbnail_pass(*run, reports); });
  { auto drop = std::move(sender); }  // the driver's own sender

  std::uint64_t written = 0;
  // Each report takes the catalogue lock for itself, so other users of the catalogue get their
  // turn between two clips.
  while (auto report = receiver.recv())
    if (store_report(state, *report, failure)) ++written;
  // Joins the workers first, so the failure count read next is final.
  threads.clear();
  if (const std::size_t failed = run->failed.load(); failed > 0)
    write_log_line(kLogWarning, std::to_string(failed) + " klipten kapak çıkmadı");
  return written;
}

}  // namespace corvak::onbellek
