#pragma once
// .window-state.json in the data folder: the main window's size and position
// at the last exit, so the next start opens it where the user left it. The
// file is ours but lives on the user's disk: anything in it that is not a
// sensible whole number is ignored, never trusted.
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace corvak::lib {

inline constexpr int kMinimumWindowWidth = 900, kMinimumWindowHeight = 500;
inline constexpr std::string_view kWindowStateFile = ".window-state.json";

struct WindowGeometry {
  int width = 0, height = 0, x = 0, y = 0;
};

// What to apply at start; each part is absent when the file does not give it
// usably (a size below the minimum or above 16384 is not taken).
struct RestoredWindow {
  std::optional<std::pair<int, int>> size;
  std::optional<std::pair<int, int>> position;
  bool operator==(const RestoredWindow&) const = default;
};

RestoredWindow read_window_state(const std::filesystem::path& data_folder);
// Written beside the target and renamed over it, so a crash leaves the old file.
void write_window_state(const std::filesystem::path& data_folder, const WindowGeometry& geometry);

}  // namespace corvak::lib
