// The frame-sheet pass over 20 catalogued 60 s 1080p clips against the same
// 20 job lines fed to the same number of bare corvak-atlas processes (aim:
// at most 1.15 times the bare runs); and frames at 8 times through the
// extraction against 8 bare ffmpeg seeks (reported).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "atlas/sheets.h"
#include "atlas/worker.h"
#include "db/migration.h"
#include "db/sqlite.h"
#include "kare/frames.h"
#include "surec/helper_folder.h"
#include "surec/limited_run.h"
#include "surec/programs.h"

namespace {

namespace fs = std::filesystem;
// Sets the number of copies and, through workers(), how many bare processes share them.
constexpr int kClips = 20;
// All eight lie inside the 60 s clips, so a full set of frames can be expected from each side.
const std::vector<double> kTimes = {2, 9, 16, 23, 30, 37, 44, 51};

// Owns a temporary tree named after the process id, so parallel runs don't collide, and removes it
// at exit. If ffmpeg fails, the constructor returns early with clips empty; the benchmarks test
// for that before they touch clips.front() or start timing.
struct Footage {
  fs::path root;
  std::vector<fs::path> clips;
  Footage() {
    root = fs::temp_directory_path() / ("corvak-atlas-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    // Set before the benchmarks call into the application, so folders looked up through these
    // variables fall inside the temporary tree and not in the user's own.
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    setenv("XDG_STATE_HOME", root.c_str(), 1);
    // The helpers are built beside the application, not beside the benchmarks.
    if (auto here = corvak::executable_folder())
      corvak::set_test_helper_folder(here->parent_path() / "bin");
    const fs::path first = root / "first.mp4";
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=60 "
        "-c:v libx264 -pix_fmt yuv420p '" +
        first.string() + "'";
    if (std::system(command.c_str()) != 0) return;
    for (int i = 0; i < kClips; ++i) {
      // Each copy its own size, so each gets its own sheet name.
      const fs::path copy = root / "card" / ("C" + std::to_string(1000 + i) + ".MP4");
      fs::create_directories(copy.parent_path());
      fs::copy_file(first, copy, fs::copy_options::overwrite_existing);
      // C1000 grows by 1 byte and C1019 by 20. The bytes go after the end of the encoded data, so
      // the pictures stay the same in every copy.
      std::ofstream(copy, std::ios::app) << std::string(i + 1, '\0');
      clips.push_back(copy);
    }
  }
  ~Footage() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const Footage& footage() {
  // Built on the first call, inside a benchmark but ahead of its timing loop, and destroyed at
  // process exit.
  static Footage made;
  return made;
}

std::string atlas_program() { return corvak::resolve_helper_program("corvak-atlas"); }
// The bare runs ask the same function for their process count, so both sides are compared at equal
// parallelism.
std::size_t workers() { return corvak::atlas::atlas_worker_count(kClips); }

void BM_AtlasPass(benchmark::State& state) {
  if (footage().clips.empty()) return state.SkipWithError("ffmpeg could not make the clips");
  const fs::path thumbs = footage().root / "data" / "thumbs";
  for (auto _ : state) {
    state.PauseTiming();
    // Removes the whole data folder, so sheets from the previous iteration cannot spare the pass
    // any work.
    fs::remove_all(thumbs.parent_path());
    // A new in-memory catalogue for each iteration means that no row carries a result from an
    // earlier pass.
    auto db = corvak::db::Connection::open_in_memory();
    (void)corvak::db::migrate_catalogue(*db, corvak::db::PreMigrationBackup::NotWanted);
    // The path also serves as the file name, since ?1 is bound once and used twice. The 60000 ms
    // matches the 60 s of footage.
    for (const auto& clip : footage().clips)
      (void)db->execute(
          "INSERT INTO files (path, file_name, size, mtime, duration_ms, created_at) VALUES (?1, "
          "?1, 1000, 1, 60000, 0)",
          clip.string());
    // rx is not read here, but the binding keeps the receiving end alive until the iteration ends.
    auto [tx, rx] = corvak::app::IncomingMediaChannel::make();
    auto app_state = std::make_shared<corvak::app::AppState>(std::move(tx), thumbs, std::move(*db));
    state.ResumeTiming();
    auto made = corvak::atlas::run_atlas_pass(nullptr, *app_state);
    // A pass that succeeds but makes fewer than 20 sheets did less work than the bare runs, so its
    // time is thrown away too.
    if (!made || *made != footage().clips.size()) {
      const std::string why = made ? "the pass made " + std::to_string(*made) + " sheets"
                                   : "the pass failed: " + made.error();
      state.SkipWithError(why.c_str());
      break;  // a skipped run must leave the timing loop
    }
  }
}

// The same job lines, split over as many bare processes, all at once.
void BM_BareAtlasProcesses(benchmark::State& state) {
  if (footage().clips.empty()) return state.SkipWithError("ffmpeg could not make the clips");
  const fs::path out = footage().root / "bare";
  const std::size_t n = workers();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out / "model");
    // One request text per process, filled below and written out as that process's stdin.
    std::vector<std::string> inputs(n);
    for (std::size_t i = 0; i < footage().clips.size(); ++i) {
      const std::string clip = footage().clips[i].string();
      // Job ids start at 1, so clip 0 becomes job 1.
      corvak::atlas::AtlasJob job = corvak::atlas::atlas_job_for(static_cast<std::int64_t>(i + 1),
                                                                 clip, out / "thumbs", "jpg");
      // Deals the clips out in turn: with four processes, process 0 gets clips 0, 4, 8, 12 and 16.
      // Shares differ by at most one job.
      inputs[i % n] += corvak::atlas::atlas_request_line(job);
    }
    // Each unnamed stream closes at once, so the request files are complete before timing resumes
    // and the processes start.
    for (std::size_t w = 0; w < n; ++w)
      std::ofstream(out / ("in" + std::to_string(w))) << inputs[w];
    fs::create_directories(out / "thumbs");
    fs::create_directories(out / "atlas" / "model");
    state.ResumeTiming();
    // Declared inside the loop body so that the jthread destructors join at its end. The timed
    // part therefore lasts until the slowest process has finished.
    std::vector<std::jthread> threads;
    for (std::size_t w = 0; w < n; ++w)
      threads.emplace_back([&, w] {
        // w is captured by value because the loop goes on changing it while threads start; out is
        // captured by reference and outlives them.
        const std::string command = "'" + atlas_program() + "' < '" +
                                    (out / ("in" + std::to_string(w))).string() + "' > /dev/null";
        (void)std::system(command.c_str());
      });
  }
}

void BM_ExtractFramesAtlas(benchmark::State& state) {
  if (footage().clips.empty()) return state.SkipWithError("ffmpeg could not make the clips");
  corvak::kare::FrameRequest request;
  request.clip = footage().clips.front();
  request.base = footage().root / "frames";
  request.times = kTimes;
  request.longest_side = 512;
  request.label = "bench";
  for (auto _ : state) {
    corvak::kare::FrameSet set = corvak::kare::extract_frames_atlas(request);
    // A set with even one frame missing is not comparable with eight seeks, so the run is marked
    // as failed.
    if (set.frames.size() != kTimes.size()) {
      state.SkipWithError("frames missing");
      break;
    }
    // Runs inside the timed loop, so the cost of the clean-up counts towards the extraction.
    corvak::kare::discard_frame_files(set);
  }
}

void BM_BareFfmpegSeeks(benchmark::State& state) {
  if (footage().clips.empty()) return state.SkipWithError("ffmpeg could not make the clips");
  const fs::path out = footage().root / "seeks";
  fs::create_directories(out);
  for (auto _ : state) {
    for (std::size_t i = 0; i < kTimes.size(); ++i) {
      // One process per time, one after another, so eight start-ups are part of the figure. The
      // scale filter turns 1920x1080 into 512x288, matching longest_side = 512 above; -2 keeps the
      // height even.
      corvak::Command c{"/usr/bin/ffmpeg",
                        {"-v", "quiet", "-y", "-ss", std::to_string(kTimes[i]), "-i",
                         footage().clips.front().string(), "-frames:v", "1", "-vf", "scale=512:-2",
                         "-q:v", "3", (out / (std::to_string(i) + ".jpg")).string()}};
      (void)corvak::run_limited_command("bench", c, 120);
    }
  }
}

// Real time is used because the work happens in other threads and processes, which the calling
// thread's CPU time would miss.
BENCHMARK(BM_AtlasPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BareAtlasProcesses)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExtractFramesAtlas)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_BareFfmpegSeeks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
