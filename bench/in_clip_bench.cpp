// The in-clip picture search over one catalogued 60 s clip with the tiny test
// visual model in the real corvak-embedder: a first search (every frame
// grabbed and encoded) against bare ffmpeg grabbing the same frames one run
// per frame (aim: at most 1.3 times as long), and a repeat search answered
// from the cached frame vectors against the first (aim: at least 10 times
// faster). Bare ffmpeg is timed twice: as a user would run it, and niced and
// single-threaded as the application runs every frame grab.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "built_helpers.h"
#include "db/migration.h"
#include "db/sqlite.h"
#include "komut/klipte_ara/goruntu.h"
#include "komut/klipte_ara/klipte_ara.h"
#include "lib/app.h"
#include "lib/app_state.h"
#include "makine/image_engine.h"
#include "makine/models.h"
#include "visual/clip_frames.h"

namespace {

namespace fs = std::filesystem;
using namespace corvak;
using Outcomes = std::vector<std::pair<std::string, komut::FieldMarks>>;

struct Setup {
  fs::path root = fs::temp_directory_path() / "corvak-in-clip-bench";
  fs::path clip = root / "A001_C001.mp4";
  std::shared_ptr<lib::App> app = std::make_shared<lib::App>();
  std::shared_ptr<lib::AppState> state;
  std::int64_t id = 0;
  bool ready = false;

  Setup() {
    fs::create_directories(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "home" / "data").c_str(), 1);
    bench::use_built_helpers();
    if (!fs::exists(clip)) {
      const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                                  "testsrc2=size=1280x720:rate=25:duration=60 -c:v libx264 -pix_fmt yuv420p '" +
                                  clip.string() + "'";
      if (std::system(command.c_str()) != 0) return;
    }
    const fs::path models = fs::path(CORVAK_BENCH_BINARY_DIR) / "tests" / "embedder-data" / "visual_model";
    fs::create_directories(makine::visual_model_dir());
    for (const char* name : {"vision.onnx", "text.onnx", "tokenizer.json", "manifest.json"})
      fs::copy_file(models / name, makine::visual_model_dir() / name, fs::copy_options::overwrite_existing);
    auto db = db::Connection::open_in_memory();
    if (!db || !db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted)) return;
    auto [tx, rx] = lib::IncomingMediaChannel::make();
    state = std::make_shared<lib::AppState>(std::move(tx), root / "thumbs", std::move(*db));
    app->manage(state);
    auto guard = state->catalogue.lock();
    if (!guard) return;
    if (!(*guard)->execute("INSERT INTO files (path, file_name, size, mtime, duration_ms, created_at) "
                           "VALUES (?1, 'A001_C001.mp4', 1, 1, 60000, 0)",
                           clip.string()))
      return;
    id = (*guard)->last_insert_rowid();
    ready = true;
  }

  std::size_t search() {
    const komut::FieldRunner runner = [](const std::function<Outcomes()>& work) {
      return std::expected<Outcomes, std::string>(work());
    };
    auto answer = komut::klipte_ara(app.get(), *state, {id, "goruntu", "deniz kenarı", 1}, runner);
    return answer ? answer->at("isaretler").size() : 0;
  }
  void forget_cache() {
    if (auto guard = state->catalogue.lock()) (void)(*guard)->exec("DELETE FROM moments WHERE source = 'clip_search'");
  }
  std::vector<double> grabbed_times() {
    std::vector<double> times;
    if (auto guard = state->catalogue.lock()) {
      auto stmt = (*guard)->prepare("SELECT start_ms FROM moments WHERE source = 'clip_search' ORDER BY start_ms");
      if (stmt)
        while (stmt->step().value_or(false)) times.push_back(static_cast<double>(stmt->column_int64(0)) / 1000.0);
    }
    return times;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_FirstPictureSearch(benchmark::State& run) {
  auto& s = setup();
  if (!s.ready) return run.SkipWithError("no clip or catalogue");
  for (auto _ : run) {
    run.PauseTiming();
    s.forget_cache();
    run.ResumeTiming();
    if (s.search() == 0) return run.SkipWithError("the search answered no mark");
  }
  run.counters["frames"] = static_cast<double>(s.grabbed_times().size());
}
BENCHMARK(BM_FirstPictureSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// `prefix` goes before the ffmpeg arguments: empty for ffmpeg as a user would
// run it, "nice -n 10" and one thread for the way the application runs it.
void bare_ffmpeg(benchmark::State& run, const std::string& prefix, const std::string& threads) {
  auto& s = setup();
  if (!s.ready) return run.SkipWithError("no clip or catalogue");
  s.forget_cache();
  s.search();
  const auto times = s.grabbed_times();
  const fs::path out = s.root / "bare.jpg";
  for (auto _ : run) {
    for (const double t : times) {
      const std::string command = prefix + "ffmpeg " + threads + "-nostdin -hide_banner -loglevel error -y -ss " +
                                  std::to_string(t) + " -i '" + s.clip.string() + "' -frames:v 1 -vf '" +
                                  visual::visual_frame_filter() + "' '" + out.string() + "'";
      if (std::system(command.c_str()) != 0) return run.SkipWithError("ffmpeg failed");
    }
  }
  run.counters["frames"] = static_cast<double>(times.size());
}
void BM_BareFfmpegSameFrames(benchmark::State& run) { bare_ffmpeg(run, "", ""); }
BENCHMARK(BM_BareFfmpegSameFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
void BM_BareFfmpegAsTheApplicationRunsIt(benchmark::State& run) {
  bare_ffmpeg(run, "nice -n 10 ", "-threads 1 -filter_threads 1 ");
}
BENCHMARK(BM_BareFfmpegAsTheApplicationRunsIt)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RepeatPictureSearch(benchmark::State& run) {
  auto& s = setup();
  if (!s.ready) return run.SkipWithError("no clip or catalogue");
  s.forget_cache();
  s.search();
  for (auto _ : run)
    if (s.search() == 0) return run.SkipWithError("the search answered no mark");
}
BENCHMARK(BM_RepeatPictureSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
