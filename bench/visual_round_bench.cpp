// Frame vectors: one visual round over 20 catalogued 30 s clips with the tiny
// visual model against the bare helpers on the same clips (corvak-atlas
// --yogun … model per clip, then one corvak-embedder encoding as many of its
// model frames as the round kept); again with every heavy slot but one held
// and the idle text reader in the last (`reader_closed` counts its closing
// lines), and with a user job counted 2 s in every 10 s (`holds`).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_state.h"
#include "built_helpers.h"
#include "db/migration.h"
#include "db/sqlite.h"
#include "makine/engines.h"
#include "makine/gates.h"
#include "makine/heavy_slots.h"
#include "makine/image_engine.h"
#include "makine/machine_clock.h"
#include "makine/models.h"
#include "runtime/log.h"
#include "surec/limited_run.h"
#include "surec/programs.h"
#include "tiny_visual_model.h"
#include "visual/worker.h"
#include "yogun/dense_scan.h"

namespace {

namespace fs = std::filesystem;
using namespace corvak;

constexpr int kClips = 20;
constexpr int kSeconds = 30;

const fs::path& root() {
  static const fs::path folder = fs::temp_directory_path() / "corvak-visual-round-bench";
  return folder;
}

bool make_model() {
  return bench::install_tiny_visual_model(root() / "model", CORVAK_BENCH_SOURCE_DIR);
}

struct Setup {
  std::vector<fs::path> clips;
  std::shared_ptr<app::App> app = std::make_shared<app::App>();
  std::shared_ptr<app::AppState> state;
  bool ready = false;

  Setup() {
    fs::create_directories(root() / "home");
    ::setenv("HOME", (root() / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root() / "home" / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root() / "home" / "state").c_str(), 1);
    bench::use_built_helpers();
    // Past the user-activity window, so the round never waits for the user.
    const std::uint64_t now = makine::user_activity_reference_ms();
    const auto start = std::chrono::steady_clock::now();
    makine::set_wall_clock([now, start] {
      return now + 600'000 +
             static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - start)
                                            .count());
    });
    if (!make_model()) return;
    for (int i = 0; i < kClips; ++i) {
      // A different pattern offset per clip, so no clip is another's twin.
      const fs::path path = root() / ("V" + std::to_string(1000 + i) + ".mp4");
      if (!fs::exists(path)) {
        const std::string command =
            "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
            "testsrc2=s=1280x720:r=25:d=" +
            std::to_string(kSeconds) + " -vf \"hue=h=" + std::to_string(i * 17) +
            "\" -c:v libx264 -pix_fmt yuv420p '" + path.string() + "'";
        if (std::system(command.c_str()) != 0) return;
      }
      clips.push_back(path);
    }
    auto db = db::Connection::open_in_memory();
    if (!db || !db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted)) return;
    for (int i = 0; i < kClips; ++i)
      if (!db->execute("INSERT INTO files (path, file_name, size, mtime, created_at, duration_ms) "
                       "VALUES (?1, ?1, ?2, ?3, 0, ?4)",
                       clips[i].string(), static_cast<std::int64_t>(fs::file_size(clips[i])), i,
                       kSeconds * 1000))
        return;
    (void)db->execute("INSERT INTO settings (key, value) VALUES ('plugin.visual.enabled', '1')");
    auto [tx, rx] = app::IncomingMediaChannel::make();
    state =
        std::make_shared<app::AppState>(std::move(tx), root() / "data" / "thumbs", std::move(*db));
    app->manage(state);
    ready = true;
  }

  // Forgets what the last round stored and the frame folders it kept.
  void forget() {
    if (auto db = state->catalogue.lock())
      (void)(**db).exec(
          "DELETE FROM embeddings; DELETE FROM gorsel_cozumu; DELETE FROM cozum_hatasi;");
    std::error_code ec;
    fs::remove_all(root() / "data" / "atlas", ec);
  }
  std::int64_t stored() {
    auto db = state->catalogue.lock();
    return db ? (**db).query_int64("SELECT count(*) FROM embeddings").value_or(0) : 0;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

std::int64_t g_stored = 0;

std::uint64_t run_round() {
  auto& s = setup();
  s.forget();
  auto handled = visual::run_visual_round(s.app.get(), *s.state, "", std::nullopt);
  g_stored = s.stored();
  makine::stop_image_engine(false);
  return handled.value_or(0);
}

void BM_VisualRound(benchmark::State& run) {
  if (!setup().ready) return run.SkipWithError("no clips or model");
  for (auto _ : run)
    if (run_round() != kClips) return run.SkipWithError("the round did not handle every clip");
  run.counters["vectors"] = static_cast<double>(g_stored);
  run.counters["clips_per_s"] =
      benchmark::Counter(kClips, benchmark::Counter::kIsIterationInvariantRate);
}

// The same work by hand: a dense scan with model frames per clip, then one
// encoder over as many of each clip's frames as the round kept (the key
// frames are a choice among these frames, all of one size and cost).
void BM_BareHelpers(benchmark::State& run) {
  auto& s = setup();
  if (!s.ready) return run.SkipWithError("no clips or model");
  if (g_stored == 0) (void)run_round();
  const auto per_clip = static_cast<std::size_t>((g_stored + kClips - 1) / kClips);
  const auto atlas = resolve_helper_program("corvak-atlas");
  const auto embedder = resolve_helper_program("corvak-embedder");
  const fs::path work = root() / "bare";
  const auto times = yogun::dense_frame_times(kSeconds, std::nullopt);
  std::string joined;
  for (double t : times) {
    std::ostringstream text;
    text.precision(3);
    text << std::fixed << t;
    joined += (joined.empty() ? "" : ",") + text.str();
  }
  for (auto _ : run) {
    std::string requests;
    for (std::size_t c = 0; c < s.clips.size(); ++c) {
      const fs::path folder = work / std::to_string(c);
      fs::create_directories(folder);
      Command scan = low_priority_command(atlas, false);
      scan.arg("--yogun")
          .arg(s.clips[c].string())
          .arg(folder.string())
          .arg(joined)
          .arg("0.400")
          .arg("model");
      auto out = run_tool_capture("yogun", scan, 600);
      if (!out) return run.SkipWithError("corvak-atlas failed");
      std::vector<fs::path> frames;
      for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".jpg") frames.push_back(entry.path());
      std::sort(frames.begin(), frames.end());
      const std::size_t step =
          std::max<std::size_t>(1, frames.size() / std::max<std::size_t>(per_clip, 1));
      for (std::size_t i = 0, taken = 0; i < frames.size() && taken < per_clip; i += step, ++taken)
        requests += R"({"op":"image","path":")" + frames[i].string() + "\"}\n";
    }
    const fs::path list = work / "requests.txt";
    std::ofstream(list) << requests;
    const std::string command = "nice -n 10 '" + embedder + "' '" +
                                makine::visual_model_dir().string() + "' < '" + list.string() +
                                "' > /dev/null 2>&1";
    benchmark::DoNotOptimize(std::system(command.c_str()));
    fs::remove_all(work);
  }
  run.counters["vectors"] = static_cast<double>(per_clip * kClips);
  run.counters["clips_per_s"] =
      benchmark::Counter(kClips, benchmark::Counter::kIsIterationInvariantRate);
}

