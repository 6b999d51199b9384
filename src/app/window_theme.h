#pragma once
// The saved theme applied to every window. The stored word decides the mode;
// the host's windows carry it out and report their effective appearance.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvak::app {

enum class ThemeMode { Dark = 0, Light = 1, System = 2 };

inline constexpr std::string_view kDarkBackground = "#0E0F11";
inline constexpr std::string_view kLightBackground = "#E6E2DA";

// "acik" light, "sistem" system, everything else (a missing row included) dark.
ThemeMode theme_mode_from_setting(const std::optional<std::string>& stored);

// One window of the host, as the theme sees it.
class ThemedWindow {
 public:
  virtual ~ThemedWindow() = default;
  virtual std::expected<void, std::string> set_appearance(ThemeMode mode) = 0;
  // true dark, false light; an error when the window cannot tell.
  virtual std::expected<bool, std::string> effective_dark() = 0;
  virtual bool set_window_background(std::string_view colour) = 0;
  virtual void set_web_view_background(std::string_view colour) = 0;
};

void set_window_theme(const std::vector<ThemedWindow*>& windows, ThemeMode mode);

// How the theme command reaches the windows: the host registers its applier
// (usually set_window_theme over its open windows) once the windows exist.
// Without one (headless) a theme change only stores the word.
void set_window_theme_target(std::function<void(ThemeMode)> apply);
void apply_theme_to_windows(ThemeMode mode);

}  // namespace corvak::app
