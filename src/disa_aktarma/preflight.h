#pragma once
// Whether the chosen destination can take an export: the bytes it needs,
// its free bytes, the blocking reasons, its durability and whether it is shared.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "disa_aktarma/records.h"

namespace corvak::disa_aktarma {

// The destination and the clips may lie on volumes that stop answering:
// waited for while they answer, else the error names the silent one.
std::expected<nlohmann::ordered_json, std::string> export_preflight(
    const std::shared_ptr<app::AppState>& state, const std::vector<std::int64_t>& ids,
    const Rules& rules, const std::string& dest, const std::optional<std::string>& dest2,
    const std::optional<std::string>& profile);

}  // namespace corvak::disa_aktarma
