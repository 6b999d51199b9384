#include "lib/exit.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/run_markers.h"
#include "db/catalogue_open.h"
#include "db/sqlite.h"
#include "kayip_izci/tracker.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/usage_counts.h"
#include "transfer/registry.h"

namespace corvak::lib {

ExitReadings system_exit_readings() {
  ExitReadings r;
  r.wall_ms = [] {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(ms);
  };
  r.monotonic = [] { return std::chrono::steady_clock::now(); };
  r.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  r.has_live_jobs = [] { return transfer::any_live_transfer_job(); };
  r.only_exports_live = []() -> std::optional<bool> {
    auto registry = transfer::transfer_registry().lock();
    if (!registry) return std::nullopt;
    bool any_live = false;
    for (const auto& job : (*registry)->jobs) {
      if (!job.is_live()) continue;
      any_live = true;
      if (job.komut != "export_apply") return false;
    }
    return any_live;
  };
  return r;
}

bool quit_warning_due(const ExitReadings& readings) {
  if (app::quit_confirmed().load(std::memory_order_acquire)) return false;
  if (!readings.has_live_jobs()) return false;
  const std::uint64_t now = readings.wall_ms();
  const std::uint64_t before = app::last_quit_warning_ms().exchange(now);
  const std::uint64_t elapsed = now > before ? now - before : 0;
  return elapsed > kQuitWarningIntervalMs;
}

RequestAnswer on_close_requested(const app::App& app, const ExitReadings& readings) {
  if (!quit_warning_due(readings)) return RequestAnswer::Proceed;
  app.emit(kQuitWarningEvent);
  return RequestAnswer::Hold;
}

RequestAnswer on_exit_requested(const app::App& app, std::optional<int> exit_code,
                                const ExitReadings& readings) {
  if (!exit_code && quit_warning_due(readings)) {
    app.emit(kQuitWarningEvent);
    return RequestAnswer::Hold;
  }
  const auto only_exports = readings.only_exports_live();
  if (!only_exports || !*only_exports) return RequestAnswer::Proceed;
  app::exports_quitting().store(true, std::memory_order_release);
  if (auto state = app.try_state()) state->stopping.store(true, std::memory_order_release);
  const auto began = readings.monotonic();
  while (readings.has_live_jobs() && readings.monotonic() - began < kExportWaitLimit) {
    readings.sleep(kExportPollInterval);
  }
  return RequestAnswer::Proceed;
}

void on_focus_changed(const app::App& app, bool focused) {
  if (auto state = app.try_state()) state->window_focused.store(focused, std::memory_order_release);
  // Losing focus is when the user may have moved files elsewhere: the
  // tracker re-reads the catalogue and its roots.
  if (!focused) kayip_izci::request_lost_file_rescan();
}

namespace {
std::mutex g_children_mutex;
std::vector<pid_t> g_children;

template <typename F>
void step(const F& hook) {
  if (hook) hook();
}

constexpr std::uint64_t kRunMinuteThresholds[] = {10, 60, 240, 720};
constexpr std::uint64_t kMemoryPeakThresholds[] = {512, 1024, 2048, 4096, 8192};
}  // namespace

void stop_background_passes(app::AppState& state, std::chrono::milliseconds limit) {
  // Passes stop at their next check; letting them get there ends their
  // writes and child runs in order instead of cutting them off mid-way.
  state.stop_passes.store(true, std::memory_order_release);
  const auto start = std::chrono::steady_clock::now();
  while (state.catalogue_passes_running.load(std::memory_order_acquire) != 0 &&
         std::chrono::steady_clock::now() - start < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void register_child(pid_t pid) {
  std::lock_guard l(g_children_mutex);
  if (std::ranges::find(g_children, pid) == g_children.end()) g_children.push_back(pid);
}

void unregister_child(pid_t pid) {
  std::lock_guard l(g_children_mutex);
  std::erase(g_children, pid);
}

std::vector<pid_t> registered_children() {
  std::lock_guard l(g_children_mutex);
  return g_children;
}

namespace {
// A checkpoint refused because another connection still reads or
// checkpoints: worth another try once the passes' readers let go.
bool refused_as_busy(const db::SqlResult<std::int64_t>& busy) {
  if (!busy) return busy.error().code == SQLITE_BUSY || busy.error().code == SQLITE_LOCKED;
  return *busy != 0;
}

// A copy of the library file made while the application is closed must be
// the whole library: what the log still holds goes into the file and the log
// is emptied. The background passes were asked to stop, and the last of
// their writes and readers end within moments (later on a loaded machine),
// so for kFoldRetryLimit in all the lock is tried again while a writer still
// has it (never waited for: a writer that hangs cannot hold the exit) and a
// checkpoint refused as busy is run again. Past that the log stays beside the
// file as it does after a crash, and the next start folds it in.
std::optional<Guarded<db::Connection>::Guard> fold_catalogue_log(app::AppState& state,
                                                                 const ExitReadings& readings) {
  const auto began = readings.monotonic();
  auto catalogue = [&]() -> std::optional<Guarded<db::Connection>::Guard> {
    for (;;) {
      if (auto held = state.catalogue.try_lock()) return held;
      if (readings.monotonic() - began >= kFoldRetryLimit) return std::nullopt;
      readings.sleep(kFoldRetryStep);
    }
  }();
  if (!catalogue) {
    write_log_line(kLogWarning, "katalog günlüğü çıkışta dosyaya aktarılmadı: katalog meşgul");
    return std::nullopt;
  }
  db::Connection& db = **catalogue;
  // Each try waits briefly for readers, so the retries stay inside their limit.
  (void)db.set_busy_timeout(static_cast<int>(kFoldTryWait.count()));
  auto busy = db.query_int64("PRAGMA wal_checkpoint(TRUNCATE)");
  int tries = 1;
  while (refused_as_busy(busy) && readings.monotonic() - began < kFoldRetryLimit) {
    readings.sleep(kFoldRetryStep);
    busy = db.query_int64("PRAGMA wal_checkpoint(TRUNCATE)");
    ++tries;
  }
  (void)db.set_busy_timeout(db::kCatalogueBusyTimeoutMs);
  if (!busy) {
    write_log_line(kLogWarning,
                   fill_in("katalog günlüğü çıkışta dosyaya aktarılmadı ({} deneme): {}", tries,
                           busy.error().message));
  } else if (*busy != 0) {
    write_log_line(
        kLogWarning,
        fill_in("katalog günlüğü çıkışta dosyaya aktarılmadı ({} deneme): bir okuma sürüyor",
                tries));
  } else if (tries > 1) {
    write_log_line(kLogInfo,
                   fill_in("katalog günlüğü çıkışta {}. denemede dosyaya aktarıldı", tries));
  }
  return catalogue;
}
}  // namespace

CatalogueHold run_orderly_exit(const app::App& app, const ExitHooks& hooks,
                               const ExitReadings& readings) {
  step(hooks.kill_helper_children);
  step(hooks.shut_image_engine);
  step(hooks.shut_text_reader);
  step(hooks.shut_text_engine);
  step(hooks.wake_heavy_slot_waiters);
  step(hooks.stop_speech_analyses);

  if (hooks.take_download_pids) {
    const auto pids = hooks.take_download_pids();
    for (pid_t pid : pids) ::kill(pid, SIGTERM);
    if (!pids.empty())
      write_log_line(kLogInfo, fill_in("{} çalışan indirme sonlandırıldı", pids.size()));
  }
  if (hooks.plugin_process_groups) {
    for (pid_t group : hooks.plugin_process_groups()) {
      if (group >= 0) ::kill(-group, SIGKILL);
    }
  }
  step(hooks.stop_phone_helper);

  // Only the children we registered: a signal to every child of the process
  // would also end the window's own helper processes.
  for (pid_t pid : registered_children()) {
    siginfo_t info{};
    // Still our child and not reaped: its id cannot have been reused.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
      ::kill(pid, SIGTERM);
  }

  step(hooks.finish_cover_work);
  if (auto state = app.try_state()) stop_background_passes(*state, kPassWaitLimit);

  if (app.try_state()) step(hooks.save_paused_channels);

  if (auto started = app::run_start_time()) {
    const auto minutes =
        std::chrono::duration_cast<std::chrono::minutes>(readings.monotonic() - *started).count();
    bucket_measure_key("oturum.dk", static_cast<std::uint64_t>(std::max<std::int64_t>(minutes, 0)),
                       kRunMinuteThresholds);
  }
  if (hooks.memory_peak_mb) {
    if (const auto peak = hooks.memory_peak_mb(); peak != 0) {
      bucket_measure_key("bellek.tepe_mb", peak, kMemoryPeakThresholds);
    }
  }

  if (auto state = app.try_state(); state && hooks.persist_usage_measurements) {
    if (auto catalogue = state->catalogue.try_lock()) {
      db::Connection& db = **catalogue;
      auto value =
          db.query_optional_text("SELECT value FROM settings WHERE key = ?1", "alpha.measurement");
      const bool consent = value && *value && **value == "1";
      const auto day = static_cast<std::int64_t>(readings.wall_ms() / 86'400'000);
      if (auto failure = hooks.persist_usage_measurements(db, consent, day)) {
        write_log_line(kLogWarning, "alfa ölçümü çıkışta yazılamadı: " + *failure);
      }
    }
  }

  auto state = app.try_state();
  CatalogueHold hold{state, state ? fold_catalogue_log(*state, readings) : std::nullopt};

  std::error_code ec;
  std::filesystem::remove(app_support_dir() / app::kRunningMarkerName, ec);
  write_log_line(kLogInfo, "düzgün kapatıldı");
  return hold;
}

}  // namespace corvak::lib
