#pragma once
// Running build/bin/corvak-driver from a test: a fresh home with the XDG
// folders inside it, requests as JSON lines on stdin, answers and events read
// back from stdout (header-only; needs CORVAK_BINARY_DIR).
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace corvak::testing {

struct DriverRun {
  int status = -1;
  std::vector<nlohmann::json> lines;
  std::string log;
  // Paced runs only: milliseconds from the first request to each answer seen.
  std::map<int, std::int64_t> answered_ms;

  // The answer line of the request with this id, null when there is none.
  nlohmann::json answer(int id) const {
    for (const auto& line : lines) {
      if (line.contains("id") && line["id"] == id) return line;
    }
    return nullptr;
  }
  // The payloads of the events with this name, in order.
  std::vector<nlohmann::json> events(std::string_view name) const {
    std::vector<nlohmann::json> found;
    for (const auto& line : lines) {
      if (line.contains("event") && line["event"] == name) found.push_back(line["payload"]);
    }
    return found;
  }
};

class DriverHome {
 public:
  const std::filesystem::path& path() const { return home_.path(); }
  std::filesystem::path data() const { return home_.path() / "data" / "com.nalvoworks.corvak"; }
  std::filesystem::path log_file() const {
    return home_.path() / "state" / "Corvak" / "corvak.log";
  }

  std::string environment() const {
    const std::string h = home_.path().string();
    return "env HOME='" + h + "' XDG_DATA_HOME='" + h + "/data' XDG_STATE_HOME='" + h +
           "/state' XDG_CONFIG_HOME='" + h + "/config' XDG_CACHE_HOME='" + h + "/cache' ";
  }

  // All requests at once; the driver ends at the end of its input.
  DriverRun run(const std::vector<nlohmann::json>& requests) const {
    std::string input;
    for (const auto& r : requests) input += r.dump() + "\n";
    write_input(input);
    return run_input();
  }
  // Request lines as written, for what a JSON value cannot hold (a repeated key).
  void write_input(const std::string& lines) const { write_file(home_ / "in.jsonl", lines); }
  DriverRun run_input() const {
    const std::string h = home_.path().string();
    const std::string command = environment() + "'" + CORVAK_BINARY_DIR +
                                "/bin/corvak-driver' < '" + h + "/in.jsonl' > '" + h +
                                "/out.jsonl'";
    DriverRun result;
    const int raw = std::system(command.c_str());
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return collect(result);
  }

  // Requests written one at a time: each waits for the previous answer and
  // then its pause, so commits land at known distances however slowly the
  // driver starts. The fixture SQL lines ({"id", "sql"}) are switched on.
  DriverRun run_paced(const std::vector<std::pair<nlohmann::json, int>>& requests) const {
    const std::filesystem::path out_file = home_ / "out.jsonl";
    const std::string command = environment() + "CORVAK_DRIVER_SQL=1 '" + CORVAK_BINARY_DIR +
                                "/bin/corvak-driver' > '" + out_file.string() + "'";
    FILE* in = ::popen(command.c_str(), "we");  // see DriverSession
    DriverRun result;
    if (in == nullptr) return result;
    const auto began = std::chrono::steady_clock::now();
    for (const auto& [request, pause_ms] : requests) {
      const std::string line = request.dump() + "\n";
      std::fwrite(line.data(), 1, line.size(), in);
      std::fflush(in);
      const std::string answered = "{\"id\":" + request["id"].dump() + ",";
      for (int waited = 0; waited < 60000; waited += 5) {
        if (read_file(out_file).find(answered) != std::string::npos) {
          result.answered_ms[request["id"].get<int>()] =
              std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - began)
                  .count();
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    const int raw = ::pclose(in);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return collect(result);
  }

 private:
  DriverRun& collect(DriverRun& result) const {
    std::istringstream out(read_file(home_ / "out.jsonl"));
    for (std::string line; std::getline(out, line);)
      result.lines.push_back(nlohmann::json::parse(line));
    result.log = read_file(log_file());
    return result;
  }

  TempDir home_;
};

// The answer line of the request with this id, or null.
inline nlohmann::json answer_for(const DriverRun& run, int id) { return run.answer(id); }

inline std::vector<nlohmann::json> events_named(const DriverRun& run, std::string_view name) {
  return run.events(name);
}

// A helpers folder for CORVAK_DRIVER_HELPERS whose corvak-atlas ends before
// any reply, so imported clips get no frame sheet.
inline std::filesystem::path helpers_without_sheets(const std::filesystem::path& home) {
  const auto helpers = home / "helpers";
  std::filesystem::create_directories(helpers);
  write_file(helpers / "corvak-atlas", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(helpers / "corvak-atlas", std::filesystem::perms::owner_all);
  return helpers;
}

inline std::filesystem::path driver_data_dir(const std::filesystem::path& home) {
  return home / "data" / "com.nalvoworks.corvak";
}

// One driver run over a home the caller keeps (so a second run sees the
// first run's data folder).
// extra_env: more NAME=value words for the driver's environment.
inline DriverRun run_driver(const std::filesystem::path& home,
                            const std::vector<nlohmann::json>& requests,
                            std::string_view extra_env = {}) {
  std::string input;
  for (const auto& r : requests) input += r.dump() + "\n";
  write_file(home / "in.jsonl", input);
  const std::string h = home.string();
  const std::string command = "env " + std::string(extra_env) + " HOME='" + h +
                              "' XDG_DATA_HOME='" + h + "/data' XDG_STATE_HOME='" + h +
                              "/state' XDG_CONFIG_HOME='" + h + "/config' XDG_CACHE_HOME='" + h +
                              "/cache' '" + CORVAK_BINARY_DIR + "/bin/corvak-driver' < '" + h +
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
