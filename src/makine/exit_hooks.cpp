#include "makine/exit_hooks.h"

#include "app_services/cache_maintenance.h"
#include "iceaktar/phone_helper.h"
#include "indirme.h"
#include "makine/engines.h"
#include "makine/gate_readings.h"
#include "makine/image_engine.h"
#include "makine/monitor.h"
#include "olcum/usage_store.h"
#include "transcribe/speech_children.h"
#include "uretim/render_bookkeeping.h"

namespace corvak::makine {

lib::ExitHooks machine_exit_hooks() {
  lib::ExitHooks hooks;
  // Every preview-copy render is marked and told to stop; its watcher kills
  // one that is still there 10 s later.
  hooks.kill_helper_children = [] { (void)uretim::kill_proxy_renders(std::nullopt); };
  hooks.shut_image_engine = [] { shut_image_engine(); };
  hooks.shut_text_reader = [] { shut_text_reader(true); };
  hooks.shut_text_engine = [] { stop_analysis_engines(true); };
  hooks.stop_speech_analyses = [] { transcribe::stop_speech_analyses(); };
  hooks.take_download_pids = [] { return indirme::running_download_pids(); };
  hooks.memory_peak_mb = [] { return memory_peak_mb(); };
  hooks.stop_phone_helper = [] { iceaktar::stop_phone_helper(); };
  // A cover half made is left to the next start rather than holding the exit.
  hooks.finish_cover_work = [] { (void)app_services::finish_cover_work(std::chrono::seconds(10)); };
  hooks.persist_usage_measurements = [](db::Connection& db, bool consent,
                                        std::int64_t day) -> std::optional<std::string> {
    if (auto stored = persist_usage_measurements(db, consent, day); !stored) return stored.error();
    return std::nullopt;
  };
  return hooks;
}

}  // namespace corvak::makine
