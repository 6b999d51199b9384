#pragma once
// The row of one stage in the driver's answer to `perf_report`; an empty
// object when the answer has none.
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvak::testing {

inline nlohmann::json perf_stage_row(const nlohmann::json& answer, std::string_view stage) {
  for (const auto& row : answer.value("ok", nlohmann::json::array()))
    if (row.value("op", "") == stage) return row;
  return nlohmann::json::object();
}

}  // namespace corvak::testing
