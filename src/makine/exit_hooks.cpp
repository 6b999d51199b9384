#include "makine/exit_hooks.h"

#include "iceaktar/phone_helper.h"
#include "indirme.h"
#include "makine/engines.h"
#include "makine/gate_readings.h"
#include "makine/image_engine.h"
#include "makine/monitor.h"

namespace corvak::makine {

lib::ExitHooks machine_exit_hooks() {
  lib::ExitHooks hooks;
  hooks.shut_image_engine = [] { shut_image_engine(); };
  hooks.shut_text_reader = [] { shut_text_reader(true); };
  hooks.shut_text_engine = [] { stop_analysis_engines(true); };
  hooks.take_download_pids = [] { return indirme::running_download_pids(); };
  hooks.memory_peak_mb = [] { return memory_peak_mb(); };
  hooks.stop_phone_helper = [] { iceaktar::stop_phone_helper(); };
  return hooks;
}

}  // namespace corvak::makine
