#pragma once
// Stopping running work before the catalogue is swapped (restore, reset,
// clearing the library) and at the exit: the stops only signal, kill and
// wake, never wait long. The exit runs them through ExitHooks
// (makine/exit_hooks.h) in the same order, with kills.
#include <functional>

namespace corvak::app_services {

// SIGTERM to the preview-copy renders and to this process's direct children
// whose command line holds "ffmpeg" or "corvak-atlas" (as
// "pkill -TERM -P <pid> -f <name>" would pick them).
void kill_helper_children();

// The stop operations of the subsystems that start the work.
struct RunningWorkStops {
  std::function<void()> kill_helper_children;
  std::function<void(bool kill)> stop_image_engine;
  std::function<void(bool kill)> close_text_reader;
  std::function<void(bool wake)> stop_analysis_engines;
  std::function<void()> wake_heavy_slot_waiters;
  std::function<void()> stop_speech_analyses;
};
// The real ones.
RunningWorkStops running_work_stops();

// The order before a catalogue swap, without kills: helper children, the
// image engine, the text reader, the text engine, the heavy-slot waiters,
// the speech analyses. The caller has raised the stop flags first.
void stop_work_before_catalogue_swap(const RunningWorkStops& stops);

}  // namespace corvak::app_services
