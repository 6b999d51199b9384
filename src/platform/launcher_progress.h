#pragma once
// The main window's progress indicator on Linux desktops: the dock or task
// bar entry of the application shows a bar (KDE Plasma, Dash to Dock, Plank
// and others), driven by the LauncherEntry D-Bus signal
// com.canonical.Unity.LauncherEntry.Update (s app_uri, a{sv} properties) with
// "progress" (0..1) and "progress-visible". Desktops without such a dock
// simply show nothing; the window title is never touched.
#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/progress_indicator.h"

namespace corvak {
inline namespace platform {

class LauncherEntryProgress final : public MainWindowProgress {
 public:
  // `desktop_id` names the application's desktop entry ("corvak.desktop"),
  // which is how the dock finds the entry to draw on. `bus_address` empty:
  // the session bus; otherwise that bus (tests run a private one).
  explicit LauncherEntryProgress(std::string desktop_id, std::string bus_address = {});
  ~LauncherEntryProgress() override;
  LauncherEntryProgress(const LauncherEntryProgress&) = delete;
  LauncherEntryProgress& operator=(const LauncherEntryProgress&) = delete;

  // Callable from any thread: the signal is sent from the caller's thread.
  // Normal shows the percentage (clamped to 0..100; none keeps the bar at
  // 0); None hides the bar.
  void set_main_window_progress(WindowProgressState state, std::optional<int> percent) override;

  std::string app_uri() const { return "application://" + desktop_id_; }
  std::string object_path() const;

 private:
  GDBusConnection* connection();

  std::string desktop_id_;
  std::string bus_address_;
  std::mutex mutex_;
  GDBusConnection* connection_ = nullptr;
  bool connect_failed_ = false;
};

}  // namespace platform
}  // namespace corvak
