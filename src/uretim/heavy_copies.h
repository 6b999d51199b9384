#pragma once
// The heavy-clip copy job: copies of the clips whose codec the web view
// cannot play are made ahead of time, one clip after the other, in the order
// the user looks at them. One run at a time; it yields to interactive work
// and stops on low battery, a pause of all analysis or a catalogue swap.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "guc/power_state.h"
#include "uretim/copy_catalogue.h"

namespace corvak::app {
class App;
struct AppState;
}  // namespace corvak::app

namespace corvak::uretim {

std::optional<std::string> heavy_copy_stop_gate(app::AppState& state);
std::expected<std::uint64_t, std::string> make_heavy_clip_copies(
    const std::shared_ptr<app::App>& app, app::AppState& state);
bool make_one_heavy_copy(const std::shared_ptr<app::App>& app, app::AppState& state,
                         const uretim::CandidateRow& row, const std::filesystem::path& folder,
                         std::uint64_t generation);

// The command's run on a thread of its own; false when no thread could start.
std::expected<void, std::string> start_heavy_copies(std::shared_ptr<app::App> app);
// The run 20 s after start-up.
void start_heavy_copies_after_startup(std::shared_ptr<app::App> app,
                                      std::chrono::seconds delay = std::chrono::seconds(20));

// The battery reading the stop gate obeys (tests hand in their own).
void set_heavy_copy_battery_reader(std::function<BatteryState()> reader);

}  // namespace corvak::uretim
