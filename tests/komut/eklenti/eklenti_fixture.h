#pragma once
// Plugin folders laid into a driver home, and the requests the plugin
// command tests send (header-only).
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/driver_run.h"

namespace corvak::testing::eklenti {

using nlohmann::json;

inline json cmd(int id, const std::string& name, const json& args = json::object()) {
  return {{"id", id}, {"cmd", name}, {"args", args}};
}
inline json sql(int id, const std::string& text) { return {{"id", id}, {"sql", text}}; }

inline std::filesystem::path plugins_of(const std::filesystem::path& home) {
  return driver_data_dir(home) / "plugins";
}

// A plugin folder under the home's data folder with a readable manifest;
// `extra` are more manifest members (its own `enables` replaces ["x"]).
inline std::filesystem::path lay_plugin(const std::filesystem::path& home, const std::string& id,
                                        const std::string& extra = "") {
  const auto dir = plugins_of(home) / id;
  std::filesystem::create_directories(dir);
  const bool own_enables = extra.find("\"enables\"") != std::string::npos;
  write_file(dir / "manifest.json", R"({"id":")" + id + R"(","name":"N","version":"1")" +
                                        (own_enables ? "" : R"(,"enables":["x"])") +
                                        (extra.empty() ? "" : "," + extra) + "}");
  return dir;
}

// Structured errors carry their key inside the text.
inline bool refused_with(const json& answer, const std::string& key) {
  return answer.contains("err") && answer["err"].get<std::string>().find(key) != std::string::npos;
}

}  // namespace corvak::testing::eklenti
