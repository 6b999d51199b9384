#pragma once
// Runs build/bin/corvak-driver over a fresh home: requests on stdin, answers
// and events read back from stdout, the log read after the orderly exit.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "temp_dir.h"

namespace corvak::testing {

struct DriverRun {
  int status = -1;
  std::vector<nlohmann::json> lines;
  std::string log;

  // The answer line of the request with this id, null when there is none.
  nlohmann::json answer(int id) const {
    for (const auto& line : lines) {
      if (line.contains("id") && line["id"] == id) return line;
    }
    return nullptr;
  }
  std::vector<nlohmann::json> events(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (const auto& line : lines) {
      if (line.contains("event") && line["event"] == name) out.push_back(line["payload"]);
    }
    return out;
  }
};

inline std::filesystem::path driver_data_dir(const std::filesystem::path& home) {
  return home / "data" / "com.nalvoworks.corvak";
}

inline DriverRun run_driver(const std::filesystem::path& home,
                            const std::vector<nlohmann::json>& requests) {
  std::string input;
  for (const auto& r : requests) input += r.dump() + "\n";
  write_file(home / "in.jsonl", input);
  const std::string h = home.string();
  const std::string command = "env HOME='" + h + "' XDG_DATA_HOME='" + h +
                              "/data' XDG_STATE_HOME='" + h + "/state' XDG_CONFIG_HOME='" + h +
                              "/config' '" CORVAK_BINARY_DIR "/bin/corvak-driver' < '" + h +
                              "/in.jsonl' > '" + h + "/out.jsonl'";
  DriverRun result;
  const int raw = std::system(command.c_str());
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::istringstream out(read_file(home / "out.jsonl"));
  for (std::string line; std::getline(out, line);)
    result.lines.push_back(nlohmann::json::parse(line));
  result.log = read_file(home / "state" / "Corvak" / "corvak.log");
  return result;
}

}  // namespace corvak::testing
