// Preview copies of 20 ten-second clips (1080p H.264, 4K 10-bit HEVC tagged
// PQ, MPEG-2 in a transport stream) through render_proxy_copy, against bare
// ffmpeg runs with the same arguments in the same run. Seconds per clip are
// the counters; aim: the ratio of the two at most 1.05.
//
// The two sides take turns clip by clip, and the side that goes first swaps
// from one clip to the next and from one round to the next: on a shared
// machine the load changes over a run, and two passes one after the other
// would charge that change to one side. The clips go round CORVAK_BENCH_ROUNDS times (default 3);
// the figure is the median of the rounds' ratios, with their spread, and the ratio of the
// children's CPU time beside it. CORVAK_BENCH_CLIPS takes fewer clips for a quick look.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "scan/ffprobe_helpers.h"
#include "surec/limited_run.h"
#include "surec/programs.h"
#include "uretim/copy_render.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Clip {
  fs::path path;
  std::optional<std::string> transfer;
};

std::size_t clip_count() {
  if (const char* text = std::getenv("CORVAK_BENCH_CLIPS")) {
    const std::size_t n = std::strtoull(text, nullptr, 10);
    if (n > 0) return n;
  }
  return 20;
}

struct Footage {
  fs::path root;
  std::vector<Clip> clips;
  Footage() {
    root = fs::temp_directory_path() / ("corvak-proxy-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "proxies");
    fs::create_directories(root / "bare");
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    setenv("XDG_STATE_HOME", root.c_str(), 1);
    const char* kinds[3][3] = {
        {"mp4", "testsrc2=size=1920x1080:rate=30:duration=10",
         "-c:v libx264 -preset veryfast -pix_fmt yuv420p"},
        {"mov", "testsrc2=size=3840x2160:rate=25:duration=10",
         "-c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv420p10le "
         "-color_trc smpte2084 "
         "-color_primaries bt2020 -colorspace bt2020nc"},
        {"mts", "testsrc2=size=1920x1080:rate=25:duration=10", "-c:v mpeg2video -f mpegts"},
    };
    const std::size_t count = clip_count();
    for (std::size_t i = 0; i < count; ++i) {
      const auto& k = kinds[i % 3];
      const fs::path clip = root / ("clip" + std::to_string(i) + "." + k[0]);
      const std::string command = std::string("ffmpeg -nostdin -v error -y -f lavfi -i ") + k[1] +
                                  " -f lavfi -i sine=duration=10:f=" + std::to_string(300 + i) +
                                  " " + k[2] + " -c:a " + (i % 3 == 2 ? "mp2" : "aac") + " '" +
                                  clip.string() + "'";
      if (std::system(command.c_str()) != 0) {
        clips.clear();
        return;
      }
      clips.push_back({clip, i % 3 == 1 ? std::optional<std::string>("smpte2084") : std::nullopt});
    }
  }
  ~Footage() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Footage& footage() {
  static Footage f;
  return f;
}

// The bare run: the installed ffmpeg with exactly the arguments our render
// gives it, into a file of its own (the first run of a name pays for its
// allocation, as the copy does).
corvak::Command bare_command(const Clip& clip, const fs::path& output) {
  corvak::uretim::CopyRequest request;
  request.source = clip.path;
  request.output = output;
  request.transfer = clip.transfer;
  request.audio_streams = corvak::scan::probe_audio_stream_indexes(clip.path);
  request.probe = corvak::uretim::probe_copy_source(clip.path, std::nullopt);
  if (request.probe && request.probe->depth == corvak::uretim::CopyDepth::NoSize)
    request.probe.reset();
  bool hardware = false;
  corvak::Command command = corvak::ffmpeg_command();
  for (auto& a : corvak::uretim::ffmpeg_copy_args(request, hardware)) command.arg(a);
  return command;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds of the reaped children (ffmpeg, ffprobe) so far: unlike the
// wall time it hardly moves with the machine's load.
double child_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

std::size_t round_count() {
  if (const char* text = std::getenv("CORVAK_BENCH_ROUNDS")) {
    const std::size_t n = std::strtoull(text, nullptr, 10);
    if (n > 0) return n;
  }
  return 3;
}

double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

struct Pair {
  double ours_s = 0, bare_s = 0, ours_cpu = 0, bare_cpu = 0;
  bool ok = false;
};

// One copy each way, `ours_first` deciding the order.
Pair copy_both_ways(const Clip& clip, const fs::path& root, bool ours_first) {
  const fs::path target = corvak::uretim::copy_path_for(root / "proxies", clip.path);
  const fs::path bare_output = root / "bare" / target.filename();
  fs::remove(target);
  fs::remove(bare_output);
  const corvak::Command command = bare_command(clip, bare_output);
  Pair p;
  bool ours_ok = true, bare_ok = true;
  const auto run_ours = [&] {
    const double cpu = child_cpu_seconds();
    const auto start = Clock::now();
    ours_ok = corvak::uretim::render_proxy_copy(clip.path, target, clip.transfer, {});
    p.ours_s = seconds_since(start);
    p.ours_cpu = child_cpu_seconds() - cpu;
  };
  const auto run_bare = [&] {
    const double cpu = child_cpu_seconds();
    const auto start = Clock::now();
    auto run = corvak::run_limited_command("bench", command, 1800);
    bare_ok = run && run->success;
    p.bare_s = seconds_since(start);
    p.bare_cpu = child_cpu_seconds() - cpu;
  };
  if (ours_first) {
    run_ours();
    run_bare();
  } else {
    run_bare();
    run_ours();
  }
  p.ok = ours_ok && bare_ok;
  return p;
}

void BM_ProxyCopyAgainstBareFfmpeg(benchmark::State& state) {
  auto& f = footage();
  if (f.clips.empty()) return state.SkipWithError("no clips");
  std::vector<double> clip_ratios, round_ratios;
  double ours = 0, bare = 0, ours_cpu = 0, bare_cpu = 0;
  // Per kind of clip (index % 3): the fixed cost of a copy weighs most on the short renders.
  double kind_ours[3] = {0, 0, 0}, kind_bare[3] = {0, 0, 0};
  for (auto _ : state) {
    for (std::size_t r = 0; r < round_count(); ++r) {
      double round_ours = 0, round_bare = 0;
      for (std::size_t i = 0; i < f.clips.size(); ++i) {
        // Each clip goes first on our side in one round and second in the next.
        const Pair p = copy_both_ways(f.clips[i], f.root, (i + r) % 2 == 0);
        if (!p.ok) return state.SkipWithError("a copy failed");
        round_ours += p.ours_s;
        round_bare += p.bare_s;
        ours_cpu += p.ours_cpu;
        bare_cpu += p.bare_cpu;
        kind_ours[i % 3] += p.ours_s;
        kind_bare[i % 3] += p.bare_s;
        clip_ratios.push_back(p.ours_s / p.bare_s);
      }
      ours += round_ours;
      bare += round_bare;
      round_ratios.push_back(round_ours / round_bare);
      std::fprintf(stderr, "round %zu: ours %.1f s, bare %.1f s, ratio %.3f\n", r + 1, round_ours,
                   round_bare, round_ours / round_bare);
    }
  }
  const double copies = static_cast<double>(clip_ratios.size());
  state.counters["ours_s_per_clip"] = ours / copies;
  state.counters["bare_s_per_clip"] = bare / copies;
  state.counters["ratio"] = median_of(round_ratios);
  state.counters["ratio_min"] = *std::ranges::min_element(round_ratios);
  state.counters["ratio_max"] = *std::ranges::max_element(round_ratios);
  state.counters["median_clip_ratio"] = median_of(clip_ratios);
  state.counters["cpu_ratio"] = ours_cpu / bare_cpu;
  const char* kind_names[3] = {"ratio_h264", "ratio_hevc_pq", "ratio_mpeg2"};
  for (int k = 0; k < 3; ++k)
    if (kind_bare[k] > 0) state.counters[kind_names[k]] = kind_ours[k] / kind_bare[k];
}

// What a copy costs beyond its ffmpeg run: a half-second clip, where the
// render itself is short, copied both ways in turns.
void BM_ProxyCopyFixedCost(benchmark::State& state) {
  auto& f = footage();
  if (f.clips.empty()) return state.SkipWithError("no clips");
  const Clip tiny{f.root / "tiny.mp4", std::nullopt};
  const std::string make =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x360:rate=30:duration=0.5 "
      "-f lavfi -i sine=duration=0.5 -c:v libx264 -preset veryfast -pix_fmt yuv420p "
      "-c:a aac '" +
      tiny.path.string() + "'";
  if (std::system(make.c_str()) != 0) return state.SkipWithError("no tiny clip");
  std::vector<double> extra_ms, extra_cpu_ms, ours_ms, bare_ms;
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) {
      const Pair p = copy_both_ways(tiny, f.root, i % 2 == 0);
      if (!p.ok) return state.SkipWithError("a copy failed");
      ours_ms.push_back(p.ours_s * 1000);
      bare_ms.push_back(p.bare_s * 1000);
      extra_ms.push_back((p.ours_s - p.bare_s) * 1000);
      extra_cpu_ms.push_back((p.ours_cpu - p.bare_cpu) * 1000);
    }
  }
  state.counters["ours_ms"] = median_of(ours_ms);
  state.counters["bare_ms"] = median_of(bare_ms);
  state.counters["extra_ms"] = median_of(extra_ms);
  state.counters["extra_cpu_ms"] = median_of(extra_cpu_ms);
}

BENCHMARK(BM_ProxyCopyAgainstBareFfmpeg)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ProxyCopyFixedCost)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
