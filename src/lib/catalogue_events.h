#pragma once
// The catalogue's table-change listener: the notifier hands over the names of
// the tables that committed writes changed, and the page hears them as one
// `katalog-tablolar-degisti` {"tablolar": [...]}.
#include <memory>
#include <string>
#include <vector>

#include "db/change_notification.h"

namespace corvak::app {
class App;
}  // namespace corvak::app

namespace corvak::lib {

inline constexpr const char* kTablesChangedEvent = "katalog-tablolar-degisti";
inline constexpr int kTableChangeFirstDelayMs = 150;
inline constexpr int kTableChangeRepeatDelayMs = 350;

// Called on the notifier's thread; the names come sorted and unique from it.
void emit_catalog_tables_changed(const app::App& app, std::vector<std::string> tables);

// Registers the process-wide notifier once, with the application handle as
// the listener's target; a later call (another application in the same
// process) is ignored.
// `sleep` replaces the delivery thread's waits (the test driver steps them).
void install_catalogue_table_notifier(std::shared_ptr<app::App> app, db::NotifierSleep sleep = {});

}  // namespace corvak::lib
