/*
 * Both passes run the same pipeline: candidate rows are read under a short catalogue lock, worker
 * threads measure them and send results through a channel, and the calling thread stores each
 * result as it comes. The receive loop ends when the last sending end is gone, so the calling
 * thread has to give up its own first. A missing ffmpeg ends a pass with 0, while a failed lock or
 * candidate query comes back as error text. A result that cannot be stored is left out of the
 * count and the loop goes on.
 */
#include "transcribe/passes.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/app_state.h"
#include "makine/coverage.h"
#include "makine/stage_counters.h"
#include "onbellek/catalogue_pass.h"
#include "runtime/guarded.h"
#include "runtime/text.h"
#include "scan/ses_duzeyi.h"
#include "sense/front_of_queue.h"
#include "ses_olcumu/trace_store.h"
#include "ses_olcumu/worker.h"
#include "surec/programs.h"

namespace corvak::transcribe {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::pair<std::int64_t, std::string>>;

// The SQL has to select the id first and the path second, since columns are read by position. An
// error in the middle of stepping discards the rows gathered so far, so a caller gets the full
// list or an error.
db::SqlResult<Rows> id_path_rows(db::Connection& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  Rows rows;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return rows;
    rows.emplace_back(stmt->column_int64(0), stmt->column_text(1));
  }
}

// The candidates under the catalogue lock, cut to the warm-up limit.
template <typename Query>
std::expected<Rows, std::string> locked_candidates(app::AppState& state, Query query) {
  // The lock lives only in this function, so it is released before the caller starts any
  // measuring.
  auto db = state.catalogue.lock();
  if (!db) return std::unexpected(std::string(kPoisonedLock));
  auto rows = query(**db);
  if (!rows) return std::unexpected(rows.error().message);
  return std::move(*rows);
}

// Rows go from the tail, so any ordering has to happen before the cut. No limit keeps them all.
void cut_to(Rows& rows, std::optional<std::uint64_t> limit) {
  if (limit && rows.size() > *limit) rows.resize(*limit);
}

}  // namespace

std::size_t measuring_thread_count(std::size_t candidates, std::optional<long> processors) {
  // The division rounds down: 8 processors give 16 / 3 = 5 threads, 4 give 2, and 12 give 8, which
  // is clamped to 6. With 3 candidates on 8 processors the result is 3, and with no candidates it
  // is 0.
  const std::size_t wanted =
      processors ? static_cast<std::size_t>(std::clamp<long>(2 * *processors / 3, 2, 6)) : 2;
  return std::min(candidates, wanted);
}

// sysconf answers -1 when the count is unavailable; that becomes none, and measuring_thread_count
// then falls back to 2.
std::optional<long> online_processors() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (n < 1) return std::nullopt;
  return n;
}

db::SqlResult<Rows> audio_level_candidates(db::Connection& db) {
  return id_path_rows(
      db,
      "SELECT id, path FROM files WHERE deleted_at IS NULL AND (audio_db IS NULL OR "
      "audio_peak IS NULL) AND " +
          makine::preview_condition("") + " ORDER BY id");
}

