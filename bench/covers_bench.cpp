// The thumbnail pass over 20 catalogued 1080p clips of 10 s against bare
// ffmpeg grabbing each clip's middle frame at the same parallelism (aim: at
// most 1.3 times the bare runs), and over 20 black clips, which take all five
// samples each, against five bare grabs per clip (same aim).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/app_state.h"
#include "db/migration.h"
#include "db/sqlite.h"
#include "onbellek/kucuk_resim.h"
#include "surec/limited_run.h"
#include "surec/programs.h"

namespace {

namespace fs = std::filesystem;
// Both the number of files made per source and the clip count given to thumbnail_worker_count, so
// the two stay in step if it changes.
constexpr int kClips = 20;
constexpr std::int64_t kDurationMs = 10000;

// Owns one temp folder per process for the clips, thumbnails and grabs. The constructor points
// both XDG variables into it, so code that looks them up later works there and not in the user's
// own folders. The benchmarks fetch the footage before their timed loops, so encoding isn't
// measured.
struct Footage {
  fs::path root;
  std::vector<fs::path> pattern, black;
  Footage() {
    root = fs::temp_directory_path() / ("corvak-covers-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    setenv("XDG_STATE_HOME", root.c_str(), 1);
    pattern = copies("testsrc2", "pattern");
    black = copies("color=black", "black");
  }
  ~Footage() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Encodes the source once and copies that file kClips times, which is much cheaper than 20
  // encodes and gives clips of equal decoding cost. An empty result means ffmpeg failed, and the
  // benchmarks turn that into a skip.
  std::vector<fs::path> copies(const std::string& source, const std::string& name) const {
    const fs::path first = root / (name + ".mp4");
    // The first option is joined by "=" or ":" depending on whether the source already has an
    // option. "testsrc2" becomes "testsrc2=size=1920x1080...", while "color=black" becomes
    // "color=black:size=1920x1080...".
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i " + source +
                                (source.find('=') == std::string::npos ? "=" : ":") +
                                "size=1920x1080:rate=25:duration=10 -c:v libx264 -pix_fmt "
                                "yuv420p '" +
                                first.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
    std::vector<fs::path> made;
    for (int i = 0; i < kClips; ++i) {
      const fs::path copy = root / name / ("C" + std::to_string(1000 + i) + ".MP4");
      fs::create_directories(copy.parent_path());
      fs::copy_file(first, copy, fs::copy_options::overwrite_existing);
      made.push_back(copy);
    }
    return made;
  }
};

const Footage& footage() {
  static Footage made;
  return made;
}

// The pass's own sizing function also sets the thread count of the bare runs, so neither side
// gains from more parallelism.
std::size_t workers() {
  return corvak::onbellek::thumbnail_worker_count(kClips, std::thread::hardware_concurrency());
}

// Every iteration needs clips without covers, so the thumbs folder is emptied and a new in-memory
// catalogue filled while the clock is paused. Without that, a later iteration could find the
// covers of the one before it.
void run_pass(benchmark::State& state, const std::vector<fs::path>& clips) {
  if (clips.empty()) {
    state.SkipWithError("ffmpeg could not make the clips");
    return;
  }
  const fs::path thumbs = footage().root / "thumbs";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(thumbs);
    auto db = corvak::db::Connection::open_in_memory();
    (void)corvak::db::migrate_catalogue(*db, corvak::db::PreMigrationBackup::NotWanted);
    // ?1 serves as both path and file name. The duration must match the encoded 10 s, as it is
    // what the catalogue states about the clip's length.
    for (const auto& clip : clips)
      (void)db->execute(
          "INSERT INTO files (path, file_name, size, mtime, duration_ms, created_at) VALUES (?1, "
          "?1, 1000, 1, ?2, 0)",
          clip.string(), kDurationMs);
    auto [tx, rx] = corvak::app::IncomingMediaChannel::make();
    auto app_state = std::make_shared<corvak::app::AppState>(std::move(tx), thumbs, std::move(*db));
    state.ResumeTiming();
    auto written = corvak::onbellek::refresh_covers_parallel(nullptr, *app_state);
    // A full pass writes 20 covers. A smaller number would make the pass look faster than it is,
    // so it is reported as an error and not as a time.
    if (!written || *written != clips.size()) state.SkipWithError("the pass missed covers");
  }
}

// One bare grab per (clip, time), `workers()` at a time.
void run_bare(benchmark::State& state, const std::vector<fs::path>& clips,
              const std::vector<std::string>& times) {
  if (clips.empty()) {
    state.SkipWithError("ffmpeg could not make the clips");
    return;
  }
  const fs::path out = footage().root / "bare";
  fs::create_directories(out);
  for (auto _ : state) {
    // Declared before the threads because they use it by reference. The jthreads join when the
    // vector is destroyed at the end of the iteration, so the counter outlives them and the
    // measured time includes the last grab.
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> threads;
    for (std::size_t w = 0; w < workers(); ++w)
      threads.emplace_back([&] {
        // One shared index covers all clip and time pairs; fetch_add gives a value to one thread
        // only. With five times, i = 7 means clip 7 / 5 = 1 and time 7 % 5 = 2, which is "6". A
        // thread stops at the first index past the end.
        for (std::size_t i; (i = next.fetch_add(1)) < clips.size() * times.size();) {
          corvak::Command c{
              "/usr/bin/ffmpeg",
              {"-v", "quiet", "-y", "-ss", times[i % times.size()], "-i",
               clips[i / times.size()].string(), "-frames:v", "1", "-vf", "scale=960:-2", "-q:v",
               "4", (out / (std::to_string(i) + ".jpg")).string()}};
          (void)corvak::run_limited_command("bench", c, 120);
        }
      });
  }
}

void BM_CoverPassPattern(benchmark::State& state) { run_pass(state, footage().pattern); }
void BM_BareMiddleGrabPattern(benchmark::State& state) {
  // 5 s is the middle of a 10 s clip, giving 20 grabs in all.
  run_bare(state, footage().pattern, {"5"});
}
void BM_CoverPassBlack(benchmark::State& state) { run_pass(state, footage().black); }
void BM_BareFiveGrabsBlack(benchmark::State& state) {
  // Five times for 20 clips make 100 grabs, spread around the middle of the clip.
  run_bare(state, footage().black, {"5", "4", "6", "3", "7"});
}

// Real time is needed here because the work runs in other threads and in ffmpeg processes, which
// the main thread's CPU time doesn't cover.
BENCHMARK(BM_CoverPassPattern)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BareMiddleGrabPattern)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CoverPassBlack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BareFiveGrabsBlack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
