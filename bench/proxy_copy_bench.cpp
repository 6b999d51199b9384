// Preview copies of 20 ten-second clips (1080p H.264, 4K 10-bit HEVC tagged
// PQ, MPEG-2 in a transport stream) through render_proxy_copy, against bare
// ffmpeg runs with the same arguments in the same run. Seconds per clip are
// the counters; aim: the ratio of the two at most 1.05.
#include <benchmark/benchmark.h>
#include <unistd.h>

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

struct Clip {
  fs::path path;
  std::optional<std::string> transfer;
};

struct Footage {
  fs::path root;
  std::vector<Clip> clips;
  Footage() {
    root = fs::temp_directory_path() / ("corvak-proxy-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "proxies");
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    setenv("XDG_STATE_HOME", root.c_str(), 1);
    const char* kinds[3][3] = {
        {"mp4", "testsrc2=size=1920x1080:rate=30:duration=10", "-c:v libx264 -preset veryfast -pix_fmt yuv420p"},
        {"mov", "testsrc2=size=3840x2160:rate=25:duration=10",
         "-c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv420p10le -color_trc smpte2084 "
         "-color_primaries bt2020 -colorspace bt2020nc"},
        {"mts", "testsrc2=size=1920x1080:rate=25:duration=10", "-c:v mpeg2video -f mpegts"},
    };
    for (int i = 0; i < 20; ++i) {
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

void BM_RenderProxyCopy(benchmark::State& state) {
  auto& f = footage();
  if (f.clips.empty()) return state.SkipWithError("no clips");
  for (auto _ : state) {
    for (const auto& clip : f.clips) {
      const fs::path target = corvak::uretim::copy_path_for(f.root / "proxies", clip.path);
      fs::remove(target);
      if (!corvak::uretim::render_proxy_copy(clip.path, target, clip.transfer, {}))
        return state.SkipWithError("render failed");
    }
  }
  state.counters["s_per_clip"] = benchmark::Counter(static_cast<double>(f.clips.size()),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_BareFfmpegSameArguments(benchmark::State& state) {
  auto& f = footage();
  if (f.clips.empty()) return state.SkipWithError("no clips");
  std::vector<corvak::Command> commands;
  for (const auto& clip : f.clips) {
    corvak::uretim::CopyRequest request;
    request.source = clip.path;
    request.output = f.root / "bare.mp4";
    request.transfer = clip.transfer;
    request.audio_streams = corvak::probe_audio_stream_indexes(clip.path);
    request.probe = corvak::uretim::probe_copy_source(clip.path, std::nullopt);
    bool hardware = false;
    corvak::Command command = corvak::ffmpeg_command();
    for (auto& a : corvak::uretim::ffmpeg_copy_args(request, hardware)) command.arg(a);
    commands.push_back(std::move(command));
  }
  for (auto _ : state) {
    for (const auto& command : commands) {
      auto run = corvak::run_limited_command("bench", command, 600);
      if (!run || !run->success) return state.SkipWithError("bare run failed");
    }
  }
  state.counters["s_per_clip"] = benchmark::Counter(static_cast<double>(f.clips.size()),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

BENCHMARK(BM_RenderProxyCopy)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_BareFfmpegSameArguments)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
