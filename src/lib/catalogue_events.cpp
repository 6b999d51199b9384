#include "lib/catalogue_events.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "db/change_notification.h"

namespace corvak::lib {

void emit_catalog_tables_changed(const app::App& app, std::vector<std::string> tables) {
  app.emit(kTablesChangedEvent, nlohmann::json{{"tablolar", std::move(tables)}});
}

void install_catalogue_table_notifier(std::shared_ptr<app::App> app, db::NotifierSleep sleep) {
  // A weak handle: the notifier lives until the process ends and must not keep
  // the application (and its pools) alive into the static destructors.
  std::weak_ptr<app::App> handle = app;
  db::register_change_listener(
      [handle](const std::vector<std::string>& tables) {
        if (auto live = handle.lock()) emit_catalog_tables_changed(*live, tables);
      },
      std::chrono::milliseconds(kTableChangeFirstDelayMs),
      std::chrono::milliseconds(kTableChangeRepeatDelayMs), std::move(sleep));
}

}  // namespace corvak::lib
