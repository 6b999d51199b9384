#pragma once
// What the text index and the exit need of the machine beyond engines.h and
// gates.h: two readings without side effects (the channel gates
// of gates.h also record what they refuse) and the stop of the text engine.
namespace corvak::makine {

// On battery with a known charge below the threshold (the replaced reader's
// reading in tests, else the system's).
bool battery_below_threshold();
// The flag of set_catalogue_reset_running: a catalogue reset or restore runs.
bool catalogue_reset_running();
// The exit's stop of the text engine: no request may go on (the engine
// generation moves), waiters wake, the child of a running request is killed
// when asked, and the idle engine closes.
void stop_analysis_engines(bool kill_in_flight);

}  // namespace corvak::makine
