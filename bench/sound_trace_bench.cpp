// Sound traces: three workers over 20 catalogued 60 s clips against the bare
// helpers (the three-output ffmpeg with its pipe drained, then
// corvak-sesortami on the WAV) with the same parallelism on the same clips,
// each pass alone and both in alternating rounds;
// the heap the level analysis keeps for a two-hour against a one-minute clip;
// and the pass while interactive renders hold it 2 s in every 10 s.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "built_helpers.h"
#include "db/sqlite.h"
#include "guc/power_state.h"
#include "ses_olcumu/clip_trace.h"
#include "ses_olcumu/levels.h"
#include "ses_olcumu/worker.h"
#include "surec/helper_folder.h"
#include "surec/limited_run.h"
#include "surec/programs.h"

namespace {

namespace fs = std::filesystem;
using namespace corvak;
using namespace corvak::ses_olcumu;

constexpr int kClips = 20;
constexpr int kWorkers = 3;

using bench::use_built_helpers;

struct Clips {
  fs::path folder = fs::temp_directory_path() / "corvak-sound-trace-bench";
  std::vector<fs::path> paths;
  Clips() {
    fs::create_directories(folder / "ses");
    const auto first = folder / "clip.mov";
    if (!fs::exists(first)) {
      const std::string command =
          "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
          "color=c=gray:s=160x120:r=25:d=60 "
          "-f lavfi -i 'anoisesrc=color=pink:r=48000:a=0.2:d=60' -c:v mpeg4 -c:a aac '" +
          first.string() + "'";
      if (std::system(command.c_str()) != 0) return;
    }
    for (int i = 0; i < kClips; ++i) {
      auto path = folder / ("C" + std::to_string(1000 + i) + ".MOV");
      if (!fs::exists(path)) fs::copy_file(first, path);
      paths.push_back(path);
    }
  }
};
const Clips& clips() {
  static Clips made;
  return made;
}

std::shared_ptr<app::App> bench_app() {
  static auto app = [] {
    auto application = std::make_shared<app::App>();
    auto [tx, rx] = app::IncomingMediaChannel::make();
    auto db = db::Connection::open_in_memory();
    application->manage(
        std::make_shared<app::AppState>(std::move(tx), clips().folder / "thumbs", std::move(*db)));
    return application;
  }();
  return app;
}

std::size_t run_pass() {
  std::vector<SoundTraceCandidate> list;
  for (int i = 0; i < kClips; ++i) list.push_back({i + 1, clips().paths[i].string()});
  auto [tx, rx] = SoundTraceChannel::make();
  auto job = std::make_shared<SoundTraceJob>(bench_app(), std::move(list), std::move(tx));
  job->listening_folder = clips().folder / "ses";
  job->listening_copies = true;
  std::vector<std::thread> threads;
  for (int i = 0; i < kWorkers; ++i) threads.emplace_back(sound_trace_worker, job);
  job.reset();
  std::size_t traces = 0;
  while (rx.recv()) ++traces;
  for (auto& t : threads) t.join();
  return traces;
}

void BM_SoundTraceWorkers(benchmark::State& state) {
  use_built_helpers();
  (void)bench_app();  // the clips are made before the clock starts
  for (auto _ : state) benchmark::DoNotOptimize(run_pass());
  state.counters["clips_per_s"] =
      benchmark::Counter(kClips, benchmark::Counter::kIsIterationInvariantRate);
}

// The same clips through the bare helpers: the three-output ffmpeg with its
// pipe drained, then corvak-sesortami on the WAV, on as many threads.
void run_bare_pass() {
  const auto classifier = resolve_helper_program("corvak-sesortami");
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w)
    threads.emplace_back([&, w] {
      for (int i = next++; i < kClips; i = next++) {
        const auto wav = clips().folder / ("bare-" + std::to_string(w) + ".wav");
        const auto copy = clips().folder / ("bare-" + std::to_string(w) + ".m4a");
        Command ffmpeg = ffmpeg_command();
        for (auto& a : sound_trace_arguments(clips().paths[i].string(),
                                             scan::audio_input_args(1, 1, {}, 3), copy, wav))
          ffmpeg.arg(std::move(a));
        benchmark::DoNotOptimize(run_limited_command("ffmpeg", ffmpeg, 600));
        // At the background priority the trace gives it, like ffmpeg above.
        Command sesortami = low_priority_command(classifier, power_pressure().has_value());
        sesortami.arg(wav.string());
        benchmark::DoNotOptimize(run_limited_command("sesortami", sesortami, 600));
      }
    });
  for (auto& t : threads) t.join();
}

