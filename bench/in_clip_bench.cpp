// The in-clip picture search over one catalogued 60 s clip with the tiny test
// visual model in the real corvak-embedder.
//
// First search (every frame grabbed and encoded) against bare ffmpeg grabbing
// the same frames one run per frame, aim at most 1.3 times as long. The two
// sides alternate within each round, so a change of load on this shared
// machine falls on both. Bare ffmpeg runs as a user would grab a frame at a
// time (default seek, the same filter and JPEG quality); a third side runs it
// with exactly the arguments of the application's grab, which seek
// differently (their cost is ours, not bare ffmpeg's). The first search is
// also timed with the image engine stopped beforehand, as after its idle
// closer, so its start is in the figure.
//
// Repeat search answered from the cached frame vectors against the first,
// aim at least 10 times faster.
//
// CORVAK_BENCH_ROUNDS sets the number of rounds (5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_state.h"
#include "built_helpers.h"
#include "db/migration.h"
#include "db/sqlite.h"
#include "klipte_ara/goruntu.h"
#include "klipte_ara/klipte_ara.h"
#include "makine/image_engine.h"
#include "tiny_visual_model.h"
#include "visual/clip_frames.h"

namespace {

namespace fs = std::filesystem;
using namespace corvak;
using Outcomes = std::vector<std::pair<std::string, klipte_ara::FieldMarks>>;

struct Setup {
  fs::path root = fs::temp_directory_path() / "corvak-in-clip-bench";
  fs::path clip = root / "A001_C001.mp4";
  std::shared_ptr<app::App> app = std::make_shared<app::App>();
  std::shared_ptr<app::AppState> state;
  std::int64_t id = 0;
  bool ready = false;

