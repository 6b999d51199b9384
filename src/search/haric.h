#pragma once
// The exclusion test: one chip's term searched exactly as a search for it
// would be, its hits split into the certain ones (which the page sets aside)
// and the number of the others. Not tied to the search generation, so it
// neither stops a running search nor is stopped by one.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvak::app {
struct AppState;
}

namespace corvak::search {

struct ExclusionAnswer {
  std::vector<std::int64_t> kesin;
  std::uint64_t tahmin = 0;
};

std::expected<ExclusionAnswer, std::string> run_search_exclude(
    app::AppState& state, const std::string& terim, const std::vector<std::string>& suzgecler);

nlohmann::ordered_json exclusion_json(const ExclusionAnswer& answer);

}  // namespace corvak::search
