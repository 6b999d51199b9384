/*
 * Repeatedly picks clips that have no strip yet, has their strips built on a second thread and
 * records each resulting path in the catalogue. A cycle first passes a row of gates, then takes at
 * most four candidates, the requested ids before the background choice, and returns the pause
 * before the next cycle or nothing to end the worker. Candidates are read beside the catalogue
 * lock, while each result is written under it. The worker holds the application state weakly
 * between cycles, so a pause does not keep it alive.
 */
#include "scan/serit_worker.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "app/app_state.h"
#include "app/channel.h"
#include "app/read_beside.h"
#include "db/file_rows.h"
#include "db/settings.h"
#include "makine/bookkeeping.h"
#include "makine/coverage.h"
#include "makine/failures.h"
#include "surec/programs.h"

namespace corvak::scan {
namespace {

using std::chrono::milliseconds;
// The two candidate queries spell this number out as LIMIT 4, so a change here has to be made
// there too.
constexpr std::size_t kBatchSize = 4;
// read_candidates reads these columns by position, 0 to 3, so their order is tied to it. The text
// ends in WHERE, ready for a condition to be appended.
constexpr std::string_view kColumns =
    "SELECT id, path, duration_ms, color_transfer FROM files WHERE ";

// What one cycle ends with: a pause before the next, or the end of the worker.
using CycleEnd = std::optional<milliseconds>;

db::SqlResult<std::vector<FilmstripCandidate>> read_candidates(db::Connection& db,
                                                               const std::string& sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<FilmstripCandidate> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    out.push_back({stmt->column_int64(0), stmt->column_text(1), stmt->column_optional_int64(2),
                   stmt->column_optional_text(3)});
  }
  return out;
}

db::SqlResult<std::int64_t> candidate_count(db::Connection& db, const std::string& condition) {
  return db.query_int64("SELECT COUNT(*) FROM files WHERE " + condition);
}

// Taking an id removes it from the list at once: one that then fails the candidate condition is
// dropped, not tried again. A lock that cannot be had gives an empty batch.
std::vector<std::int64_t> take_priority_batch(app::AppState& state) {
  auto held = state.filmstrip_priority.lock();
  if (!held) return {};
  auto& list = **held;
  const auto n = std::min(list.size(), kBatchSize);
  std::vector<std::int64_t> batch(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n));
  list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n));
  return batch;
}

