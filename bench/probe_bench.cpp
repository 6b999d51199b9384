// Probing small clips: probe_media against a bare ffprobe run on the same
// clips, so the cost of our side (parsing, sidecars, box walks) shows as the
// gap between the two rates. Run with --benchmark_filter and a clip count in
// CORVAK_BENCH_CLIPS (default 1000).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "scan/media_probe.h"
#include "surec/limited_run.h"
#include "surec/programs.h"

namespace {

struct Clips {
  std::filesystem::path folder;
  std::vector<std::filesystem::path> paths;
  // The folder's name is fixed and nothing here deletes it, so a later run finds the clips already
  // made and skips both the encoding and the copying.
  Clips() {
    folder = std::filesystem::temp_directory_path() / "corvak-probe-bench";
    std::filesystem::create_directories(folder);
    const char* count_text = std::getenv("CORVAK_BENCH_CLIPS");
    const int count = count_text ? std::atoi(count_text) : 1000;
    auto first = folder / "clip.mp4";
    if (!std::filesystem::exists(first)) {
      std::string command =
          "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:duration=1 "
          "-c:v libx264 '" +
          first.string() + "'";
      // Without a source clip the list stays empty, and the loops over it have nothing to do.
      if (std::system(command.c_str()) != 0) return;
    }
    for (int i = 0; i < count; ++i) {
      // Counting from 10000 keeps the names at five digits: i = 0 gives C10000.MP4, i = 999 gives
      // C10999.MP4.
      auto path = folder / ("C" + std::to_string(10000 + i) + ".MP4");
      if (!std::filesystem::exists(path)) std::filesystem::copy_file(first, path);
      paths.push_back(path);
    }
  }
};

// Built on the first call and shared by both benchmarks, so they go over the same files in the
// same order.
const Clips& clips() {
  static Clips made;
  return made;
}

void BM_ProbeMedia(benchmark::State& state) {
  for (auto _ : state)
    for (const auto& path : clips().paths)
      benchmark::DoNotOptimize(corvak::scan::probe_media(path));
  // The library multiplies the value by the iterations and divides by the time: 1000 clips in one
  // pass of 20 s show as 50 per second.
  state.counters["clips_per_s"] = benchmark::Counter(static_cast<double>(clips().paths.size()),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BareFfprobe(benchmark::State& state) {
  // Looked up once, before the loop, so that finding the program is not charged to the clips.
  const auto program = corvak::resolve_helper_program("ffprobe");
  for (auto _ : state)
    for (const auto& path : clips().paths) {
      corvak::Command command{
          program,
          {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", path.string()}};
      benchmark::DoNotOptimize(corvak::run_tool_capture("ffprobe", command, 60));
    }
  state.counters["clips_per_s"] = benchmark::Counter(static_cast<double>(clips().paths.size()),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

// Wall time is used because ffprobe works in child processes, whose CPU time the benchmark's own
// CPU clock does not count.
BENCHMARK(BM_ProbeMedia)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_BareFfprobe)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
