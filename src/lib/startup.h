#pragma once
// The start-up sequence without the window: eight timed phases that take the
// single-instance lock, read the run markers, open the catalogue, tidy the
// caches, start the probe of the media programs beside the rest, build the
// application state and start the background workers. The window-side steps
// (focus, Edit menu, icon) belong to the host and run through `StartupHooks`.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/app.h"
#include "app/window_theme.h"
#include "db/migration.h"
#include "db/sqlite.h"
#include "lib/catalogue_events.h"
#include "lib/machine_wiring.h"
#include "lib/phase_timer.h"

namespace corvak::lib {

inline constexpr const char* kCatalogueFileName = "corvak.db";

// A catalogue that could not be opened: the refusal of a newer layout is told
// apart so the alert can say so.
struct CatalogueOpenError {
  std::string text;
  bool newer_catalogue = false;
};
struct OpenedCatalogue {
  db::Connection connection;
  std::optional<std::string> problem;  // what happened to a damaged file, when anything did
};
using CatalogueOpener =
    std::function<std::expected<OpenedCatalogue, CatalogueOpenError>(const std::filesystem::path&)>;

// The catalogue's own opening: a damaged file is set aside (its path becomes
// the problem text), a newer layout is refused, the layout is migrated and the
// change hooks are installed.
std::expected<OpenedCatalogue, CatalogueOpenError> open_catalogue_file(
    const std::filesystem::path& file);

// Native alerts before the page exists. Headless, they are log lines.
struct StartupAlerts {
  std::function<void()> already_open;
  std::function<void(bool newer_catalogue)> catalogue_error;
  std::function<void(const std::string& text)> fatal;
};
StartupAlerts logged_alerts();

struct StartupHooks {
  CatalogueOpener open_catalogue = open_catalogue_file;
  StartupAlerts alerts = logged_alerts();
  // Window-side steps of the host; absent when headless.
  std::function<void()> prepare_main_window;
  std::function<void()> focus_first_window;
  // The host applies the saved theme to its windows.
  std::function<void(app::ThemeMode)> apply_window_theme;
  // The process-wide table-change notifier that feeds `katalog-tablolar-degisti`.
  std::function<void(std::shared_ptr<app::App>)> install_table_change_notifier =
      [](std::shared_ptr<app::App> app) { install_catalogue_table_notifier(std::move(app)); };
  PhaseTimer::Clock clock;
  // The hooks of the lower modules, checked whole before anything starts.
  std::function<lib::Wiring(const std::shared_ptr<app::App>&)> wiring = lib::machine_wiring;
};

enum class StartupEnd { Running, SecondInstance, Fatal };
struct StartupResult {
  StartupEnd end = StartupEnd::Running;
  int exit_status = 0;  // 0 for a second instance, 1 after a fatal failure
};

// Logs the failure with its real cause (the text names the step that failed),
// raises the alert and answers exit status 1; the caller ends the process.
StartupResult fatal_startup_error(const StartupAlerts& alerts, const std::string& text);

StartupResult setup_app(const std::shared_ptr<app::App>& app, const StartupHooks& hooks = {});

}  // namespace corvak::lib
