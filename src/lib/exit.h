#pragma once
// The quit warning and the orderly exit. A close or exit request while a
// transfer job is live is held back once and the page shows the warning
// (`kapanis-uyarisi`); a request within 5000 ms of the previous one, or after
// the user confirmed, goes through. An exit with only exports running gives
// them up to 4000 ms. The exit then stops every kind of child and background
// work in a fixed order, counts the run, removes the running marker and logs
// "düzgün kapatıldı". The window side reaches this through plain calls.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/exit_flags.h"
#include "db/sqlite.h"
#include "runtime/guarded.h"
#include "runtime/usage_counts.h"

namespace corvak::app {
class App;
struct AppState;
}  // namespace corvak::app

namespace corvak::lib {

inline constexpr std::uint64_t kQuitWarningIntervalMs = 5000;
inline constexpr std::chrono::milliseconds kExportWaitLimit{4000};
inline constexpr std::chrono::milliseconds kExportPollInterval{50};
inline constexpr const char* kQuitWarningEvent = "kapanis-uyarisi";

// What the exit rules read of the machine; tests replace every reading.
struct ExitReadings {
  std::function<std::uint64_t()> wall_ms;  // milliseconds since the Unix epoch
  std::function<std::chrono::steady_clock::time_point()> monotonic;
  std::function<void(std::chrono::milliseconds)> sleep;
  // A transfer job runs or is paused.
  std::function<bool()> has_live_jobs;
  // At least one job is live and every live one is an export; nothing when
  // the registry's lock is poisoned.
  std::function<std::optional<bool>()> only_exports_live;
};
// Readings of the real clocks and of the transfer registry.
ExitReadings system_exit_readings();

bool quit_warning_due(const ExitReadings& readings);

enum class RequestAnswer { Proceed, Hold };

// A window's close request. Held: the warning event went to the page.
RequestAnswer on_close_requested(const app::App& app, const ExitReadings& readings);
// An exit request; a code means the application asked itself and is never held.
RequestAnswer on_exit_requested(const app::App& app, std::optional<int> exit_code,
                                const ExitReadings& readings);
// The window-event side of the focus flag.
void on_focus_changed(const app::App& app, bool focused);

// The steps other subsystems own; each is optional and runs in its place.
struct ExitHooks {
  std::function<void()> kill_helper_children;
  std::function<void()> shut_image_engine;
  std::function<void()> shut_text_reader;
  std::function<void()> shut_text_engine;
  std::function<void()> wake_heavy_slot_waiters;
  std::function<void()> stop_speech_analyses;
  // Takes the running download ids out of their registry (empty when poisoned).
  std::function<std::vector<pid_t>()> take_download_pids;
  // A copy of the plug-in process groups (empty when poisoned).
  std::function<std::vector<pid_t>()> plugin_process_groups;
  std::function<void()> stop_phone_helper;
  // Runs once the registered children are ended, so work waiting on them ends too.
  std::function<void()> finish_cover_work;
  std::function<void()> save_paused_channels;
  std::function<std::uint64_t()> memory_peak_mb;
  // Stores the run's usage counters; an error text on failure.
  std::function<std::optional<std::string>(db::Connection&, bool consent, std::int64_t day)>
      persist_usage_measurements;
};

// The catalogue as the exit leaves it once its log is folded into the file:
// still locked, so that a background pass that did not stop in time cannot
// write into the log again before the process ends. Callers keep it until
// they end the process; dropping it lets the catalogue go.
struct CatalogueHold {
  std::shared_ptr<app::AppState> state;
  std::optional<Guarded<db::Connection>::Guard> guard;
};

// The exit event: every step runs, in order, whatever an earlier one did.
CatalogueHold run_orderly_exit(const app::App& app, const ExitHooks& hooks,
                               const ExitReadings& readings);

// How long the exit keeps trying to fold the catalogue's log into its file
// while a writer still holds the catalogue or other connections still read,
// how long each checkpoint waits for those readers, and the pause between
// tries.
inline constexpr std::chrono::milliseconds kFoldRetryLimit{1000};
inline constexpr std::chrono::milliseconds kFoldTryWait{50};
inline constexpr std::chrono::milliseconds kFoldRetryStep{20};

// How long the exit waits for background catalogue passes to stop.
inline constexpr std::chrono::milliseconds kPassWaitLimit{3000};
// Raises the passes' stop flag and waits, up to the limit, until none runs.
void stop_background_passes(app::AppState& state, std::chrono::milliseconds limit);

// Children this process started and still owns. The exit signals only these:
// the window's own helper processes are children too and are not ours to end.
void register_child(pid_t pid);
void unregister_child(pid_t pid);
std::vector<pid_t> registered_children();

}  // namespace corvak::lib