// Ids 7 and 12 give "7,12". Integers need no quoting in SQL, and the caller checks for an empty
// list first.
std::string joined_ids(const std::vector<std::int64_t>& ids) {
  std::string text;
  for (auto id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
  return text;
}

// Builds on a thread of its own and stores each result as it arrives.
void build_and_store(app::AppState& state, const std::vector<FilmstripCandidate>& batch,
                     const FilmstripWorkerHooks& hooks) {
  // The sender moves into the builder thread and this function keeps none, so the receiving loop
  // can end once the builder is done. The batch and hooks are captured by reference, which holds
  // because the thread is joined before returning.
  auto [tx, rx] = app::Channel<FilmstripResult>::make();
  std::thread builder([&batch, &hooks, tx = std::move(tx)]() mutable {
    for (const auto& candidate : batch)
      if (auto result = hooks.build(candidate)) tx.send(std::move(*result));
  });
  // The lock is taken anew for each result and released before waiting for the next, so a slow
  // build does not hold the catalogue. A failed build's empty path is stored as well, which stops
  // the clip from matching IS NULL again; a build that gave nothing leaves the row as a candidate.
  while (auto result = rx.recv()) {
    auto held = state.catalogue.lock();
    if (!held) continue;
    (void)(*held)->execute("UPDATE files SET filmstrip_path = ?2 WHERE id = ?1", result->id,
                           result->path);
  }
  builder.join();
}

CycleEnd filmstrip_cycle(app::AppState& state, const FilmstripWorkerHooks& hooks) {
  if (!state.window_focused.load()) return milliseconds(2000);
  bool background = false;
  if (auto held = state.catalogue.lock())
    background = db::read_setting(**held, kFilmstripBackgroundSetting) == "on";
  // This only looks at the list. The ids are taken after the gates below, so a pause for other
  // work does not lose them.
  bool priority_empty = true;
  if (auto held = state.filmstrip_priority.lock()) priority_empty = (*held)->empty();
  if (!background && priority_empty) return milliseconds(500);
  if (state.stop_passes.load()) return milliseconds(800);
  if (state.user_jobs_running.load() > 0 || state.analysis_rounds_running.load() > 0)
    return milliseconds(400);

  std::vector<db::SourceRow> sources;
  {
    // The block ends the lock before the longer candidate read starts.
    auto held = state.catalogue.lock();
    if (!held) return std::nullopt;
    sources = db::load_source_rows(**held).value_or(std::vector<db::SourceRow>{});
  }
  const std::string condition = filmstrip_candidate_condition(
      makine::unreachable_volume_roots(sources), makine::unreachable_file_ids(kFilmstripChannel));
  const std::vector<std::int64_t> priority = take_priority_batch(state);

  FilmstripBatch batch;
  // The candidates are counted over every clip: beside the lock, which the
  // window's synchronous commands then get at once.
  auto read = app::read_beside_lock(state, [&](db::Connection& db) {
    // Stays false when the requested ids match nothing or a query fails, and the cycle then falls
    // back to the background choice if that is on.
    bool from_priority = false;
    if (!priority.empty()) {
      auto rows = read_candidates(db, std::string(kColumns) + "id IN (" + joined_ids(priority) +
                                          ") AND " + condition + " LIMIT 4");
      if (rows && !rows->empty()) {
        if (auto count = candidate_count(db, condition)) {
          batch = {*count, std::move(*rows)};
          from_priority = true;
        }
      }
    }
    if (!from_priority && background)
      batch = background_filmstrip_candidates(db, condition).value_or(FilmstripBatch{});
  });
  if (!read) return std::nullopt;
  // With background work on, an empty batch usually means nothing is left to do, hence the long
  // pause.
  if (batch.candidates.empty()) return background ? milliseconds(15000) : milliseconds(700);

  build_and_store(state, batch.candidates, hooks);
  // The count was taken before the build and includes this batch: 40 matching clips leave 36 and a
  // 60 ms pause, 34 leave 30 and a 300 ms pause.
  const auto rest = batch.count - static_cast<std::int64_t>(batch.candidates.size());
  return rest > 30 ? milliseconds(60) : milliseconds(300);
}

}  // namespace

std::string filmstrip_candidate_condition(const std::vector<std::string>& unreachable_roots,
                                          const std::vector<std::int64_t>& unreachable_ids) {
  // The exclusion clause is appended directly, so it has to bring its own leading AND.
  return "filmstrip_path IS NULL AND atlas_path IS NULL AND deleted_at IS NULL" +
         makine::exclusion_clause(unreachable_roots, unreachable_ids);
}

db::SqlResult<FilmstripBatch> background_filmstrip_candidates(db::Connection& db,
                                                              const std::string& condition) {
  auto count = candidate_count(db, condition);
  if (!count) return std::unexpected(count.error());
  auto rows =
      read_candidates(db, std::string(kColumns) + condition + " ORDER BY mtime DESC LIMIT 4");
  if (!rows) return std::unexpected(rows.error());
  return FilmstripBatch{*count, std::move(*rows)};
}

void run_filmstrip_worker(std::weak_ptr<app::AppState> weak, FilmstripWorkerHooks hooks) {
  if (!hooks.pause)
    hooks.pause = [](milliseconds ms) {
      std::this_thread::sleep_for(ms);
      return true;
    };
  if (!hooks.ffmpeg_available) hooks.ffmpeg_available = [] { return ffmpeg_available(); };
  if (!hooks.build) {
    // The hook captures the weak pointer, so storing it does not keep the state alive; a strong
    // one is held just for the length of a build.
    hooks.build = [weak](const FilmstripCandidate& candidate) -> std::optional<FilmstripResult> {
      auto state = weak.lock();
      if (!state) return std::nullopt;
      return make_clip_filmstrip(candidate, filmstrip_folder(state->thumbs_dir), state->stop_passes,
                                 state->stopping);
    };
  }
  if (!hooks.pause(milliseconds(800))) return;
  if (!hooks.ffmpeg_available()) return;
  for (;;) {
    CycleEnd end;
    {
      // The strong pointer ends with this block, before the pause.
      auto state = weak.lock();
      if (!state) return;
      end = filmstrip_cycle(*state, hooks);
    }
    if (!end || !hooks.pause(*end)) return;
  }
}

}  // namespace corvak::scan