void BM_BareHelpers(benchmark::State& state) {
  use_built_helpers();
  (void)clips();
  for (auto _ : state) run_bare_pass();
  state.counters["clips_per_s"] =
      benchmark::Counter(kClips, benchmark::Counter::kIsIterationInvariantRate);
}

int round_count() {
  if (const char* text = std::getenv("CORVAK_BENCH_ROUNDS")) {
    const int n = std::atoi(text);
    if (n > 0) return n;
  }
  return 5;
}

double seconds_of(const auto& pass) {
  const auto start = std::chrono::steady_clock::now();
  pass();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median_of(std::vector<double> v) {
  std::ranges::sort(v);
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// The two passes in turns, the side that goes first swapping each round, so
// a change of the machine's load falls on both sides alike; the figure is
// the median of the rounds' ratios, with their spread (CORVAK_BENCH_ROUNDS,
// default 5).
void BM_SoundTraceAgainstBareHelpers(benchmark::State& state) {
  use_built_helpers();
  (void)bench_app();
  std::vector<double> ratios, ours, bare;
  for (auto _ : state) {
    for (int r = 0; r < round_count(); ++r) {
      double o = 0, b = 0;
      if (r % 2 == 0) {
        o = seconds_of(run_pass);
        b = seconds_of(run_bare_pass);
      } else {
        b = seconds_of(run_bare_pass);
        o = seconds_of(run_pass);
      }
      ours.push_back(o);
      bare.push_back(b);
      ratios.push_back(o / b);
    }
  }
  state.counters["ours_s"] = median_of(ours);
  state.counters["bare_s"] = median_of(bare);
  state.counters["ratio"] = median_of(ratios);
  state.counters["ratio_min"] = *std::ranges::min_element(ratios);
  state.counters["ratio_max"] = *std::ranges::max_element(ratios);
}

// Heap held by the analysis at its peak (after the last read, with the result made).
void BM_LevelHeap(benchmark::State& state) {
  const std::uint64_t seconds = static_cast<std::uint64_t>(state.range(0));
  const std::vector<std::uint8_t> chunk(65536, 0x10);
  std::size_t held = 0;
  for (auto _ : state) {
    const auto before = mallinfo2().uordblks;
    // Told the length, as the trace tells it from its probe.
    LevelAnalysis analysis(static_cast<double>(seconds));
    for (std::uint64_t at = 0, total = seconds * 32000; at < total; at += chunk.size())
      analysis.feed(std::span(chunk).first(std::min<std::uint64_t>(chunk.size(), total - at)));
    auto result = analysis.finish();
    held = mallinfo2().uordblks - before;
    benchmark::DoNotOptimize(result);
  }
  state.counters["heap_kib"] = static_cast<double>(held) / 1024.0;
}

// The pass while a render is counted for 2 s of every 10 s. One pass is
// shorter than the first hold's 8 s wait, so passes run back to back for at
// least 30 s, once without renders and once with them, and the difference is
// spread over the holds that fell inside.
void BM_SoundTraceWorkersWithRenders(benchmark::State& state) {
  use_built_helpers();
  auto app = bench_app();
  using Clock = std::chrono::steady_clock;
  const auto passes_for = [](std::chrono::seconds at_least) {
    const auto start = Clock::now();
    int passes = 0;
    do {
      benchmark::DoNotOptimize(run_pass());
      ++passes;
    } while (Clock::now() - start < at_least);
    return std::pair{passes, std::chrono::duration<double>(Clock::now() - start).count()};
  };
  for (auto _ : state) {
    const auto [passes, plain_s] = passes_for(std::chrono::seconds(30));
    const double per_pass = plain_s / passes;
    bench::HoldTwoSecondsInTen renders(app->state()->foreground_requests);
    const auto start = Clock::now();
    for (int i = 0; i < passes; ++i) benchmark::DoNotOptimize(run_pass());
    const double held_s = std::chrono::duration<double>(Clock::now() - start).count();
    const int holds = renders.finish();
    state.counters["passes"] = passes;
    state.counters["plain_pass_s"] = per_pass;
    state.counters["held_pass_s"] = held_s / passes;
    state.counters["holds"] = holds;
    // The allowance is the hold itself plus 0.1 s.
    state.counters["added_per_hold_s"] = holds > 0 ? (held_s - plain_s) / holds : 0.0;
  }
  state.counters["clips_per_s"] =
      benchmark::Counter(kClips, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_SoundTraceWorkers)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_BareHelpers)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SoundTraceAgainstBareHelpers)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LevelHeap)->Arg(60)->Arg(7200)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SoundTraceWorkersWithRenders)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
