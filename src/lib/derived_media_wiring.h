#pragma once
// The product's maintenance steps, the import screen's cover maker and the
// start-up cover pass; the machine's wiring installs the first two.
#include <memory>

#include "app_services/cache_maintenance.h"
#include "iceaktar/import_view.h"

namespace corvak::app {
class App;
}  // namespace corvak::app

namespace corvak::lib {

// Every step the maintenance after an import runs; an owner adds its step as
// one member here.
app_services::MaintenanceSteps product_maintenance_steps();

// The import screen's covers of videos not yet catalogued come from the
// same cover choice as the catalogue's.
iceaktar::CoverPictureMaker import_cover_maker();

// The unnamed thread that checks covers and measures darkness 20 s after start.
void start_startup_cover_pass(const std::shared_ptr<app::App>& app);

}  // namespace corvak::lib
