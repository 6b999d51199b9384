// Text recognition: one round over 20 catalogued 20 s clips with drawn text
// against the bare helpers on the same clips (corvak-atlas --yogun … yazi,
// --kareler of the same times, one corvak-ocr over those frames); again with
// every heavy slot but one held and the idle image engine in it, and with a
// user job counted 2 s in every 10 s. `reader_starts` counts the corvak-ocr
// processes a round started.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/app_state.h"
#include "built_helpers.h"
#include "db/migration.h"
#include "db/sqlite.h"
#include "guc/power_state.h"
#include "kare/frames.h"
#include "makine/engines.h"
#include "makine/gates.h"
#include "makine/heavy_slots.h"
#include "makine/machine_clock.h"
#include "ocr/text_reader.h"
#include "ocr/worker.h"
#include "surec/helper_folder.h"
#include "surec/limited_run.h"
#include "surec/programs.h"
#include "yogun/dense_scan.h"

namespace {

namespace fs = std::filesystem;
using namespace corvak;

// Runs the app's own recognition round and, for comparison, the same helper programs started by
// hand, over one set of generated clips. Clips and app are built on first use and shared.
// run_round() clears the earlier findings so that all clips are due again, counts reader starts
// from a watching thread and leaves the count in a global for the benchmark's counters. Two
// further variants run that same round while slots or user jobs compete with it.
constexpr int kClips = 20;

void use_built_helpers() {
  bench::use_built_helpers();
  static const bool done = [] {
    // Past the user-activity window, so the round does not yield to the visual backlog.
    const std::uint64_t now = makine::user_activity_reference_ms();
    // The replacement clock starts ten minutes ahead and keeps running with the steady clock: 3 s
    // later it reads now + 603,000. A frozen value would stop anything that waits for time to
    // pass.
    const auto start = std::chrono::steady_clock::now();
    makine::set_wall_clock([now, start] {
      return now + 600'000 +
             static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - start)
                                            .count());
    });
    return true;
  }();
  (void)done;
}

// The folder has a fixed name and is not deleted, so later runs reuse the clips.
struct Clips {
  fs::path folder = fs::temp_directory_path() / "corvak-ocr-round-bench";
  std::vector<fs::path> paths;
  Clips() {
    fs::create_directories(folder);
    for (int i = 0; i < kClips; ++i) {
      const auto path = folder / ("C" + std::to_string(1000 + i) + ".mp4");
      // An existing clip is not drawn again, so a change to the command below has no effect until
      // the folder is removed. The text shows from second 4 to 14 of the 20.
      if (!fs::exists(path)) {
        const std::string command =
            "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
            "color=c=black:s=1280x720:r=25:d=20 -vf "
            "\"drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf:text='KLIP " +
            std::to_string(i) +
            "':fontsize=96:fontcolor=white:x=(w-text_w)/2:y=(h-text_h)/"
            "2:enable='between(t,4,14)'\" "
            "-c:v libx264 -pix_fmt yuv420p '" +
            path.string() + "'";
        if (std::system(command.c_str()) != 0) return;
      }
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
    (void)db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted);
    // The duration of 20000 ms matches the 20 s clips on disk, and i gives each file a different
    // mtime.
    for (int i = 0; i < kClips; ++i)
      (void)db->execute(
          "INSERT INTO files (path, file_name, size, mtime, created_at, duration_ms) "
          "VALUES (?1, ?1, 1, ?2, 0, 20000)",
          clips().paths[i].string(), i);
    application->manage(std::make_shared<app::AppState>(
        std::move(tx), clips().folder / "data" / "thumbs", std::move(*db)));
    return application;
  }();
  return app;
}

// Holds the count of the latest round, not a sum over rounds.
std::uint64_t g_reader_starts = 0;

