// What one limited run costs beyond the child itself (start, two readers, the
// 50 ms status polls, reaping), and what a cached program lookup costs.
#include <benchmark/benchmark.h>

#include "surec/limited_run.h"
#include "surec/programs.h"

namespace {

void BM_LimitedRunOfTrue(benchmark::State& state) {
  const corvak::Command command{"/usr/bin/true", {}};
  for (auto _ : state) {
    auto run = corvak::run_limited_command("ölçüm", command, 10);
    benchmark::DoNotOptimize(run);
  }
}
BENCHMARK(BM_LimitedRunOfTrue)->Unit(benchmark::kMillisecond);

void BM_LimitedRunOfSixteenMebibytes(benchmark::State& state) {
  const corvak::Command command{"/usr/bin/head",
                                {"-c", std::to_string(corvak::kRunOutputLimit), "/dev/zero"}};
  for (auto _ : state) {
    auto run = corvak::run_limited_command("ölçüm", command, 60);
    benchmark::DoNotOptimize(run);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(corvak::kRunOutputLimit));
}
BENCHMARK(BM_LimitedRunOfSixteenMebibytes)->Unit(benchmark::kMillisecond);

void BM_CachedProgramLookup(benchmark::State& state) {
  corvak::resolve_helper_program("ffmpeg");
  for (auto _ : state) benchmark::DoNotOptimize(corvak::resolve_helper_program("ffmpeg"));
}
BENCHMARK(BM_CachedProgramLookup);

}  // namespace
