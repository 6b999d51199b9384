#pragma once
// The progress indicator of the main window. The window layer fills this in;
// until it does, progress goes nowhere.
#include <optional>

namespace corvak {
inline namespace platform {

enum class WindowProgressState { None, Normal };

class MainWindowProgress {
 public:
  virtual ~MainWindowProgress() = default;
  // Called from any thread; the window layer hands it to its main thread.
  // Does nothing when there is no main window.
  virtual void set_main_window_progress(WindowProgressState state, std::optional<int> percent) = 0;
};

}  // namespace platform
}  // namespace corvak
