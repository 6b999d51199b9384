#include "app_services/stop_work.h"

#include <signal.h>

#include <string>
#include <string_view>

#include "makine/engines.h"
#include "makine/gate_readings.h"
#include "makine/heavy_slots.h"
#include "makine/image_engine.h"
#include "platform/processes.h"
#include "transcribe/speech_children.h"
#include "uretim/render_bookkeeping.h"

namespace corvak::app_services {

void kill_helper_children() {
  (void)uretim::kill_proxy_renders(std::nullopt);
  // What `pkill -TERM -P <own pid> -f <name>` does, once per name, without
  // starting pkill twice: only our direct children, the name looked for in
  // the whole command line. A child that has gone meanwhile changes nothing.
  for (const std::string_view name : {"ffmpeg", "corvak-atlas"})
    for (const pid_t child : own_children())
      if (process_match_line(child).find(name) != std::string::npos) (void)::kill(child, SIGTERM);
}

RunningWorkStops running_work_stops() {
  RunningWorkStops stops;
  stops.kill_helper_children = [] { kill_helper_children(); };
  stops.stop_image_engine = [](bool kill) { makine::stop_image_engine(kill); };
  stops.close_text_reader = [](bool kill) { makine::shut_text_reader(kill); };
  stops.stop_analysis_engines = [](bool wake) { makine::stop_analysis_engines(wake); };
  stops.wake_heavy_slot_waiters = [] { makine::wake_heavy_slot_waiters(); };
  stops.stop_speech_analyses = [] { transcribe::stop_speech_analyses(); };
  return stops;
}

void stop_work_before_catalogue_swap(const RunningWorkStops& stops) {
  if (stops.kill_helper_children) stops.kill_helper_children();
  if (stops.stop_image_engine) stops.stop_image_engine(false);
  if (stops.close_text_reader) stops.close_text_reader(false);
  if (stops.stop_analysis_engines) stops.stop_analysis_engines(false);
  if (stops.wake_heavy_slot_waiters) stops.wake_heavy_slot_waiters();
  if (stops.stop_speech_analyses) stops.stop_speech_analyses();
}

}  // namespace corvak::app_services
