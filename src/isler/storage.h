#pragma once
// How much room the application takes on the disk, and emptying the caches
// that can be rebuilt. Sizes are measured on the disk, never from the catalogue.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.h"

namespace corvak::isler {

nlohmann::ordered_json cache_summary(const app::AppState& state);
// Bytes freed, or "error.backend.busy_mutation" / "error.backend.clean_partial".
std::expected<std::uint64_t, std::string> cache_clear(app::AppState& state,
                                                      const std::vector<std::string>& boxes);
nlohmann::ordered_json permanent_shelves();

}  // namespace corvak::isler
