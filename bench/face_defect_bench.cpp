// Faces and defects: face passes back to back over 40 catalogued frame
// sheets against bare corvak-atlas --yuz on the same sheets (`ratio`), and
// defect passes over 20 catalogued 60 s 640 x 360 clips against bare ffmpeg
// decoding the same gray stream to /dev/null (`ratio`). Under load (eight
// other ffmpeg decodes running) a heavier job starts mid-clip, and
// `stop_s` is the time until the clip's ffmpeg has ended.
#include <benchmark/benchmark.h>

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
#include "defo/analiz/decode.h"
#include "defo/worker.h"
#include "makine/bookkeeping.h"
#include "platform/child_process.h"
#include "surec/programs.h"
#include "yuz/worker.h"

namespace {

namespace fs = std::filesystem;
using namespace corvak;
using Clock = std::chrono::steady_clock;

// Upper limits: sheets() and clips() return fewer when ffmpeg fails, and the catalogue loops stop
// at the shorter count.
constexpr int kSheets = 40;
constexpr int kClips = 20;

// The name has no process id and nothing here deletes the folder, so later runs reuse the sheets
// and clips. After a change to the ffmpeg arguments below, delete it by hand, or the old files
// stay in use.
const fs::path& folder() {
  static const fs::path f = [] {
    fs::path p = fs::temp_directory_path() / "corvak-face-defect-bench";
    fs::create_directories(p);
    return p;
  }();
  return f;
}

// True only if the shell command exits with status 0.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// 16-cell sheets of 320 x 180 cells from the test portrait and a test pattern.
const std::vector<fs::path>& sheets() {
  static const std::vector<fs::path> made = [] {
    std::vector<fs::path> out;
    const fs::path portrait =
        fs::path(CORVAK_BENCH_SOURCE_DIR) / "build-deps" / "vision" / "astronaut.png";
    for (int i = 0; i < kSheets; ++i) {
      const fs::path sheet = folder() / ("sheet" + std::to_string(i) + ".jpg");
      // Made only if absent, which is what makes a second run start quickly.
      if (!fs::exists(sheet)) {
        // Even sheets repeat the portrait and odd ones show the pattern, so half have faces to
        // find. One second at ffmpeg's default 25 frames per second gives the 16 frames that
        // tile=4x4 needs for a sheet.
        const std::string input = i % 2 ? "-f lavfi -i testsrc2=s=320x180:d=1"
                                        : "-loop 1 -t 1 -i '" + portrait.string() + "'";
        // On failure the sheets made so far are returned, not an empty list.
        if (!run("ffmpeg -nostdin -v error -y " + input +
                 " -vf scale=320:180,tile=4x4 -frames:v 1 '" + sheet.string() + "'"))
          return out;
      }
      out.push_back(sheet);
    }
    return out;
  }();
  return made;
}

// 60 s at 30 frames per second are 1800 frames a clip. Like the sheets, they are kept between
// runs, and a failure cuts the list short.
const std::vector<fs::path>& clips() {
  static const std::vector<fs::path> made = [] {
    std::vector<fs::path> out;
    for (int i = 0; i < kClips; ++i) {
      const fs::path clip = folder() / ("clip" + std::to_string(i) + ".mp4");
      if (!fs::exists(clip) && !run("ffmpeg -nostdin -v error -y -f lavfi -i "
                                    "testsrc2=s=640x360:r=30:d=60 -c:v libx264 -preset "
                                    "veryfast -pix_fmt yuv420p '" +
                                    clip.string() + "'"))
        return out;
      out.push_back(clip);
    }
    return out;
  }();
  return made;
}

// One application and one catalogue serve all three benchmarks, so each of them must reset the
// results it depends on. The built helpers are selected first, before a program is resolved by
// name.
std::shared_ptr<app::App> bench_app() {
  static auto app = [] {
    bench::use_built_helpers();
    auto application = std::make_shared<app::App>();
    auto [tx, rx] = app::IncomingMediaChannel::make();
    auto db = db::Connection::open_in_memory();
    (void)db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted);
    // These rows carry a sheet but no picture size or duration, and their clip paths name no
    // existing file: the face pass has only the sheet to read. The grid of 320 x 180, 4 columns
    // and 16 cells must match the tile filter above and the --yuz arguments below.
    for (int i = 0; i < kSheets && i < int(sheets().size()); ++i)
      (void)db->execute(
          "INSERT INTO files (path, file_name, size, mtime, created_at, atlas_path, atlas_hucre_w, "
          "atlas_hucre_h, "
          "atlas_sutun, atlas_hucre_sayisi) VALUES (?1, ?1, 1, ?2, 0, ?3, 320, 180, 4, 16)",
          (folder() / ("sheet-clip" + std::to_string(i) + ".mp4")).string(), i,
          sheets()[i].string());
    // These rows are the opposite: a real clip with size and duration, and no sheet. Their times
    // start at 1000, apart from the 0 to 39 of the sheet rows.
    for (int i = 0; i < kClips && i < int(clips().size()); ++i)
      (void)db->execute(
          "INSERT INTO files (path, file_name, size, mtime, created_at, width, height, "
          "duration_ms) VALUES "
          "(?1, ?1, 1, ?2, 0, 640, 360, 60000)",
          clips()[i].string(), 1000 + i);
    application->manage(std::make_shared<app::AppState>(std::move(tx), folder() / "data" / "thumbs",
                                                        std::move(*db)));
    return application;
  }();
  return app;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_FacePassesAgainstBareAtlas(benchmark::State& state) {
  auto app = bench_app();
  auto s = app->state();
  const auto atlas = resolve_helper_program("corvak-atlas");
  double passes = 0, bare = 0;
  for (auto _ : state) {
    // Without this reset, the second iteration would find the faces already counted and measure an
    // empty pass. Recorded decoding errors go too, so no clip is passed over because of them.
    if (auto db = s->catalogue.lock())
      (void)(**db).exec("DELETE FROM yuz_olcumleri; DELETE FROM cozum_hatasi;");
    makine::forget_unreachable_clips();
    auto start = Clock::now();
    std::uint64_t measured = 0;
    // A round may cover only some of the sheets, so rounds repeat until one reports zero or fails.
    for (;;) {
      const auto n = yuz::run_face_count_round(*app, *s);
      if (!n || *n == 0) break;
      measured += *n;
    }
    passes += seconds_since(start);
    start = Clock::now();
    // Starts one process per sheet, the plain way to do the same work by hand.
    for (const auto& sheet : sheets()) {
      Command c{atlas, {"--yuz", sheet.string(), "320", "180", "4", "16"}};
      benchmark::DoNotOptimize(run_and_capture(c));
    }
    bare += seconds_since(start);
    benchmark::DoNotOptimize(measured);
  }
  // Totals over all iterations are divided, not averaged ratios: 6 s of passes against 5 s bare
  // give 1.2.
  state.counters["ratio"] = bare > 0 ? passes / bare : 0;
}

void BM_DefectPassesAgainstBareFfmpeg(benchmark::State& state) {
  auto app = bench_app();
  auto s = app->state();
  double passes = 0, bare = 0;
  for (auto _ : state) {
    // Clearing the version marks the clips as not yet measured, and dropping the old defects and
    // errors makes each iteration start from the same state.
    if (auto db = s->catalogue.lock())
      (void)(**db).exec(
          "UPDATE files SET defo_surumu = NULL; DELETE FROM defolar; DELETE FROM cozum_hatasi;");
    makine::forget_unreachable_clips();
    auto start = Clock::now();
    // The body is empty because the pass in the condition does the work. The loop ends at the
    // first pass that stores nothing.
    while (defo::run_defect_pass(*app, *s).stored > 0) {
    }
    passes += seconds_since(start);
    start = Clock::now();
    for (const auto& clip : clips()) {
      // Starts from the decoder's own command so that both sides decode alike. Its last argument
      // is the output; it becomes "-y", and /dev/null is added as the new output. The "-y" is
      // needed because /dev/null exists and ffmpeg would otherwise not overwrite it. This relies
      // on the output staying last.
      Command c = defo::analiz::defect_decode_command(clip.string());
      c.args.back() = "-y";
      c.arg("/dev/null");
      benchmark::DoNotOptimize(run_and_capture(c));
    }
    bare += seconds_since(start);
  }
  state.counters["ratio"] = bare > 0 ? passes / bare : 0;
}

void BM_DefectStopUnderLoad(benchmark::State& state) {
  auto app = bench_app();
  auto s = app->state();
  const auto ffmpeg = resolve_helper_program("ffmpeg");
  double stop = 0;
  for (auto _ : state) {
    // Kept for the whole iteration so that the decodes run beside the measurement. One that fails
    // to start only makes the load lighter.
    std::vector<ChildProcess> load;
    for (int i = 0; i < 8; ++i) {
      Command c =
          defo::analiz::defect_decode_command(clips()[std::size_t(i) % clips().size()].string());
      c.args.back() = "-y";
      c.arg("/dev/null");
      SpawnOptions options;
      // A group of its own lets kill_group end the decode and anything it started without hitting
      // the benchmark process.
      options.own_process_group = true;
      if (auto child = ChildProcess::spawn(c, options)) load.push_back(std::move(*child));
    }
    Clock::time_point raised{};
    // The delay of 500 ms lets the measurement get into the clip first. The time is taken before
    // the counter is set, so the whole reaction is counted.
    std::thread heavy([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      raised = Clock::now();
      s->analysis_rounds_running = 1;
    });
    const auto outcome = defo::analiz::measure_clip_defects(clips()[0].string(), 60'000, *s);
    // Read before the join, so waiting for the helper thread adds nothing. The join then makes it
    // valid to read raised, which the other thread wrote.
    const auto ended = Clock::now();
    heavy.join();
    // Back to zero, or the next iteration would begin with the heavier job already announced.
    s->analysis_rounds_running = 0;
    stop += std::chrono::duration<double>(ended - raised).count();
    benchmark::DoNotOptimize(outcome.kind);
    // Killing and then waiting reaps the processes, so no load carries over into the next
    // iteration.
    for (auto& child : load) {
      child.kill_group();
      (void)child.wait();
    }
  }
  // The flag divides the sum by the iterations, so five stops of 0.2 s are shown as 0.2 and not as
  // 1.
  state.counters["stop_s"] = benchmark::Counter(stop, benchmark::Counter::kAvgIterations);
}

// The benchmark's own time covers the passes and the bare runs together; the ratio is the figure
// to read here and in the next one.
BENCHMARK(BM_FacePassesAgainstBareAtlas)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DefectPassesAgainstBareFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DefectStopUnderLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