std::expected<std::uint64_t, std::string> measure_audio_levels(const std::shared_ptr<app::App>& app,
                                                               app::AppState& state,
                                                               std::optional<std::uint64_t> limit) {
  // Declared first, so it is the last to go: the pass's end is counted too.
  const makine::StageWallClock wall(makine::perf_stage_index("audio"));
  onbellek::CataloguePassScope pass(state);
  if (!ffmpeg_available()) return 0;
  auto candidates = locked_candidates(state, audio_level_candidates);
  if (!candidates) return std::unexpected(candidates.error());
  cut_to(*candidates, limit);
  if (candidates->empty()) return 0;

  scan::AudioLevelRun run;
  // The threads below use `run` by reference, so the list is complete before they start. `run` is
  // declared outside their block, and the jthreads join at the end of that block, before it is
  // destroyed.
  for (auto& [id, path] : *candidates) run.items.push_back({id, std::move(path)});
  run.app = app.get();
  run.state = &state;
  std::uint64_t written = 0;
  {
    auto [tx, rx] = app::Channel<scan::AudioLevelReport>::make();
    std::vector<std::jthread> threads;
    const std::size_t t = measuring_thread_count(run.items.size(), online_processors());
    for (std::size_t i = 0; i < t; ++i)
      threads.emplace_back(
          [&run, sender = tx]() mutable { scan::run_audio_level_pass(run, &sender); });
    { auto drop = std::move(tx); }  // the channel closes when the last thread lets go
    while (auto m = rx.recv()) {
      auto db = state.catalogue.lock();
      // A result that misses the lock or fails to update is skipped. Its row keeps the missing
      // level, so audio_level_candidates selects it again in a later pass.
      if (!db) continue;
      if ((*db)->execute("UPDATE files SET audio_db = ?2, audio_peak = ?3 WHERE id = ?1",
                         m->file_id, m->mean_db, m->peak_db))
        ++written;
    }
  }
  return written;
}

void put_front_of_queue_first(Rows& candidates, const std::vector<std::int64_t>& front) {
  if (candidates.size() > 1)
    sense::order_by_front_of_queue(candidates.begin(), candidates.end(), front,
                                   [](const auto& row) { return row.first; });
}

std::expected<std::uint64_t, std::string> build_sound_traces(const std::shared_ptr<app::App>& app,
                                                             app::AppState& state,
                                                             std::optional<std::uint64_t> limit) {
  onbellek::CataloguePassScope pass(state);
  if (!ffmpeg_available()) return 0;
  auto candidates = locked_candidates(state, makine::sound_trace_candidates);
  if (!candidates) return std::unexpected(candidates.error());
  std::vector<std::int64_t> front;
  // If this lock cannot be taken the list stays empty and the pass still runs, just without the
  // user's priorities.
  if (auto held = sense::front_of_queue().lock()) front = **held;
  // Ordering comes before the cut so that a requested clip survives the limit. With candidates 1,
  // 2, 3, 4, front {4} and limit 2, the pass takes 4 and 1; cutting first would leave 1 and 2.
  put_front_of_queue_first(*candidates, front);
  cut_to(*candidates, limit);
  if (candidates->empty()) return 0;

  const fs::path folder = ses_olcumu::audio_trace_folder(state.thumbs_dir.parent_path());
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A folder that cannot be made does not end the pass; the job is only told not to keep listening
  // copies.
  const bool folder_ready = !ec && fs::is_directory(folder, ec);

  std::vector<ses_olcumu::SoundTraceCandidate> list;
  for (auto& [id, path] : *candidates) list.push_back({id, std::move(path)});
  const std::size_t t = measuring_thread_count(list.size(), online_processors());
  std::uint64_t written = 0;
  {
    auto [tx, rx] = ses_olcumu::SoundTraceChannel::make();
    auto job = std::make_shared<ses_olcumu::SoundTraceJob>(app, std::move(list), std::move(tx));
    job->listening_folder = folder;
    job->listening_copies = folder_ready;
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < t; ++i) threads.emplace_back(ses_olcumu::sound_trace_worker, job);
    // Without this reset the calling thread would keep the job, and with it the sending end,
    // alive, and the loop below would wait forever after the last worker finished.
    job.reset();  // the workers hold the sending end now
    while (auto m = rx.recv()) {
      auto& [file_id, trace] = *m;
      auto db = state.catalogue.lock();
      if (!db) continue;
      // Stays empty when the trace came without a listening file.
      std::optional<std::string> copy;
      if (trace.dinleme) copy = utf8_lossy(trace.dinleme->string());
      if (!ses_olcumu::write_sound_trace(**db, file_id, trace, copy)) continue;
      ++written;
      // Sent while the row is still locked, so the page never reads the old one after it.
      if (app) app->emit("ses-izi-hazir", nlohmann::json{{"id", file_id}});
    }
  }
  return written;
}

}  // namespace corvak::transcribe
