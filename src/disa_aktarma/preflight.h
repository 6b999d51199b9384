#pragma once
// Whether the chosen destination can take an export: the bytes it needs,
// its free bytes, the blocking reasons, its durability and whether it is shared.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "disa_aktarma/records.h"

namespace corvak::disa_aktarma {

std::expected<nlohmann::ordered_json, std::string> export_preflight(
    app::AppState& state, const std::vector<std::int64_t>& ids, const Rules& rules,
    const std::string& dest, const std::optional<std::string>& dest2,
    const std::optional<std::string>& profile);

}  // namespace corvak::disa_aktarma