  Setup() {
    fs::create_directories(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "home" / "data").c_str(), 1);
    bench::use_built_helpers();
    if (!fs::exists(clip)) {
      const std::string command =
          "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
          "testsrc2=size=1280x720:rate=25:duration=60 -c:v libx264 -pix_fmt yuv420p '" +
          clip.string() + "'";
      if (std::system(command.c_str()) != 0) return;
    }
    if (!bench::install_tiny_visual_model(root / "model", CORVAK_BENCH_SOURCE_DIR)) return;
    auto db = db::Connection::open_in_memory();
    if (!db || !db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted)) return;
    auto [tx, rx] = app::IncomingMediaChannel::make();
    state = std::make_shared<app::AppState>(std::move(tx), root / "thumbs", std::move(*db));
    app->manage(state);
    auto guard = state->catalogue.lock();
    if (!guard) return;
    if (!(*guard)->execute(
            "INSERT INTO files (path, file_name, size, mtime, duration_ms, created_at) "
            "VALUES (?1, 'A001_C001.mp4', 1, 1, 60000, 0)",
            clip.string()))
      return;
    id = (*guard)->last_insert_rowid();
    ready = true;
  }

  std::size_t search() {
    const klipte_ara::FieldRunner runner = [](const std::function<Outcomes()>& work) {
      return std::expected<Outcomes, std::string>(work());
    };
    auto answer =
        klipte_ara::klipte_ara(app.get(), *state, {id, "goruntu", "deniz kenarı", 1}, runner);
    return answer ? answer->at("isaretler").size() : 0;
  }
  void forget_cache() {
    if (auto guard = state->catalogue.lock())
      (void)(*guard)->exec("DELETE FROM moments WHERE source = 'clip_search'");
  }
  std::vector<double> grabbed_times() {
    std::vector<double> times;
    if (auto guard = state->catalogue.lock()) {
      auto stmt = (*guard)->prepare(
          "SELECT start_ms FROM moments WHERE source = 'clip_search' ORDER BY start_ms");
      if (stmt)
        while (stmt->step().value_or(false))
          times.push_back(static_cast<double>(stmt->column_int64(0)) / 1000.0);
    }
    return times;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

double ms_of(const std::function<bool()>& work, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  ok = work() && ok;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double median(std::vector<double> v) {
  std::ranges::sort(v);
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string three_decimals(double t) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", t);
  return buffer;
}

// One ffmpeg run per time; `seek` is the part of the arguments before the
// input, `output` the part between the filter and the file.
bool bare_grabs(const std::vector<double>& times, const std::string& head,
                const std::string& output) {
  auto& s = setup();
  const fs::path out = s.root / "bare.jpg";
  for (const double t : times) {
    const std::string command =
        "ffmpeg " + head + " -ss " + three_decimals(t) + " -i '" + s.clip.string() + "' " + output +
        " -vf '" + visual::visual_frame_filter() + "' -q:v 3 -update 1 '" + out.string() + "'";
    if (std::system(command.c_str()) != 0) return false;
  }
  return true;
}

void BM_FirstPictureSearchAgainstBareFfmpeg(benchmark::State& run) {
  auto& s = setup();
  if (!s.ready) return run.SkipWithError("no clip, model or catalogue");
  const char* asked = std::getenv("CORVAK_BENCH_ROUNDS");
  const int rounds = asked ? std::max(1, std::atoi(asked)) : 5;
  // The frames the search grabs depend only on the clip and the model.
  s.forget_cache();
  if (s.search() == 0) return run.SkipWithError("the search answered no mark");
  const auto times = s.grabbed_times();

  std::vector<double> ours, cold, bare, same_args, ratios;
  bool ok = true;
  for (auto _ : run) {
    for (int r = 0; r < rounds && ok; ++r) {
      const auto first = [&] {
        s.forget_cache();
        return s.search() > 0;
      };
      const auto first_cold = [&] {
        s.forget_cache();
        makine::stop_image_engine(false);
        return s.search() > 0;
      };
      const auto plain = [&] {
        return bare_grabs(times, "-nostdin -hide_banner -loglevel error -y", "-frames:v 1");
      };
      const auto as_ours = [&] {
        return bare_grabs(times, "-nostdin -v quiet -y -fflags +fastseek -noaccurate_seek",
                          "-an -sn -frames:v 1");
      };
      double o = 0, c = 0, b = 0, a = 0;
      if (r % 2 == 0) {
        o = ms_of(first, ok);
        b = ms_of(plain, ok);
        c = ms_of(first_cold, ok);
        a = ms_of(as_ours, ok);
      } else {
        a = ms_of(as_ours, ok);
        c = ms_of(first_cold, ok);
        b = ms_of(plain, ok);
        o = ms_of(first, ok);
      }
      ours.push_back(o);
      cold.push_back(c);
      bare.push_back(b);
      same_args.push_back(a);
      ratios.push_back(o / b);
      std::fprintf(
          stderr,
          "round %d: first %.0f ms, engine stopped first %.0f ms, bare %.0f ms, bare with our "
          "arguments %.0f ms, ratio %.3f\n",
          r + 1, o, c, b, a, o / b);
    }
  }
  if (!ok) return run.SkipWithError("a search or an ffmpeg run failed");
  run.counters["frames"] = static_cast<double>(times.size());
  run.counters["first_ms"] = median(ours);
  run.counters["cold_ms"] = median(cold);
  run.counters["bare_ms"] = median(bare);
  run.counters["bare_our_args_ms"] = median(same_args);
  run.counters["ratio"] = median(ratios);
  run.counters["cold_ratio"] = median(cold) / median(bare);
}
BENCHMARK(BM_FirstPictureSearchAgainstBareFfmpeg)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_RepeatPictureSearch(benchmark::State& run) {
  auto& s = setup();
  if (!s.ready) return run.SkipWithError("no clip, model or catalogue");
  s.forget_cache();
  s.search();
  for (auto _ : run)
    if (s.search() == 0) return run.SkipWithError("the search answered no mark");
}
BENCHMARK(BM_RepeatPictureSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
