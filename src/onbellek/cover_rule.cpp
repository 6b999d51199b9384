/*
 * Finds the clips whose cover is not marked with the current rule, has worker threads choose
 * frames for them and stores the results on the calling thread. The due rows are read in one go
 * under the catalogue lock and handed to the workers in a shared run object; the lock is then
 * taken anew for each result. Workers answer over a channel, and the loop that empties it asks
 * before each write whether writing is still allowed. The start-up pass puts a delay in front of
 * the same check and measures darkness after it.
 */
#include "onbellek/cover_rule.h"

#include <unistd.h>

#include <charconv>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/app_state.h"
#include "app/channel.h"
#include "onbellek/catalogue_pass.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "scan/duplicate_hashes.h"
#include "scan/kapak_secimi.h"
#include "scan/parmak_izi.h"

namespace corvak::onbellek {
namespace {

// Held for a whole check, so two checks never overlap.
std::mutex& cover_check_lock() {
  static std::mutex m;
  return m;
}

// NULL needs its own test, because a comparison with NULL is not true in SQL and such rows would
// be missed. The most recent clips come first, by file time where no capture time is known.
constexpr std::string_view kDueRows =
    "SELECT id, path, duration_ms, color_transfer, thumb_path, thumb_ms, atlas_path, "
    "atlas_hucre_w, atlas_hucre_h, atlas_sutun, atlas_hucre_ms FROM files WHERE deleted_at IS "
    "NULL AND thumb_path IS NOT NULL AND (kapak_kurali IS NULL OR kapak_kurali <> ?1) ORDER BY "
    "COALESCE(captured_at, mtime) DESC";

std::expected<std::vector<scan::CoverRefreshItem>, std::string> due_rows(app::AppState& state) {
  // Held until all rows are in memory and released on return, so the lock is not kept while frames
  // are being chosen.
  auto held = state.catalogue.lock();
  if (!held) return std::unexpected(held.error());
  auto stmt = (*held)->prepare(kDueRows);
  if (!stmt) return std::unexpected(stmt.error().message);
  if (auto bound = stmt->bind_all(scan::kCoverRule); !bound)
    return std::unexpected(bound.error().message);
  std::vector<scan::CoverRefreshItem> rows;
  for (;;) {
    auto step = stmt->step();
    if (!step) return std::unexpected(step.error().message);
    if (!*step) break;
    scan::CoverRefreshItem item;
    item.file_id = stmt->column_int64(0);
    item.path = stmt->column_text(1);
    item.duration_ms = stmt->column_optional_int64(2);
    item.color_transfer = stmt->column_optional_text(3);
    item.thumb_path = stmt->column_text(4);
    item.thumb_ms = stmt->column_optional_int64(5);
    const auto sheet = stmt->column_optional_text(6);
    const auto columns = stmt->column_optional_int64(9);
    const auto cells = parse_cell_times(stmt->column_optional_text(10).value_or(""));
    // A sheet counts only with its whole layout and at least one cell time.
    if (sheet && stmt->column_optional_int64(7) && stmt->column_optional_int64(8) && columns &&
        !cells.empty()) {
      item.atlas_path = sheet;
      item.atlas_sutun = *columns;
      item.cell_ms = cells;
    }
    rows.push_back(std::move(item));
  }
  return rows;
}

unsigned online_processors() {
  // sysconf gives -1 when it cannot tell; cast directly, that would become a huge processor count.
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 0;
}

// Only the start-up variant gives way to mutation_running; a maintenance check goes on writing
// while that flag is up.
bool may_write(const app::AppState& state, const CoverCheckOptions& options) {
  if (state.stop_passes.load() || state.stopping.load()) return false;
  if (options.transfers_stopping && options.transfers_stopping()) return false;
  return options.variant != CoverCheckVariant::StartUp || !state.mutation_running.load();
}

// Whether a new cover was stored.
bool store_result(app::AppState& state, const scan::CoverRefreshResult& r) {
  auto held = state.catalogue.lock();
  if (!held) return false;
  db::Connection& db = **held;
  // Unreachable writes nothing, so the clip is due again at the next check. Keep records only the
  // rule, which takes the clip off the list with its old cover.
  switch (r.outcome) {
    case scan::CoverOutcome::Unreachable:
      return false;
    case scan::CoverOutcome::Keep:
      (void)db.execute("UPDATE files SET kapak_kurali = ?2 WHERE id = ?1", r.file_id,
                       scan::kCoverRule);
      return false;
    case scan::CoverOutcome::NewCover:
      break;
  }
  // The rule is cleared together with the new cover and set again by the last update, so a clip
  // for which that update fails stays due. Without a new frame time the old one is kept.
  if (!db.execute("UPDATE files SET thumb_path = ?2, thumb_ms = COALESCE(?3, thumb_ms), "
                  "kapak_kurali = NULL WHERE id = ?1",
                  r.file_id, r.thumb_path, r.thumb_ms))
    return false;
  // The column holds the hash's 64 bits as a signed number.
  const std::optional<std::int64_t> dhash =
      r.dhash ? std::optional<std::int64_t>(static_cast<std::int64_t>(*r.dhash)) : std::nullopt;
  (void)db.execute("UPDATE files SET dhash = ?2, sharpness = ?3 WHERE id = ?1", r.file_id, dhash,
                   r.sharpness);
  (void)db.execute("UPDATE files SET kapak_kurali = ?2 WHERE id = ?1", r.file_id, scan::kCoverRule);
  return true;
}

}  // namespace

std::vector<std::int64_t> parse_cell_times(std::string_view text) {
  std::vector<std::int64_t> times;
  while (true) {
    const auto comma = text.find(',');
    const std::string_view piece = trim_white(text.substr(0, comma));
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // A skipped piece leaves no gap: "0, 1500,x,3000" gives 0, 1500, 3000. The end test refuses
    // "12a", which from_chars alone would read as 12.
    if (!piece.empty() && ec == std::errc() && end == piece.data() + piece.size())
      times.push_back(value);
    // Tested after the piece is read, so the text behind the last comma is not lost.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return times;
}

std::expected<std::uint64_t, std::string> check_cover_rule(app::AppState& state,
                                                           const CoverCheckOptions& options) {
  const bool startup = options.variant == CoverCheckVariant::StartUp;
  std::unique_lock check(cover_check_lock(), std::defer_lock);
  if (startup) {
    if (!check.try_lock()) return 0;
  } else {
    check.lock();
  }
  // Counted only once the check lock is held, so a check still waiting its turn does not count as
  // a running pass.
  CataloguePassScope writing(state);
  auto rows = due_rows(state);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return 0;

  auto run = std::make_shared<scan::CoverRefreshRun>();
  run->items = std::move(*rows);
  run->thumbs = state.thumbs_dir;
  run->state = &state;
  run->stop_on_mutation = startup;
  run->stop_requested = options.transfers_stopping;
  const std::size_t workers =
      startup ? 1 : scan::dedupe_worker_count(run->items.size(), online_processors());
  // Each worker gets a copy of the sender and this function gives up its own after starting them;
  // otherwise the receiving loop would wait for a sender that never sends.
  auto [sender, receiver] = app::Channel<scan::CoverRefreshResult>::make();
  std::vector<std::jthread> threads;
  for (std::size_t i = 0; i < workers; ++i)
    threads.emplace_back([run, results = sender] { scan::choose_cover_frame(*run, results); });
  { auto drop = std::move(sender); }

  std::uint64_t changed = 0;
  // A refused result is dropped without touching the catalogue, and its clip stays due. The loop
  // still empties the channel after a stop.
  while (auto result = receiver.recv())
    if (may_write(state, options) && store_result(state, *result)) ++changed;
  // Destroying a jthread joins it, so no worker is left when the function goes on.
  threads.clear();
  if (changed > 0)
    write_log_line(kLogInfo,
                   "kapak kuralı: " + std::to_string(changed) + " klibin kapağı yeniden seçildi");
  return changed;
}

void startup_cover_pass(const std::weak_ptr<app::App>& app,
                        const StartupCoverPassOptions& options) {
  if (options.sleep)
    options.sleep(options.delay);
  else
    std::this_thread::sleep_for(options.delay);  // resumes after interruptions by itself
  // Taken only after the delay, so the waiting thread does not keep the application alive; one
  // that is gone by then ends the pass.
  const auto shared_app = app.lock();
  if (!shared_app) return;
  const auto state = shared_app->try_state();
  if (!state) return;
  // A restore or reset holding the flag now: nothing runs at all.
  if (!app::FlagHold::try_take(state->mutation_running)) return;
  auto checked = check_cover_rule(*state, {.variant = CoverCheckVariant::StartUp,
                                           .transfers_stopping = options.transfers_stopping});
  if (!checked) write_log_line(kLogWarning, "kapak denetimi düştü: " + checked.error());
  // Runs whatever came of the cover check, even when it failed or gave way to another one.
  auto measured = scan::run_darkness_pass(*state);
  if (!measured) write_log_line(kLogWarning, "karanlık ölçüsü düştü: " + measured.error());
}

}  // namespace corvak::onbellek
