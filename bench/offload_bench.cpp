// A whole offload of a card (walk, target checks, verified copy with the
// read-back overlapping the next file's copy, ASC MHL manifest) from one
// tmpfs to another, against the baseline a careful user would run by hand:
// cp, then xxhsum of the source and of the copy. Needs root (two tmpfs
// mounts). The data size defaults to 4 GiB; CORVAK_BENCH_BYTES sets another
// (in bytes) on a machine with less memory to spare.
#include <benchmark/benchmark.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "transfer/offload.h"

namespace {
namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1 << 20;
// The target checks ask for 2 GiB of room beyond the data on another disk;
// tmpfs takes memory only as it fills.
constexpr std::uint64_t kTargetMargin = 2048 * kMiB + 64 * kMiB;

std::uint64_t data_bytes() {
  if (const char* v = std::getenv("CORVAK_BENCH_BYTES")) return std::strtoull(v, nullptr, 10);
  return 4096 * kMiB;
}

// Clips of 64 MiB to 512 MiB in a camera-like tree, plus a side file per clip.
struct Card {
  fs::path base =
      fs::temp_directory_path() / ("corvak-offload-bench-" + std::to_string(::getpid()));
  fs::path source = base / "kart", target = base / "hedef";
  std::uint64_t bytes = 0;
  bool ready = false;

  Card() {
    ::setenv("HOME", base.c_str(), 1);  // the run's log stays with the run
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("XDG_DATA_HOME");
    const std::uint64_t total = data_bytes();
    fs::create_directories(source);
    fs::create_directories(target);
    const std::string source_size = "size=" + std::to_string(total + 64 * kMiB);
    const std::string target_size = "size=" + std::to_string(total + kTargetMargin);
    if (::mount("tmpfs", source.c_str(), "tmpfs", 0, source_size.c_str()) != 0) return;
    if (::mount("tmpfs", target.c_str(), "tmpfs", 0, target_size.c_str()) != 0) return;
    const fs::path clips = source / "PRIVATE/M4ROOT/CLIP";
    fs::create_directories(clips);
    std::vector<char> block(kMiB);
    std::uint64_t size = 64 * kMiB;
    for (int n = 1; bytes + kMiB <= total;
         ++n, size = std::min<std::uint64_t>(size * 2, 512 * kMiB)) {
      const std::uint64_t s = std::min(size, (total - bytes) / kMiB * kMiB);
      const std::string stem = "C" + std::to_string(1000 + n);
      std::ofstream out(clips / (stem + ".MP4"), std::ios::binary);
      for (std::uint64_t at = 0; at < s; at += kMiB) {
        for (std::size_t i = 0; i < block.size(); i += 64) {
          block[i] = static_cast<char>((at + i + n) * 2654435761u >> 7);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
      std::ofstream(clips / (stem + "M01.XML")) << "<clip n=\"" << n << "\"/>\n";
      bytes += s;
    }
    ready = true;
  }
  ~Card() {
    for (const auto& p : {source, target}) ::umount2(p.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  void clear_target() const {
    for (const auto& e : fs::directory_iterator(target)) fs::remove_all(e.path());
  }
};

Card& card() {
  static Card c;
  return c;
}

std::map<std::string, double>& rates() {
  static std::map<std::string, double> r;
  return r;
}

void finish(benchmark::State& state, const std::string& key, double seconds, std::uint64_t bytes) {
  rates()[key] = static_cast<double>(bytes) / seconds / 1e9;
  state.counters["GB/s"] = rates()[key];
  state.SetIterationTime(seconds);
}

void BM_Offload(benchmark::State& state) {
  auto& c = card();
  if (!c.ready) return state.SkipWithError("needs root to mount tmpfs");
  const corvak::transfer::TransferControl control{.stop_requested = [] { return false; },
                                                  .paused = [] { return false; }};
  for (auto _ : state) {
    state.PauseTiming();
    c.clear_target();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto result = corvak::transfer::run_offload(nullptr, control, {{c.source.string(), {}}},
                                                (c.target / "copies").string(), std::nullopt, {});
    if (!result) return state.SkipWithError(result.error().c_str());
    if (!result->basarisiz.empty()) return state.SkipWithError("a file failed");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    finish(state, "offload", took.count(), c.bytes);
  }
}

void BM_CpThenXxhsum(benchmark::State& state) {
  auto& c = card();
  if (!c.ready) return state.SkipWithError("needs root to mount tmpfs");
  const std::string command = "cp -r " + c.source.string() + "/. " +
                              (c.target / "copies").string() + " && find " + c.source.string() +
                              " " + (c.target / "copies").string() +
                              " -type f -exec xxhsum -H1 {} + > /dev/null";
  for (auto _ : state) {
    state.PauseTiming();
    c.clear_target();
    fs::create_directories(c.target / "copies");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return state.SkipWithError("cp or xxhsum failed");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    finish(state, "baseline", took.count(), c.bytes);
    // Above 1: the offload is faster than the hand-made baseline.
    if (rates().contains("offload"))
      state.counters["ratio"] = rates()["offload"] / rates()["baseline"];
  }
}

BENCHMARK(BM_Offload)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpThenXxhsum)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
