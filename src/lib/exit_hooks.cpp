#include "lib/exit_hooks.h"

#include "app_services/cache_maintenance.h"
#include "app_services/stop_work.h"
#include "iceaktar/phone_helper.h"
#include "indirme/indirme.h"
#include "makine/engines.h"
#include "makine/gate_readings.h"
#include "makine/image_engine.h"
#include "makine/monitor.h"
#include "olcum/usage_store.h"
#include "plugin/calistirma/runner.h"
#include "transcribe/speech_children.h"
#include "uretim/render_bookkeeping.h"

namespace corvak::lib {

lib::ExitHooks machine_exit_hooks() {
  lib::ExitHooks hooks;
  // The same stops as before a catalogue swap, here with kills. A preview
  // render told to stop is killed by its watcher if still there 10 s later.
  const app_services::RunningWorkStops stops = app_services::running_work_stops();
  hooks.kill_helper_children = stops.kill_helper_children;
  hooks.shut_image_engine = [stops] { stops.stop_image_engine(true); };
  hooks.shut_text_reader = [stops] { stops.close_text_reader(true); };
  hooks.shut_text_engine = [stops] { stops.stop_analysis_engines(true); };
  hooks.wake_heavy_slot_waiters = stops.wake_heavy_slot_waiters;
  hooks.stop_speech_analyses = stops.stop_speech_analyses;
  hooks.take_download_pids = [] { return indirme::running_download_pids(); };
  hooks.plugin_process_groups = [] { return plugin::calistirma::plugin_process_registry(); };
  hooks.memory_peak_mb = [] { return makine::memory_peak_mb(); };
  hooks.stop_phone_helper = [] { iceaktar::stop_phone_helper(); };
  // A cover half made is left to the next start rather than holding the exit.
  hooks.finish_cover_work = [] { (void)app_services::finish_cover_work(std::chrono::seconds(10)); };
  hooks.persist_usage_measurements = [](db::Connection& db, bool consent,
                                        std::int64_t day) -> std::optional<std::string> {
    if (auto stored = olcum::persist_usage_measurements(db, consent, day); !stored)
      return stored.error();
    return std::nullopt;
  };
  return hooks;
}

}  // namespace corvak::lib
