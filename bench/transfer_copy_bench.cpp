// The verified copy (hash on the way, flush, read-back, second source read)
// of a card's worth of files to one and to two targets on tmpfs, against the
// baseline a careful user would run by hand: cp, then xxhsum of the source
// and of every copy. Needs root (three tmpfs mounts). The data size defaults
// to 4 GiB; CORVAK_BENCH_BYTES sets another (in bytes) on a machine with less
// memory to spare, since the source and both targets all live in RAM.
#include <benchmark/benchmark.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "transfer/dual_copy.h"
#include "transfer/verified_copy.h"

namespace {
namespace fs = std::filesystem;
using corvak::transfer::copy_file_verified;
using corvak::transfer::copy_to_two_targets;

constexpr std::uint64_t kMiB = 1 << 20;

std::uint64_t data_bytes() {
  if (const char* v = std::getenv("CORVAK_BENCH_BYTES")) return std::strtoull(v, nullptr, 10);
  return 4096 * kMiB;
}

// Files of 1 MiB doubling up to 1 GiB, then 1 GiB files until the total.
std::vector<std::uint64_t> file_sizes(std::uint64_t total) {
  std::vector<std::uint64_t> sizes;
  std::uint64_t left = total;
  for (std::uint64_t s = kMiB; s <= 512 * kMiB && s <= left; s *= 2) {
    sizes.push_back(s);
    left -= s;
  }
  while (left >= kMiB) {
    const std::uint64_t s = std::min<std::uint64_t>(left, 1024 * kMiB);
    sizes.push_back(s);
    left -= s;
  }
  return sizes;
}

struct Volumes {
  fs::path base = fs::temp_directory_path() / ("corvak-bench-" + std::to_string(::getpid()));
  fs::path source = base / "kart", one = base / "hedef1", two = base / "hedef2";
  std::vector<fs::path> files;
  std::uint64_t bytes = 0;
  bool ready = false;

  Volumes() {
    const std::uint64_t total = data_bytes();
    const std::string size = "size=" + std::to_string(total + 64 * kMiB);
    for (const auto& p : {source, one, two}) {
      fs::create_directories(p);
      if (::mount("tmpfs", p.c_str(), "tmpfs", 0, size.c_str()) != 0) return;
    }
    std::vector<char> block(kMiB);
    int n = 0;
    for (const auto s : file_sizes(total)) {
      const fs::path f = source / ("C" + std::to_string(n++) + ".MOV");
      std::ofstream out(f, std::ios::binary);
      for (std::uint64_t at = 0; at < s; at += kMiB) {
        for (std::size_t i = 0; i < block.size(); i += 64)
          block[i] = static_cast<char>((at + i) * 2654435761u >> 7);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
      files.push_back(f);
      bytes += s;
    }
    ready = true;
  }
  ~Volumes() {
    for (const auto& p : {source, one, two}) ::umount2(p.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  void clear_targets() const {
    for (const auto& t : {one, two}) {
      for (const auto& e : fs::directory_iterator(t)) fs::remove_all(e.path());
    }
  }
};

Volumes& volumes() {
  static Volumes v;
  return v;
}

std::map<std::string, double>& rates() {
  static std::map<std::string, double> r;
  return r;
}

// Processor time (user and system) of this process's threads or of its
// finished children: on a loaded machine the wall time mostly measures the
// queue for a core, this measures the work.
double cpu_seconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

void finish(benchmark::State& state, const std::string& key, double seconds, double cpu,
            std::uint64_t bytes) {
  const double gbps = static_cast<double>(bytes) / seconds / 1e9;
  rates()[key] = gbps;
  rates()["cpu " + key] = cpu;
  state.counters["GB/s"] = gbps;
  state.counters["cpu_s"] = cpu;
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.max_iterations));
}

void BM_VerifiedCopy(benchmark::State& state) {
  auto& v = volumes();
  if (!v.ready) return state.SkipWithError("needs root to mount tmpfs");
  const bool two = state.range(0) == 2;
  for (auto _ : state) {
    state.PauseTiming();
    v.clear_targets();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_seconds(RUSAGE_SELF);
    for (const auto& f : v.files) {
      if (two) {
        auto r = copy_to_two_targets(f, v.one / f.filename(), v.two / f.filename(),
                                     [](std::uint64_t) {});
        if (!r || !r->primary || !r->backup) return state.SkipWithError("dual copy failed");
      } else {
        auto r = copy_file_verified(
            f, v.one / f.filename(), [](std::uint64_t) {}, [](int, std::uint64_t) {},
            [] { return false; });
        if (!r) return state.SkipWithError(r.error().message().c_str());
      }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    finish(state, "verified" + std::to_string(state.range(0)), took.count(),
           cpu_seconds(RUSAGE_SELF) - cpu_start, v.bytes);
  }
}

void BM_CpThenXxhsum(benchmark::State& state) {
  auto& v = volumes();
  if (!v.ready) return state.SkipWithError("needs root to mount tmpfs");
  const bool two = state.range(0) == 2;
  std::string command = "cp " + (v.source / "*.MOV").string() + " " + v.one.string();
  if (two) command += " && cp " + (v.source / "*.MOV").string() + " " + v.two.string();
  command += " && xxhsum -H1 " + (v.source / "*.MOV").string() + " " + (v.one / "*.MOV").string();
  if (two) command += " " + (v.two / "*.MOV").string();
  command += " > /dev/null";
  for (auto _ : state) {
    state.PauseTiming();
    v.clear_targets();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_seconds(RUSAGE_CHILDREN);
    if (std::system(command.c_str()) != 0) return state.SkipWithError("cp or xxhsum failed");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    const std::string key = std::to_string(state.range(0));
    finish(state, "baseline" + key, took.count(), cpu_seconds(RUSAGE_CHILDREN) - cpu_start,
           v.bytes);
    // Above 1: the verified copy is faster (ratio) or needs less processor
    // time (cpu_ratio) than the hand-made baseline.
    if (rates().contains("verified" + key)) {
      state.counters["ratio"] = rates()["verified" + key] / rates()["baseline" + key];
      state.counters["cpu_ratio"] = rates()["cpu baseline" + key] / rates()["cpu verified" + key];
    }
  }
}

BENCHMARK(BM_VerifiedCopy)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpThenXxhsum)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
