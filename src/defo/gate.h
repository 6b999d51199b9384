#pragma once
// When the defect work must stop: the defect worker asks before each clip,
// and the decoding of a clip asks between its waits, so a reset, a pause, a
// low battery, a catalogue swap or a heavier job ends it within a slice.
#include <optional>
#include <string_view>

namespace corvak::app {
struct AppState;
}

namespace corvak::defo {

std::optional<std::string_view> defect_stop_reason(app::AppState& state);

}  // namespace corvak::defo
