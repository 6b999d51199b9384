#pragma once
// Runs build/bin/corvak-driver over a fresh home: one request per line on
// stdin, answers and events read back from stdout, the log file beside.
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
};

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
