/*
 * Keeps the main window's geometry as a small JSON object. Reading never fails towards the caller:
 * a missing file, broken JSON or an unusable number leaves the affected part empty. Writing gives
 * up silently on an error.
 */
#include "lib/window_state.h"

#include <fstream>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/files.h"

namespace corvak::lib {
namespace {

namespace fs = std::filesystem;
constexpr int kLargestSide = 16384;

// A whole number in int range, or nothing: a string, a fraction or a huge
// value must neither throw nor wrap around.
std::optional<int> whole(const nlohmann::json& state, const char* key) {
  const auto it = state.find(key);
  if (it == state.end() || !it->is_number_integer()) return std::nullopt;
  // Unsigned values are tested as such, since one above the int64 range would wrap if read as
  // signed. 3000000000 is refused here.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
    return static_cast<int>(v);
  }
  const auto v = it->get<std::int64_t>();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    return std::nullopt;
  return static_cast<int>(v);
}

RestoredWindow parse_window_state(std::string_view text) {
  RestoredWindow out;
  const auto state = nlohmann::json::parse(text, nullptr, false);
  // With exceptions off, broken JSON comes back as a discarded value, which is no object.
  if (!state.is_object()) return out;
  const auto w = whole(state, "width"), h = whole(state, "height");
  // Size counts as a pair: 1200 by 400 is dropped whole, while the position may still be used.
  if (w && h && *w >= kMinimumWindowWidth && *h >= kMinimumWindowHeight && *w <= kLargestSide &&
      *h <= kLargestSide)
    out.size = {*w, *h};
  const auto x = whole(state, "x"), y = whole(state, "y");
  if (x && y) out.position = {*x, *y};
  return out;
}

}  // namespace

RestoredWindow read_window_state(const fs::path& data_folder) {
  auto text = read_whole_file(data_folder / kWindowStateFile);
  return text ? parse_window_state(*text) : RestoredWindow{};
}

void write_window_state(const fs::path& data_folder, const WindowGeometry& g) {
  const std::string text =
      nlohmann::json{{"width", g.width}, {"height", g.height}, {"x", g.x}, {"y", g.y}}.dump();
  const fs::path target = data_folder / kWindowStateFile;
  const fs::path temp = data_folder / (std::string(kWindowStateFile) + ".yarim");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Leaves before the rename, so an incomplete text doesn't replace the last good file.
    if (!out.flush()) return;
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
}

}  // namespace corvak::lib
