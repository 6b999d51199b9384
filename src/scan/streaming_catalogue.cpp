/*
 * Takes file paths from a channel, gathers them into small groups and runs a folder scan over each
 * group, keeping a job row's counts in step. The loop in run_streaming_catalogue decides when a
 * flush is due; Stream::flush splits the waiting paths by parent folder, scans each folder and
 * then reports the new clips. Covers are counted later, by a callback that may run on another
 * thread, so both sides update StreamTotals under its mutex.
 */
#include "scan/streaming_catalogue.h"

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "makine/engines.h"
#include "makine/job_table.h"
#include "makine/machine_clock.h"
#include "makine/snapshot.h"
#include "platform/path_queries.h"
#include "runtime/fill.h"
#include "runtime/log.h"

namespace corvak::scan {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

StreamHooks machine_stream_hooks() {
  StreamHooks hooks;
  // The table lock ends with the inner block, so the state is emitted without holding it. A start
  // is emitted even when no row matched, a later count only when one did.
  hooks.set_stream_counts = [](std::uint64_t job_id, std::uint64_t izgarada, std::uint64_t kapakli,
                               bool starting) {
    bool found = false;
    {
      auto held = makine::machine_state().lock();
      if (!held) return false;  // a poisoned table is left as it is
      for (auto& row : (*held)->jobs) {
        if (row.id != job_id) continue;
        row.akis = makine::StreamCounts{izgarada, kapakli};
        if (starting) {
          row.streaming = true;
        } else {
          row.updated_ms = makine::wall_ms();
        }
        found = true;
        break;
      }
    }
    if (starting || found) makine::emit_machine_state(starting);
    return found;
  };
  hooks.wake_analysis_workers = [] { makine::wake_analysis_workers(); };
  return hooks;
}

std::optional<std::int64_t> open_import_batch(const db::ConnectionAccess& access,
                                              const fs::path& root) {
  const std::string name = display_file_name(root);
  const std::time_t now = std::time(nullptr);
  std::optional<std::int64_t> started;
  if (now != static_cast<std::time_t>(-1)) started = static_cast<std::int64_t>(now);

  std::optional<std::int64_t> id;
  auto held = access([&](db::Connection& db) {
    auto inserted = db.execute("INSERT INTO partiler (baslangic, ad, kok) VALUES (?1, ?2, ?3)",
                               started, name, root.string());
    if (!inserted) {
      write_log_line("uyarı", fill_in("parti açılamadı: {}", inserted.error().message));
      return;
    }
    // Read inside the callback: the id is that of the connection's latest insert, which another
    // insert on it would replace. A refused insert has returned before this and leaves `id` empty.
    id = db.last_insert_rowid();
  });
  if (!held) {
    write_log_line("uyarı", fill_in("parti açılamadı, katalog kilidi alınamadı: {}", held.error()));
    return std::nullopt;
  }
  return id;
}

namespace {

// The running counts of the job row, shared with the cover worker, which
// adds its covers after the flush that asked for them has moved on.
struct StreamTotals {
  std::mutex mutex;
  std::uint64_t clips = 0;
  std::uint64_t covers = 0;
};

// Refers to the caller's input and must not outlive it. A batch opened in flush is written back
// there, which is how the final result gets it.
struct Stream {
  StreamingCatalogueInput& in;
  bool covers = false;
  std::shared_ptr<StreamTotals> totals = std::make_shared<StreamTotals>();

  void emit(std::uint64_t count) const {
    if (count > 0 && in.hooks.emit_event) in.hooks.emit_event(nlohmann::json(count));
  }

  // What the cover worker does with the count of a finished cover pass.
  StreamHooks::CoversMade on_covers() const {
    // Copies the hooks, the job id and the shared pointer instead of capturing `this`, so the
    // callback stays usable after the Stream is gone.
    return [totals = totals, emit_event = in.hooks.emit_event,
            set_counts = in.hooks.set_stream_counts, job = in.job_id](std::uint64_t made) {
      if (made == 0) return;
      if (emit_event) emit_event(nlohmann::json(made));
      // Set under the lock, so the row never goes back to an older count.
      std::lock_guard lock(totals->mutex);
      totals->covers += made;
      if (set_counts) set_counts(job, totals->clips, totals->covers, false);
    };
  }

  void flush(std::vector<std::string>& pending) {
    // Folders in path order, each folder's files in arrival order.
    std::map<std::string, std::vector<fs::path>> groups;
    for (auto& p : pending) groups[fs::path(p).parent_path().string()].emplace_back(std::move(p));
    pending.clear();

    std::uint64_t fresh = 0;
    for (auto& [folder, files] : groups) {
      // Opened by the first folder that needs it, which becomes the batch's root. If opening
      // fails, the scan still runs without a batch and the next folder tries again.
      if (!in.batch) {
        in.batch = open_import_batch(in.access, folder);
        if (in.batch && in.hooks.attach_batch) in.hooks.attach_batch(*in.batch);
      }
      ScanRequest request = in.scan;
      request.root = folder;
      request.selection = files;
      request.progress.reset();
      request.emit_progress = nullptr;
      request.batch = in.batch;
      auto outcome = scan_folder(in.access, request);
      if (!outcome) {
        write_log_line("uyarı", fill_in("akan katalog: {} klasöründen {} klip alınamadı: {}",
                                        short_display_path(folder), files.size(), outcome.error()));
        // `pending` is already empty, so these files are not tried again in this run; the other
        // folders go on.
        continue;
      }
      fresh += outcome->fresh;
    }
    emit(fresh);

    {
      std::lock_guard lock(totals->mutex);
      totals->clips += fresh;
      if (in.hooks.set_stream_counts)
        in.hooks.set_stream_counts(in.job_id, totals->clips, totals->covers, false);
    }
    // Called after the lock is released: the callback takes the same non-recursive mutex, so a
    // hook that ran it at once would otherwise deadlock.
    if (in.hooks.refresh_covers) in.hooks.refresh_covers(covers, on_covers());
    if (in.hooks.wake_analysis_workers) in.hooks.wake_analysis_workers();
  }

  std::uint64_t clip_total() const {
    std::lock_guard lock(totals->mutex);
    return totals->clips;
  }
};

}  // namespace

StreamingCatalogueResult run_streaming_catalogue(StreamingCatalogueInput input) {
  Stream stream{input};
  if (input.hooks.set_stream_counts) input.hooks.set_stream_counts(input.job_id, 0, 0, true);
  stream.covers = input.hooks.ffmpeg_available && input.hooks.ffmpeg_available();

  auto batch_start = Clock::now();
  std::vector<std::string> pending;
  for (;;) {
    bool closed = false;
    if (auto path = input.paths.recv_until(Clock::now() + input.receive_wait, closed)) {
      pending.push_back(std::move(*path));
    }
    // Counted from the last flush, not from the last path, and cut to whole seconds: with `quiet`
    // at 3, a wait of 3.9 s counts as 3 and is not due, while 4.0 s is. An eighth waiting path is
    // due at once.
    const auto quiet_for =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - batch_start);
    const bool due = pending.size() > kStreamBatchPaths ||
                     (!pending.empty() && (quiet_for > input.quiet || closed ||
                                           (input.hooks.stopping && input.hooks.stopping())));
    if (due) {
      stream.flush(pending);
      batch_start = Clock::now();
    }
    if (closed && pending.empty()) break;
  }
  return {stream.clip_total(), input.batch};
}

}  // namespace corvak::scan
