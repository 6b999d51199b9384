// Filmstrips and hover frames on a 100 s 1080p H.264 clip.
// - make_filmstrip_file against the same eleven ffmpeg command lines run
//   bare one after the other (aim: at most 1.2 times), with one bare ffmpeg
//   run of ten "-ss" inputs and hstack beside it for comparison.
// - 20 hover positions through one open session against 20 bare
//   "ffmpeg -ss t -i clip -frames:v 1 -vf scale=480:480:…" runs (aim: at
//   most 0.5 times per frame).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "komut/hover_kare.h"
#include "scan/serit.h"
#include "surec/limited_run.h"
#include "surec/programs.h"

namespace {

namespace fs = std::filesystem;
// Must agree with duration=100 in the ffmpeg command and with the 100.0 seconds given to
// hover_time, or the positions would not fit the clip.
constexpr std::int64_t kDurationMs = 100'000;

// Makes the clip once in a folder of this process and removes the folder at exit. The XDG
// variables are set first, so data and state files of the tested code land there too. An empty
// clip path is the sign that encoding failed, and the benchmarks test it before doing anything.
struct Footage {
  fs::path root, clip;
  Footage() {
    root = fs::temp_directory_path() / ("corvak-filmstrip-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    setenv("XDG_STATE_HOME", root.c_str(), 1);
    clip = root / "long.mp4";
    // -g 50 at 25 frames per second puts keyframes at most 2 s apart, which bounds how far a seek
    // has to decode.
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=100 "
        "-c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p '" +
        clip.string() + "'";
    if (std::system(command.c_str()) != 0) clip.clear();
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

// Runs one ffmpeg with the given arguments. False covers both a run that could not be carried out
// and one that ended in failure.
bool run_bare(const std::vector<std::string>& args) {
  corvak::Command command{corvak::resolve_helper_program("ffmpeg"), {}};
  for (const auto& a : args) command.arg(a);
  auto run = corvak::run_limited_command("bench", command, 600);
  return run && run->success;
}

// Fills a 720 x 540 tile without distortion: a 1920 x 1080 frame is scaled to 960 x 540, the
// smallest size covering the tile, and 120 columns are cut from each side.
const std::string kChain =
    "scale=720:540:force_original_aspect_ratio=increase:in_range=auto:out_range=pc,crop=720:540,"
    "setsar=1";

void BM_MakeFilmstripFile(benchmark::State& state) {
  const auto& f = footage();
  if (f.clip.empty()) return state.SkipWithError("no clip");
  const fs::path strip = f.root / "strip.jpg";
  for (auto _ : state) {
    // The strip of the last iteration is removed so that each one has to build it anew.
    fs::remove(strip);
    if (!corvak::scan::make_filmstrip_file(f.clip, strip, kDurationMs, std::nullopt))
      return state.SkipWithError("build failed");
  }
}

void BM_ElevenBareRuns(benchmark::State& state) {
  const auto& f = footage();
  if (f.clip.empty()) return state.SkipWithError("no clip");
  // Taken from the same function as the real filmstrip code offers, so the bare runs grab
  // comparable positions; computed once, outside the timed loop.
  const auto times = corvak::scan::filmstrip_tile_times(kDurationMs);
  const fs::path strip = f.root / "bare.jpg";
  for (auto _ : state) {
    // Rebuilt in every iteration because the tile loop appends to it. After ten rounds it holds
    // ten inputs and graph reads "[0:v][1:v]...[9:v]", ready for hstack.
    std::vector<std::string> join{"-threads", "1", "-filter_threads", "1", "-v", "quiet", "-y"};
    std::string graph;
    for (int i = 0; i < 10; ++i) {
      const std::string tile = (f.root / ("bare.kare" + std::to_string(i) + ".jpg")).string();
      // Without accurate seeking, ffmpeg starts from the keyframe it lands on and does not decode
      // on to the exact time. The options must precede -i to act on the input.
      run_bare({"-threads",
                "1",
                "-filter_threads",
                "1",
                "-v",
                "quiet",
                "-y",
                "-fflags",
                "+fastseek",
                "-noaccurate_seek",
                "-ss",
                corvak::scan::filmstrip_time_text(times[i]),
                "-i",
                f.clip.string(),
                "-an",
                "-sn",
                "-frames:v",
                "1",
                "-vf",
                kChain,
                "-q:v",
                "4",
                tile});
      join.insert(join.end(), {"-i", tile});
      graph += "[" + std::to_string(i) + ":v]";
    }
    // This is the eleventh run: ten tiles of 720 x 540 side by side make a strip of 7200 x 540.
    join.insert(join.end(), {"-filter_complex", graph + "hstack=inputs=10[out]", "-map", "[out]",
                             "-frames:v", "1", "-q:v", "4", strip.string()});
    if (!run_bare(join)) return state.SkipWithError("join failed");
  }
}

void BM_OneBareRunOfTenInputs(benchmark::State& state) {
  const auto& f = footage();
  if (f.clip.empty()) return state.SkipWithError("no clip");
  const auto times = corvak::scan::filmstrip_tile_times(kDurationMs);
  // Nothing here changes between iterations, so the arguments are built once and the loop measures
  // only the run.
  std::vector<std::string> args{"-threads", "1", "-filter_threads", "1", "-v", "quiet", "-y"};
  std::string graph;
  for (int i = 0; i < 10; ++i) {
    // ffmpeg applies input options to the next -i only, so the seek options are repeated for each
    // of the ten inputs.
    args.insert(args.end(), {"-fflags", "+fastseek", "-noaccurate_seek", "-ss",
                             corvak::scan::filmstrip_time_text(times[i]), "-i", f.clip.string()});
    // trim=end_frame=1 keeps one frame per input, the part that "-frames:v 1" plays in the
    // separate runs. Each chain ends in a label from [t0] to [t9].
    graph +=
        "[" + std::to_string(i) + ":v]" + kChain + ",trim=end_frame=1[t" + std::to_string(i) + "];";
  }
  // Lists the labels after the last chain, as hstack takes its inputs in this order, which sets
  // the tiles from left to right.
  for (int i = 0; i < 10; ++i) graph += "[t" + std::to_string(i) + "]";
  args.insert(args.end(), {"-filter_complex", graph + "hstack=inputs=10[out]", "-map", "[out]",
                           "-frames:v", "1", "-q:v", "4", (f.root / "one.jpg").string()});
  for (auto _ : state)
    if (!run_bare(args)) return state.SkipWithError("run failed");
}

constexpr int kHoverPositions = 20;

void BM_HoverSession(benchmark::State& state) {
  const auto& f = footage();
  if (f.clip.empty()) return state.SkipWithError("no clip");
  for (auto _ : state) {
    // Opened inside the timed loop, so the cost of opening is included and shared by the 20
    // frames.
    auto decoder = corvak::komut::open_hover_decoder(f.clip.string());
    if (!decoder) return state.SkipWithError("no decoder");
    for (int i = 0; i < kHoverPositions; ++i) {
      // Positions are the centres of 20 equal slices: 0.025, 0.075 and so on up to 0.975, which
      // avoids both ends of the clip.
      auto frame = (*decoder)->frame(corvak::komut::hover_time(100.0, (i + 0.5) / kHoverPositions));
      benchmark::DoNotOptimize(frame);
    }
  }
  // Counts frames, not iterations: 3 iterations make 60 items, which allows a comparison per frame
  // with the bare runs.
  state.SetItemsProcessed(state.iterations() * kHoverPositions);
}

void BM_HoverBareRuns(benchmark::State& state) {
  const auto& f = footage();
  if (f.clip.empty()) return state.SkipWithError("no clip");
  const std::string out = (f.root / "hover.jpg").string();
  for (auto _ : state) {
    for (int i = 0; i < kHoverPositions; ++i) {
      // The same formula as in the session, so both sides fetch the same times.
      const double t = corvak::komut::hover_time(100.0, (i + 0.5) / kHoverPositions);
      // Every run starts a process and opens the clip again, the cost that a session pays once.
      // The scale fits the frame inside 480 x 480, so 1920 x 1080 becomes 480 x 270.
      run_bare({"-v", "quiet", "-y", "-ss", std::to_string(t), "-i", f.clip.string(), "-frames:v",
                "1", "-vf", "scale=480:480:force_original_aspect_ratio=decrease", out});
    }
  }
  state.SetItemsProcessed(state.iterations() * kHoverPositions);
}

}  // namespace

BENCHMARK(BM_MakeFilmstripFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ElevenBareRuns)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OneBareRunOfTenInputs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HoverSession)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HoverBareRuns)->Unit(benchmark::kMillisecond)->Iterations(3);
