#pragma once
// What every whole-catalogue operation (restore, scoped reset, library clear)
// shares: stopping the catalogue writers before it works, and dropping every
// in-memory state of the old catalogue afterwards.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "db/sqlite.h"
#include "runtime/guarded.h"

namespace corvak::isler {

// The workers of other subsystems (analysis machine, helper children,
// transfers, previews, volumes) as the swap sees them. Each does nothing
// until its subsystem fills it in through set_catalogue_workers.
class CatalogueWorkers {
 public:
  virtual ~CatalogueWorkers() = default;
  // Ends what may write on the catalogue's behalf: helper children, the
  // transcription child, the text reader, the analysis engines, the threads
  // waiting for a heavy-work slot, running speech analyses.
  virtual void stop_catalogue_work(app::AppState&) {}
  virtual void wake_analysis_workers() {}
  // Waits up to `limit`; with `wakeable`, the analysis workers' shared
  // wake-up ends the wait early.
  virtual void sleep_unless_woken(std::chrono::seconds limit, bool wakeable) {
    (void)wakeable;
    std::this_thread::sleep_for(limit);
  }
  // The analysis machine's work-progress record, replaced by a fresh one.
  virtual void reset_machine_for_new_catalogue() {}
  // The per-channel clip map, its first-noticed stamp and the channel states.
  virtual void reset_analysis_lists_for_new_catalogue() {}
  // Writes the paused channel names to "makine.duraklatilan" when they changed.
  virtual void save_paused_channels(app::AppState&) {}
  // How many preview paths were found missing.
  virtual std::int64_t repair_derived_paths(db::Connection&) { return 0; }
  virtual void apply_saved_window_theme(db::Connection&) {}
  // Sends the page the list of half-done transfers after the swap retired them.
  virtual void emit_half_done_transfers(app::App&) {}
  virtual void refresh_mounted_volume_identities(db::Connection&) {}
  virtual void invalidate_listing_cache() {}
  // Model files no current model uses: (path, allocated bytes).
  virtual std::vector<std::pair<std::filesystem::path, std::uint64_t>> unused_model_files() {
    return {};
  }
};
void set_catalogue_workers(std::shared_ptr<CatalogueWorkers> workers);
CatalogueWorkers& catalogue_workers();

inline constexpr auto kStopLimit = std::chrono::seconds(4);
// Raises the stop requests and the analysis workers' catalogue-reset flag
// (the one their gate reads) and waits for the running catalogue passes;
// false after the limit, with the requests cleared again.
bool stop_catalogue_writers(app::AppState& state, std::chrono::milliseconds limit = kStopLimit);
// Clears both stop requests and the reset flag and wakes the workers: the
// end of every whole-catalogue operation.
void release_catalogue_writers(app::AppState& state);

// With the connection lock of the swap handed over (released here), or
// nothing to take it here.
void refresh_after_catalogue_swap(app::App& app, app::AppState& state,
                                  std::optional<Guarded<db::Connection>::Guard> held);

}  // namespace corvak::isler
