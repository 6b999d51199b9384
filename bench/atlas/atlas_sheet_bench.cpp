// A sheet job on a 10-minute 1080p H.264 clip, against ffmpeg grabbing the
// same 16 frames with input seeking in one run. Reports wall time (the
// benchmark's manual time) and the child's peak memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../child_bench_support.h"

namespace {

namespace fs = std::filesystem;
using corvak::bench::work_dir;

// The static is filled on the first call, so both benchmarks read the same clip and the encoding
// stays outside their timing loops.
const fs::path& ten_minute_clip() {
  static fs::path clip = [] {
    fs::path p = work_dir() / "ten-minutes-1080p.mp4";
    if (!fs::exists(p)) {
      // ffmpeg writes to a .part.mp4 name and mv runs only if it succeeds, so an interrupted
      // encode never leaves a file that the exists check would accept. With -g 250 at 25 fps, key
      // frames are at most 10 s apart, which sets how far a seek may have to decode.
      std::string cmd =
          "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 600 "
          "-c:v libx264 -preset ultrafast -g 250 '" +
          (p.string() + ".part.mp4") + "' && mv '" + p.string() + ".part.mp4' '" + p.string() + "'";
      if (std::system(cmd.c_str()) != 0) std::abort();
    }
    return p;
  }();
  return clip;
}

void report(benchmark::State& state, const corvak::bench::ChildCost& c) {
  state.SetIterationTime(c.seconds);
  state.counters["peak_MiB"] = static_cast<double>(c.peak_kib) / 1024.0;
  // run_child gives the exit code, 127 if the program could not be started and -1 if a signal
  // ended it; each of these marks the run as failed.
  if (c.status != 0) state.SkipWithError("child failed");
}

void BM_AtlasSheetJob(benchmark::State& state) {
  const auto& clip = ten_minute_clip();
  fs::path dir = work_dir();
  fs::path job = dir / "job.jsonl";
  // The unnamed stream is destroyed at the end of this statement, so the job line is on disk
  // before the child reads it.
  std::ofstream(job) << "{\"id\":1,\"src\":\"" << clip.string() << "\",\"out\":\""
                     << (dir / "sheet.jpg").string() << "\",\"kapak\":\""
                     << (dir / "cover.jpg").string() << "\",\"model\":\""
                     << (dir / "model").string() << "\"}\n";
  std::string atlas = std::string(CORVAK_BINARY_DIR) + "/bin/corvak-atlas";
  for (auto _ : state) report(state, corvak::bench::run_child({atlas}, job.string()));
}

void BM_FfmpegSixteenSeeks(benchmark::State& state) {
  const auto& clip = ten_minute_clip();
  fs::path dir = work_dir() / "ffmpeg-frames";
  fs::create_directories(dir);
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  for (int k = 0; k < 16; ++k) {
    char t[32];
    // The times are the middles of sixteen equal parts: k = 0 gives 18.750 and k = 15 gives
    // 581.250, so none falls on the clip's very start or end.
    std::snprintf(t, sizeof t, "%.3f", 600.0 * (k + 0.5) / 16);
    // -ss placed before -i seeks in that input instead of decoding up to the time, which is why
    // the clip is opened sixteen times.
    argv.insert(argv.end(), {"-ss", t, "-i", clip.string()});
  }
  for (int k = 0; k < 16; ++k) {
    // Output k takes its picture from input k. This needs a second loop because ffmpeg wants all
    // inputs named before the first output.
    argv.insert(argv.end(), {"-map", std::to_string(k) + ":v", "-frames:v", "1", "-vf",
                             "scale=683:384", (dir / (std::to_string(k) + ".jpg")).string()});
  }
  for (auto _ : state) report(state, corvak::bench::run_child(argv));
}

BENCHMARK(BM_AtlasSheetJob)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FfmpegSixteenSeeks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
