/*
 * Parks the calling thread by polling for a file every 5 ms; an empty path returns at once, and
 * the marker is written before the gate is first looked for.
 */
#include "runtime/test_gate.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace corvak::runtime {

void wait_at_test_gate(const std::filesystem::path& gate) {
  if (gate.empty()) return;
  std::error_code ec;
  std::ofstream(std::filesystem::path(gate.native() + ".reached")).put('\n');
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
       std::filesystem::exists(gate, ec) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace corvak::runtime
