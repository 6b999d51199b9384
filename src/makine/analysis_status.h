#pragma once
// The page's analysis status: how far the library is analysed, which
// channels can run, what must still be downloaded and how much work waits.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace corvak::app {
struct AppState;
}

namespace corvak::makine {

// Download sizes the page shows, in MB.
inline constexpr std::uint64_t kVisualModelMb = 1000;
inline constexpr std::uint64_t kSpeechModelMb = 1750;
inline constexpr std::uint64_t kVadModelMb = 3;

// Takes the catalogue lock itself; a catalogue error ends it with its text.
std::expected<nlohmann::ordered_json, std::string> analysis_status(app::AppState& state);

}  // namespace corvak::makine