std::uint64_t run_round() {
  auto app = bench_app();
  auto state = app->state();
  // The lock lasts for this if statement alone, so the catalogue is free again when the round
  // starts.
  if (auto db = state->catalogue.lock())
    (void)(**db).exec("DELETE FROM moments; DELETE FROM yazi_cozumu; DELETE FROM cozum_hatasi;");
  // Starts are seen as changes of the published reader pid.
  std::atomic<bool> done{false};
  // Written by the watching thread and read after join(), so it needs no atomic.
  std::uint64_t starts = 0;
  std::thread watch([&] {
    std::uint32_t last = 0;
    while (!done) {
      const auto pid = makine::text_reader_handle().pid.load();
      // Counts a pid that is neither 0 nor the one seen last: 0, 812, 812, 0, 900 makes two
      // starts. A reader that came and went between two looks, 1 ms apart, would be missed.
      if (pid != 0 && pid != last) ++starts;
      last = pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto found = ocr::run_ocr_round(app.get(), *state, "", std::nullopt);
  // The flag must be set before join(), or the watching thread would loop for ever.
  done = true;
  watch.join();
  g_reader_starts = starts;
  // Ends the reader so that the next round has to start its own and its count does not depend on
  // this one.
  makine::shut_text_reader(false);
  return found.value_or(0);
}

void BM_OcrRound(benchmark::State& state) {
  use_built_helpers();
  for (auto _ : state) benchmark::DoNotOptimize(run_round());
  // The library multiplies the value by the iterations and divides by the time, so this reads as
  // clips per second.
  state.counters["clips_per_s"] =
      benchmark::Counter(kClips, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["reader_starts"] = static_cast<double>(g_reader_starts);
}

void BM_BareHelpers(benchmark::State& state) {
  use_built_helpers();
  const auto atlas = resolve_helper_program("corvak-atlas");
  const auto reader = resolve_helper_program("corvak-ocr");
  const fs::path work = clips().folder / "bare";
  for (auto _ : state) {
    std::vector<std::string> frames;
    std::vector<fs::path> folders;
    for (const auto& clip : clips().paths) {
      // Both atlas calls get the same times, and parse_frame_list() needs them again to read the
      // list of grabbed frames.
      const auto times = yogun::dense_frame_times(20.0, std::nullopt);
      std::string joined;
      for (double t : times) joined += (joined.empty() ? "" : ",") + std::to_string(t);
      auto folder = kare::make_frame_temp_dir(work, "yogun");
      Command scan = low_priority_command(atlas, false);
      scan.arg("--yogun")
          .arg(clip.string())
          .arg(folder->string())
          .arg(joined)
          .arg("0.400")
          .arg("yazi");
      benchmark::DoNotOptimize(run_tool_capture("yogun", scan, 600));
      auto grabbed = kare::make_frame_temp_dir(work, "kare");
      Command grab = low_priority_command(atlas, false);
      grab.arg("--kareler")
          .arg(clip.string())
          .arg(grabbed->string())
          .arg("1600")
          .arg(joined)
          .arg("0.25");
      auto listed = run_tool_capture("kareler", grab, 600);
      if (listed)
        for (const auto& f : kare::parse_frame_list(listed->out, *grabbed, times))
          frames.push_back(f.path.string());
      // The folders are kept until the reader has run, because its input names frames inside them.
      folders.push_back(*folder);
      folders.push_back(*grabbed);
    }
    std::string input;
    for (const auto& f : frames) input += f + "\n";
    const fs::path list = work / "frames.txt";
    {
      // fclose() writes out the buffered list before the shell opens the file as the reader's
      // input.
      FILE* out = std::fopen(list.c_str(), "w");
      std::fwrite(input.data(), 1, input.size(), out);
      std::fclose(out);
    }
    const std::string command = "nice -n 10 '" + reader + "' --diller tr-TR,en-US < '" +
                                list.string() + "' > /dev/null 2>&1";
    benchmark::DoNotOptimize(std::system(command.c_str()));
    for (const auto& f : folders) fs::remove_all(f);
  }
  state.counters["clips_per_s"] =
      benchmark::Counter(kClips, benchmark::Counter::kIsIterationInvariantRate);
}

// All heavy slots but one held, the idle image engine's stand-in in the last:
// the reader's start has to make room.
void BM_OcrRoundWithSlotsHeld(benchmark::State& state) {
  use_built_helpers();
  std::vector<makine::HeavyTicket> held;
  const auto capacity = makine::heavy_slots().capacity();
  // Takes capacity - 1 slots. Writing i + 1 < capacity also handles a capacity of 0, where the
  // unsigned capacity - 1 would wrap to a huge number.
  for (std::uint64_t i = 0; i + 1 < capacity; ++i)
    if (auto t = makine::acquire_heavy_slot(makine::HeavyKind::Konusma, [] { return false; }))
      held.emplace_back(*t);
  for (auto _ : state) {
    // An idle engine in the last slot: the sleep stands in for corvak-embedder.
    auto& image = makine::image_engine_handle();
    // The slot is taken before the process is started, as its ticket goes into the engine record
    // with the child. If the start fails, the slot is given back, or it would stay taken for the
    // following passes.
    if (auto t = makine::acquire_heavy_slot(makine::HeavyKind::Gorsel, [] { return false; })) {
      SpawnOptions options;
      options.in = Stdio::Pipe;
      if (auto child = ChildProcess::spawn({"/bin/sleep", {"600"}}, options)) {
        // The handle is shared, so the process and its last use are filled in together under its
        // mutex.
        std::lock_guard l(image.mutex);
        image.process.emplace(
            makine::EngineProcess{std::move(*child), makine::HeavyTicket(*t), {}});
        // A time this far back makes the engine look long unused.
        image.last_use = 1;
      } else {
        makine::release_heavy_slot(*t);
      }
    }
    // The engine is closed after the round, so that the next pass can put a new one in the last
    // slot.
    benchmark::DoNotOptimize(run_round());
    (void)makine::close_idle_image_engine(0);
  }
  state.counters["clips_per_s"] =
      benchmark::Counter(kClips, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["reader_starts"] = static_cast<double>(g_reader_starts);
}

// A user job counted for 2 s of every 10 s.
void BM_OcrRoundWithUserJobs(benchmark::State& state) {
  use_built_helpers();
  auto app = bench_app();
  // Holds the app's own job counter, so the round meets the jobs where it would meet real ones.
  bench::HoldTwoSecondsInTen jobs(app->state()->user_jobs_running);
  for (auto _ : state) benchmark::DoNotOptimize(run_round());
  state.counters["holds"] = jobs.finish();
  state.counters["clips_per_s"] =
      benchmark::Counter(kClips, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["reader_starts"] = static_cast<double>(g_reader_starts);
}

}  // namespace

// One pass is a whole round over 20 clips. Wall time is used because much of the work happens in
// helper processes.
BENCHMARK(BM_OcrRound)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_BareHelpers)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_OcrRoundWithSlotsHeld)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_OcrRoundWithUserJobs)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
