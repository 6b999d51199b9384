#pragma once
// What the desktop commands need of the window, behind one interface: the
// host installs its GTK implementation at start; without one (the headless
// driver) the commands answer as with no window. Every method may be called
// from any thread unless it says otherwise.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dil_kaydi/ui_language.h"

namespace corvak::app {

class WindowSide {
 public:
  virtual ~WindowSide() = default;
  // Hands the task to the main thread; false when it cannot be handed over.
  virtual bool post_to_main(std::function<void()> task) = 0;
  // Whether the window labelled "main" has the focus; none without one.
  virtual std::optional<bool> main_window_focused() = 0;
  // Posts a desktop notification; false when none could be requested.
  virtual bool show_notification(const std::string& id, const std::string& title,
                                 const std::string& body) = 0;
  // Main thread only: retitles the Edit menu's cut, copy, paste and select-all
  // items; the number retitled, none without a main menu.
  virtual std::optional<int> retitle_edit_menu(UiLanguage language) = 0;
  // Main thread only: the keyboard diagnosis text.
  virtual std::string keyboard_diagnosis() = 0;
};

void install_window_side(std::shared_ptr<WindowSide> side);
std::shared_ptr<WindowSide> installed_window_side();

// Whether the main window has the focus; true without a window or when it
// cannot be read, so callers post a notification only when this is false.
bool main_window_is_focused();
// A desktop notification with the product's name as title, only while the
// main window is not focused and the text is not blank; whether one was requested.
bool show_user_notification(const std::string& text);

}  // namespace corvak::app
