/*
 * Joins a Loop, a Telefon and a SimLayer so that a JSON scenario becomes a running device stack
 * whose events collect in one vector. The constructor starts the layer and drains the loop.
 * Commands and device actions drain it again before they return, so a test sees their immediate
 * effects at once. Effects with a delay appear when the test moves the clock.
 */
#pragma once
// The tool's core on a manual clock with the simulated device stack: tests
// script devices, send command lines and read back the events.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loop.h"
#include "simulator.h"
#include "support/temp_dir.h"
#include "telefon.h"

namespace corvak::tools::telefon::test {

struct Harness {
  explicit Harness(const nlohmann::json& scenario, const std::string& base_dir = "")
      : telefon(loop, [this](const nlohmann::json& e) { events.push_back(e); }),
        layer(loop, make(scenario, base_dir)) {
    (void)layer.start(telefon);
    loop.drain();
  }

  static Scenario make(const nlohmann::json& scenario, const std::string& base_dir) {
    auto parsed = parse_scenario(scenario, base_dir);
    if (!parsed) throw std::runtime_error(parsed.error());
    return *parsed;
  }

  void send(const nlohmann::json& command) {
    telefon.komut(command.dump());
    loop.drain();
  }
  void advance(double seconds) { loop.advance(Seconds(seconds)); }
  // To `seconds` after the harness was made.
  void advance_to(double seconds) { loop.advance(Seconds(seconds) - (loop.now() - start)); }
  void act(const std::string& device, const std::string& action) {
    layer.act({0, device, action, 0, std::nullopt, ""});
    loop.drain();
  }

  // Wraps the file in a throwaway one-device scenario, so a late item goes through the same
  // parsing as the initial ones.
  void add_item(const std::string& device, const nlohmann::json& file) {
    auto scenario = make({{"devices", {{{"files", {file}}}}}}, "");
    layer.act({0, device, "add_item", 0, scenario.devices[0].files[0], ""});
    loop.drain();
  }
  void ptp(const std::string& device, int code) {
    layer.act({0, device, "ptp", code, std::nullopt, ""});
    loop.drain();
  }

  // Copies the matching events and leaves the store alone; after take() it sees newer events only.
  std::vector<nlohmann::json> of(const std::string& olay) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : events) {
      if (e.value("olay", "") == olay) out.push_back(e);
    }
    return out;
  }
  std::vector<nlohmann::json> take() { return std::exchange(events, {}); }

  // Members are built in this order: telefon and layer take the loop, and the callback writes into
  // events.
  Loop loop{ClockKind::manual};
  TimePoint start = loop.now();
  std::vector<nlohmann::json> events;
  Telefon telefon;
  SimLayer layer;
};

}  // namespace corvak::tools::telefon::test
