// Preview copies of 20 ten-second clips (1080p H.264, 4K 10-bit HEVC tagged
// PQ, MPEG-2 in a transport stream) through render_proxy_copy, against bare
// ffmpeg runs with the same arguments in the same run. Seconds per clip are
// the counters; aim: the ratio of the two at most 1.05.
//
// The two sides take turns clip by clip, and the side that goes first swaps
// from one clip to the next: on a shared machine the load changes over a
// run, and two passes one after the other would charge that change to one
// side. CORVAK_BENCH_CLIPS takes fewer clips for a quick look.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
        {"mp4", "testsrc2=size=1920x1080:rate=30:duration=10", "-c:v libx264 -preset veryfast -pix_fmt yuv420p"},
        {"mov", "testsrc2=size=3840x2160:rate=25:duration=10",
         "-c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv420p10le -color_trc smpte2084 "
         "-color_primaries bt2020 -colorspace bt2020nc"},
        {"mts", "testsrc2=size=1920x1080:rate=25:duration=10", "-c:v mpeg2video -f mpegts"},
    };
    const std::size_t count = clip_count();
    for (std::size_t i = 0; i < count; ++i) {
      const auto& k = kinds[i % 3];
      const fs::path clip = root / ("clip" + std::to_string(i) + "." + k[0]);
      const std::string command = std::string("ffmpeg -nostdin -v error -y -f lavfi -i ") + k[1] +
                                  " -f lavfi -i sine=duration=10:f=" + std::to_string(300 + i) + " " + k[2] +
                                  " -c:a " + (i % 3 == 2 ? "mp2" : "aac") + " '" + clip.string() + "'";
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
  request.audio_streams = corvak::probe_audio_stream_indexes(clip.path);
  request.probe = corvak::uretim::probe_copy_source(clip.path, std::nullopt);
  if (request.probe && request.probe->depth == corvak::uretim::CopyDepth::NoSize) request.probe.reset();
  bool hardware = false;
  corvak::Command command = corvak::ffmpeg_command();
  for (auto& a : corvak::uretim::ffmpeg_copy_args(request, hardware)) command.arg(a);
  return command;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ProxyCopyAgainstBareFfmpeg(benchmark::State& state) {
  auto& f = footage();
  if (f.clips.empty()) return state.SkipWithError("no clips");
  double ours = 0, bare = 0;
  std::vector<double> ratios;
  // Per kind of clip (index % 3): the fixed cost of a copy weighs most on the short renders.
  double kind_ours[3] = {0, 0, 0}, kind_bare[3] = {0, 0, 0};
  for (auto _ : state) {
    for (std::size_t i = 0; i < f.clips.size(); ++i) {
      const Clip& clip = f.clips[i];
      const fs::path target = corvak::uretim::copy_path_for(f.root / "proxies", clip.path);
      const fs::path bare_output = f.root / "bare" / target.filename();
      fs::remove(target);
      fs::remove(bare_output);
      const corvak::Command command = bare_command(clip, bare_output);
      double ours_s = 0, bare_s = 0;
      bool ours_ok = true, bare_ok = true;
      const auto run_ours = [&] {
        const auto start = Clock::now();
        ours_ok = corvak::uretim::render_proxy_copy(clip.path, target, clip.transfer, {});
        ours_s = seconds_since(start);
      };
      const auto run_bare = [&] {
        const auto start = Clock::now();
        auto run = corvak::run_limited_command("bench", command, 1800);
        bare_ok = run && run->success;
        bare_s = seconds_since(start);
      };
      if (i % 2 == 0) {
        run_ours();
        run_bare();
      } else {
        run_bare();
        run_ours();
      }
      if (!ours_ok) return state.SkipWithError("render failed");
      if (!bare_ok) return state.SkipWithError("bare run failed");
      ours += ours_s;
      bare += bare_s;
      kind_ours[i % 3] += ours_s;
      kind_bare[i % 3] += bare_s;
      ratios.push_back(ours_s / bare_s);
    }
  }
  const double clips = static_cast<double>(ratios.size());
  std::ranges::sort(ratios);
  const std::size_t mid = ratios.size() / 2;
  const double median = ratios.size() % 2 ? ratios[mid] : (ratios[mid - 1] + ratios[mid]) / 2;
  state.counters["ours_s_per_clip"] = ours / clips;
  state.counters["bare_s_per_clip"] = bare / clips;
  state.counters["ratio"] = ours / bare;
  state.counters["median_clip_ratio"] = median;
  const char* kind_names[3] = {"ratio_h264", "ratio_hevc_pq", "ratio_mpeg2"};
  for (int k = 0; k < 3; ++k)
    if (kind_bare[k] > 0) state.counters[kind_names[k]] = kind_ours[k] / kind_bare[k];
}

BENCHMARK(BM_ProxyCopyAgainstBareFfmpeg)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
