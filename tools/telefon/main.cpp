// corvak-telefon: lists the media of connected phones and cameras and
// downloads files and thumbnails on request, one JSON object a line on the
// standard streams. Takes no arguments; tests select the simulated device
// stack with CORVAK_TELEFON_SIMULASYON=<scenario file>.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include <corvak_tool/json_lines.h>

#include "backends.h"
#include "loop.h"
#include "simulator.h"
#include "telefon.h"

using namespace corvak::tools::telefon;

int main() {
  Loop loop;
  corvak::tools::LineWriter writer(stdout);
  Telefon telefon(loop, [&writer](const nlohmann::json& event) { writer.write(event); });

  std::unique_ptr<DeviceLayer> layer;
  std::string start_problem;
  if (const char* scenario_path = std::getenv("CORVAK_TELEFON_SIMULASYON")) {
    auto scenario = load_scenario(scenario_path);
    if (!scenario) start_problem = scenario.error();
    layer = std::make_unique<SimLayer>(loop, scenario ? std::move(*scenario) : Scenario{});
  } else {
    layer = make_system_layer(loop);
  }
  if (auto started = layer->start(telefon); !started) {
    start_problem += (start_problem.empty() ? "" : "; ") + started.error();
  }
  writer.write(nlohmann::json{{"olay", "hazir"}});
  if (!start_problem.empty()) {
    loop.post([&writer, start_problem] {
      writer.write(nlohmann::json{{"olay", "not"}, {"m", start_problem}});
    });
  }

  std::thread input([&loop, &telefon] {
    corvak::tools::for_each_line(std::cin, [&](const std::string& line) {
      loop.post([&telefon, line] { telefon.komut(line); });
      return true;
    });
    loop.post([&loop] { loop.stop(0); });
  });
  input.detach();

  int status = loop.run();
  // Running downloads and the blocked input reader are not waited for.
  std::fflush(stdout);
  std::_Exit(status);
}
