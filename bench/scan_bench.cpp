// Scanning a folder of generated clips into a fresh catalogue (cold), the
// re-scan of the unchanged folder (which must probe nothing), and bare
// ffprobe runs over the same clips for scale. The clip count comes from
// CORVAK_BENCH_CLIPS (default 2000).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/catalogue_open.h"
#include "runtime/guarded.h"
#include "scan/folder_scan.h"
#include "scan/media_probe.h"
#include "surec/limited_run.h"
#include "surec/programs.h"

namespace {

namespace fs = std::filesystem;

// Owns the run's whole temp folder: the clips, and the catalogue files the benchmarks put beside
// them, go when the static object is destroyed at exit.
struct Clips {
  fs::path root;
  fs::path folder;
  std::vector<fs::path> paths;
  Clips() {
    // One folder per run: benchmarks of other checkouts may run at the same time.
    root = fs::temp_directory_path() / ("corvak-scan-bench-" + std::to_string(::getpid()));
    folder = root / "clips";
    fs::create_directories(folder);
    // Set before the first scan, since counted_request and the catalogue paths go through clips();
    // code that reads these variables afterwards finds the temp folder instead of the user's own.
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    setenv("XDG_STATE_HOME", root.c_str(), 1);
    const char* count_text = std::getenv("CORVAK_BENCH_CLIPS");
    const int count = count_text ? std::atoi(count_text) : 2000;
    // The source clip lies in root, not in the scanned folder; inside it, the scan would find one
    // file more than paths lists and the cold check on fresh would fail.
    auto first = root / "clip.mp4";
    if (!fs::exists(first)) {
      std::string command =
          "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:duration=1 "
          "-c:v libx264 '" +
          first.string() + "'";
      if (std::system(command.c_str()) != 0) return;
    }
    for (int i = 0; i < count; ++i) {
      auto path = folder / ("C" + std::to_string(10000 + i) + ".MP4");
      fs::copy_file(first, path);
      paths.push_back(path);
    }
  }
  ~Clips() {
    // With an error code remove_all reports a failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const Clips& clips() {
  static Clips made;
  return made;
}

struct Catalogue {
  // Empty until the catalogue has opened; access() dereferences it, so it needs a successful open
  // first.
  std::optional<corvak::Guarded<corvak::db::Connection>> db;
  explicit Catalogue(const fs::path& file) {
    fs::remove(file);
    // SQLite keeps its write-ahead log and shared memory in these side files; an old log must not
    // be left beside a new database of the same name.
    for (const char* side : {"-wal", "-shm"}) fs::remove(file.string() + side);
    auto opened = corvak::db::open_catalogue(file);
    if (opened) db.emplace(std::move(*opened));
  }
  corvak::db::ConnectionAccess access() { return corvak::db::guarded_access(*db); }
};

// The request keeps a reference to the counter, so the counter must outlive it. Being atomic, the
// count also holds if probes run on several threads.
corvak::scan::ScanRequest counted_request(std::atomic<std::uint64_t>& probes) {
  corvak::scan::ScanRequest request;
  request.root = clips().folder;
  request.probe = [&probes](const fs::path& p) {
    ++probes;
    return corvak::scan::probe_media(p);
  };
  return request;
}

// Takes one iteration as one pass over the clips: 2000 clips, three passes and 0.6 s in total give
// 10,000 per second.
void clip_rate(benchmark::State& state) {
  state.counters["clips_per_s"] = benchmark::Counter(static_cast<double>(clips().paths.size()),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ScanCold(benchmark::State& state) {
  std::atomic<std::uint64_t> probes{0};
  for (auto _ : state) {
    // Deleting the old file and opening an empty catalogue stay out of the measured time.
    state.PauseTiming();
    Catalogue catalogue(clips().root / "cold.db");
    state.ResumeTiming();
    auto outcome = corvak::scan::scan_folder(catalogue.access(), counted_request(probes));
    // In an empty catalogue each clip must count as fresh; any other number means that the scan
    // missed or refused some, and its time would mislead.
    if (!outcome || outcome->fresh != clips().paths.size()) state.SkipWithError("cold scan failed");
  }
  clip_rate(state);
}

void BM_ScanUnchanged(benchmark::State& state) {
  std::atomic<std::uint64_t> probes{0};
  Catalogue catalogue(clips().root / "warm.db");
  // This untimed scan fills the catalogue that the loop then scans again.
  if (!corvak::scan::scan_folder(catalogue.access(), counted_request(probes))) {
    state.SkipWithError("first scan failed");
    return;
  }
  // The filling scan went through the same counter, so it is cleared here to leave only the probes
  // of the re-scans.
  probes = 0;
  for (auto _ : state) {
    auto outcome = corvak::scan::scan_folder(catalogue.access(), counted_request(probes));
    if (!outcome || outcome->fresh != 0) state.SkipWithError("re-scan wrote rows");
  }
  // The sum over the iterations, not a mean: a single probe in any of the three re-scans makes it
  // non-zero and fails the benchmark below.
  state.counters["probed"] = static_cast<double>(probes.load());
  if (probes.load() != 0) state.SkipWithError("the unchanged re-scan probed files");
  clip_rate(state);
}

void BM_BareFfprobe(benchmark::State& state) {
  const auto program = corvak::resolve_helper_program("ffprobe");
  for (auto _ : state)
    for (const auto& path : clips().paths) {
      corvak::Command command{
          program,
          {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", path.string()}};
      benchmark::DoNotOptimize(corvak::run_tool_capture("ffprobe", command, 60));
    }
  clip_rate(state);
}

BENCHMARK(BM_ScanCold)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ScanUnchanged)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BareFfprobe)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
