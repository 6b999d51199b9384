#include "lib/catalogue_events.h"

#include <nlohmann/json.hpp>

#include "lib/app.h"

namespace corvak::lib {

void emit_catalog_tables_changed(const App& app, std::vector<std::string> tables) {
  app.emit(kTablesChangedEvent, nlohmann::json{{"tablolar", std::move(tables)}});
}

}  // namespace corvak::lib
