#pragma once
// What the copy benchmarks compare against: the hand-made baseline a careful
// user would run (cp to each target, then xxhsum of the source and of every
// copy), and the GB/s of each case, kept so a baseline can give its ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace corvak::bench {

inline std::map<std::string, double>& rates() {
  static std::map<std::string, double> r;
  return r;
}

inline void finish(benchmark::State& state, const std::string& key, double seconds,
                   std::uint64_t bytes) {
  rates()[key] = static_cast<double>(bytes) / seconds / 1e9;
  state.counters["GB/s"] = rates()[key];
  state.SetIterationTime(seconds);
}

// `clear` empties the targets before each round; the ratio compares the
// baseline with the case measured as `against` (above 1: ours is faster).
inline void cp_then_xxhsum(benchmark::State& state, const std::filesystem::path& source,
                           const std::vector<std::filesystem::path>& targets, std::uint64_t bytes,
                           const std::function<void()>& clear, const std::string& key,
                           const std::string& against) {
  std::string copies, hashed = source.string();
  for (const auto& t : targets) {
    copies.append("cp -r ").append(source.string()).append("/. ");
    copies.append((t / "copies").string()).append(" && ");
    hashed.append(" ").append((t / "copies").string());
  }
  // Quiet: xxhsum clears its progress line on stderr even when that is no
  // terminal, and the benchmark's row would then begin behind it.
  const std::string command =
      copies + "find " + hashed + " -type f -exec xxhsum -q -H1 {} + > /dev/null";
  for (auto _ : state) {
    state.PauseTiming();
    clear();
    for (const auto& t : targets) std::filesystem::create_directories(t / "copies");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return state.SkipWithError("cp or xxhsum failed");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    finish(state, key, took.count(), bytes);
    if (rates().contains(against)) state.counters["ratio"] = rates()[against] / rates()[key];
  }
}

}  // namespace corvak::bench
