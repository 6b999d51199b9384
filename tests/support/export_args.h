#pragma once
// The export the driver tests ask for: every clip under its own name into
// the "Teslim" project folder, copied (header-only).
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvak::testing {

inline nlohmann::json export_rules(const std::string& mode = "copy",
                                   std::string prefix = "Teslim") {
  return {{"folder_tokens", nlohmann::json::array()},
          {"name_template", "{original_name}"},
          {"prefix", std::move(prefix)},
          {"mode", mode},
          {"kova_adlari", nlohmann::json::object()}};
}

inline nlohmann::json export_apply_args(const std::vector<std::int64_t>& ids,
                                        const std::filesystem::path& dest,
                                        const nlohmann::json& rules = export_rules(),
                                        nlohmann::json dest2 = nullptr) {
  return {{"ids", ids},
          {"rules", rules},
          {"dest", dest.string()},
          {"dest2", std::move(dest2)},
          {"profile", "Teslim"},
          {"baglam", {{"kapanis", "yok"}}}};
}

}  // namespace corvak::testing
