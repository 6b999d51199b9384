/*
 * Turns the stored theme word into a mode and carries it to the windows through a registered
 * function.
 */
#include "app/window_theme.h"

#include <mutex>

#include "runtime/log.h"

namespace corvak::app {

ThemeMode theme_mode_from_setting(const std::optional<std::string>& stored) {
  if (stored == "acik") return ThemeMode::Light;
  if (stored == "sistem") return ThemeMode::System;
  return ThemeMode::Dark;
}

void set_window_theme(const std::vector<ThemedWindow*>& windows, ThemeMode mode) {
  for (ThemedWindow* window : windows) {
    if (auto set = window->set_appearance(mode); !set) {
      write_log_line(kLogWarning, "pencere teması ayarlanamadı: " + set.error());
      continue;
    }
    // Read only after the mode is set, since in System mode the window itself tells dark from
    // light; a failed read gives the dark colour.
    const auto dark = window->effective_dark();
    const std::string_view colour = !dark || *dark ? kDarkBackground : kLightBackground;
    if (window->set_window_background(colour)) window->set_web_view_background(colour);
  }
}

namespace {
std::mutex target_mutex;
std::function<void(ThemeMode)> target;
}  // namespace

void set_window_theme_target(std::function<void(ThemeMode)> apply) {
  std::lock_guard lock(target_mutex);
  target = std::move(apply);
}

void apply_theme_to_windows(ThemeMode mode) {
  std::function<void(ThemeMode)> apply;
  {
    // Copying under the lock and calling outside it lets the function register another target
    // without deadlocking.
    std::lock_guard lock(target_mutex);
    apply = target;
  }
  if (apply) apply(mode);
}

}  // namespace corvak::app