std::size_t closing_lines() {
  std::ifstream in(log_file_path());
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find("kapatıldı") != std::string::npos) ++count;
  return count;
}

// Every heavy slot but one held, an idle text reader (a sleep standing in
// for corvak-ocr) in the last: the encoder's start has to make room.
void BM_VisualRoundWithSlotsHeld(benchmark::State& run) {
  if (!setup().ready) return run.SkipWithError("no clips or model");
  std::vector<makine::HeavyTicket> held;
  const auto capacity = makine::heavy_slots().capacity();
  for (std::uint64_t i = 0; i + 1 < capacity; ++i)
    if (auto t = makine::acquire_heavy_slot(makine::HeavyKind::Konusma, [] { return false; }))
      held.emplace_back(*t);
  std::size_t closed = 0;
  for (auto _ : run) {
    run.PauseTiming();
    auto& reader = makine::text_reader_handle();
    if (auto t = makine::acquire_heavy_slot(makine::HeavyKind::Yazi, [] { return false; })) {
      SpawnOptions options;
      options.in = Stdio::Pipe;
      if (auto child = ChildProcess::spawn({"/bin/sleep", {"600"}}, options)) {
        std::lock_guard l(reader.mutex);
        reader.pid.store(static_cast<std::uint32_t>(child->pid()));
        reader.process.emplace(
            makine::EngineProcess{std::move(*child), makine::HeavyTicket(*t), {}});
        reader.last_use = 1;
      } else {
        makine::release_heavy_slot(*t);
      }
    }
    const std::size_t before = closing_lines();
    run.ResumeTiming();
    if (run_round() != kClips) return run.SkipWithError("the round did not handle every clip");
    run.PauseTiming();
    closed += closing_lines() - before;
    (void)makine::close_idle_text_reader(0);
    run.ResumeTiming();
  }
  run.counters["reader_closed"] = static_cast<double>(closed);
  run.counters["vectors"] = static_cast<double>(g_stored);
}

// A user job counted for 2 s of every 10 s: the round waits at each clip
// while it runs.
void BM_VisualRoundWithUserJobs(benchmark::State& run) {
  if (!setup().ready) return run.SkipWithError("no clips or model");
  bench::HoldTwoSecondsInTen jobs(setup().state->user_jobs_running);
  for (auto _ : run)
    if (run_round() != kClips) return run.SkipWithError("the round did not handle every clip");
  run.counters["holds"] = jobs.finish();
  run.counters["vectors"] = static_cast<double>(g_stored);
}

}  // namespace

BENCHMARK(BM_VisualRound)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_BareHelpers)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_VisualRoundWithSlotsHeld)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_VisualRoundWithUserJobs)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
