#pragma once
// The analysis machine, the engines, the transfers and the windows as a
// whole-catalogue operation sees them: what the machine's wiring installs
// with isler::set_catalogue_workers, so a restore or a reset really stops the
// engines and really drops what the old catalogue left in memory.
#include <memory>

#include "isler/swap.h"

namespace corvak::lib {

class MachineCatalogueWorkers : public isler::CatalogueWorkers {
 public:
  void stop_catalogue_work(app::AppState& state) override;
  void wake_analysis_workers() override;
  std::int64_t repair_derived_paths(db::Connection& db) override;
  void sleep_unless_woken(std::chrono::seconds limit, bool wakeable) override;
  void reset_machine_for_new_catalogue() override;
  void reset_analysis_lists_for_new_catalogue() override;
  void save_paused_channels(app::AppState& state) override;
  void apply_saved_window_theme(db::Connection& db) override;
  void emit_half_done_transfers(app::App& app) override;
  std::vector<std::pair<std::filesystem::path, std::uint64_t>> unused_model_files() override;
  void refresh_mounted_volume_identities(db::Connection& db) override;
  void invalidate_listing_cache() override;
  // Preview paths (derived media) keep the base's answer until their
  // subsystem exists.
};

}  // namespace corvak::lib
