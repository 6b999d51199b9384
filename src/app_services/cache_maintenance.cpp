#include "app_services/cache_maintenance.h"

namespace corvak::app_services {

// Placeholder until the maintenance steps land: nothing to bring up to date.
std::expected<MaintenanceSummary, std::string> run_cache_maintenance(const lib::App*,
                                                                     lib::AppState*, bool) {
  return MaintenanceSummary{};
}

}  // namespace corvak::app_services
