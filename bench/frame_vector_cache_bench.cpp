// The frame-vector cache and the sense tag writer against their bare floors:
// a full load of 200,000 vectors of 768 floats against stepping the same
// statement into the same floats (aim: at most 1.15 times); an incremental
// refresh after 10 changed files (aim: under 1 % of the full load); and the
// writer over 5,000 clips of 20 frames against the bare decisions on copied
// vectors plus one savepoint of the same inserts (aim: at most 1.3 times).
// The writer also runs once beside a thread that keeps taking the catalogue
// lock for short writes; "longest_wait_ms" is how long that thread waited at
// most, which bounds how long the writer held the lock in one phase.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "db/catalogue_open.h"
#include "db/change_notification.h"
#include "db/savepoint.h"
#include "makine/candidates.h"
#include "makine/score_cut.h"
#include "metin_vektor.h"
#include "runtime/files.h"
#include "sense/clip_sense.h"
#include "sense/concept_vectors.h"
#include "sense/frame_vector_cache.h"
#include "sense/sahne.h"
#include "sense/scene_sense.h"
#include "sense/sense_axes.h"
#include "sense/tag_writer.h"

namespace corvak {
namespace {
namespace fs = std::filesystem;

constexpr std::size_t kDim = 768;

std::vector<float> unit_of(std::uint64_t seed) {
  std::vector<float> v(kDim);
  double n = 0;
  for (std::size_t i = 0; i < kDim; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    v[i] = static_cast<float>(static_cast<std::int64_t>(seed >> 33) % 2001 - 1000) / 1000.0f;
    n += static_cast<double>(v[i]) * v[i];
  }
  for (float& x : v) x = static_cast<float>(x / std::sqrt(n));
  return v;
}

// The catalogues' data folders (hundreds of megabytes each) go when the
// program ends; made before the first catalogue, this outlives them all.
struct BenchFolders {
  std::vector<fs::path> roots;
  ~BenchFolders() {
    std::error_code ec;
    for (const fs::path& root : roots) fs::remove_all(root, ec);
  }
};

// A catalogue file in a fresh data folder with `clips` clips of `frames` vectors.
std::unique_ptr<Guarded<db::Connection>> catalogue_with(std::int64_t clips, int frames) {
  static BenchFolders folders;
  static int round = 0;
  const fs::path root =
      fs::temp_directory_path() /
      ("corvak-fvc-bench-" + std::to_string(::getpid()) + "-" + std::to_string(round++));
  fs::remove_all(root);
  folders.roots.push_back(root);
  fs::create_directories(root);
  setenv("XDG_DATA_HOME", root.c_str(), 1);
  setenv("XDG_STATE_HOME", root.c_str(), 1);
  (void)ensure_app_support_dir();
  auto opened = db::open_catalogue(app_support_dir() / db::kCatalogueFileName);
  if (!opened) std::abort();
  auto& db = *opened;
  (void)db.exec("BEGIN");
  auto file = db.prepare(
      "INSERT INTO files (id, path, file_name, size, mtime, created_at) VALUES (?1, ?2, 'c.mov', "
      "1, 1, 0)");
  auto vec = db.prepare(
      "INSERT INTO embeddings (file_id, start_ms, model, dim, vec) VALUES (?1, ?2, ?3, 768, ?4)");
  for (std::int64_t id = 1; id <= clips; ++id) {
    file->reset();
    (void)file->bind_all(id, "/k/" + std::to_string(id) + ".mov");
    (void)file->run();
    for (int f = 0; f < frames; ++f) {
      vec->reset();
      (void)vec->bind_all(id, f * 1000, makine::visual_model_id());
      (void)vec->bind_blob(
          4, metin_vektor::vector_to_blob(unit_of(static_cast<std::uint64_t>(id * 97 + f))));
      (void)vec->run();
    }
  }
  (void)db.exec("COMMIT");
  db::record_changed_file_ids({1});
  return std::make_unique<Guarded<db::Connection>>(std::move(*opened));
}

Guarded<db::Connection>& load_catalogue() {
  static auto catalogue = catalogue_with(10'000, 20);  // 200,000 vectors
  return *catalogue;
}

void BM_FullLoad(benchmark::State& state) {
  auto& catalogue = load_catalogue();
  auto db = catalogue.lock();
  for (auto _ : state) {
    sense::drop_frame_vector_cache();
    auto guard = sense::lock_frame_vector_cache(**db);
    benchmark::DoNotOptimize(guard->count());
  }
}
BENCHMARK(BM_FullLoad)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BareStatementSteps(benchmark::State& state) {
  auto& catalogue = load_catalogue();
  auto db = catalogue.lock();
  for (auto _ : state) {
    std::vector<makine::FrameRow> rows;
    auto stmt = (*db)->prepare(
        "SELECT e.file_id, e.start_ms, e.vec FROM embeddings e\n"
        "           JOIN files f ON f.id = e.file_id\n"
        "          WHERE e.model = ?1 AND f.deleted_at IS NULL");
    (void)stmt->bind(1, makine::visual_model_id());
    sqlite3_stmt* raw = stmt->handle();
    while (sqlite3_step(raw) == SQLITE_ROW) {
      const auto* bytes = static_cast<const float*>(sqlite3_column_blob(raw, 2));
      const int n = sqlite3_column_bytes(raw, 2) / 4;
      rows.push_back({std::vector<float>(bytes, bytes + n), sqlite3_column_int64(raw, 0),
                      sqlite3_column_int64(raw, 1)});
    }
    benchmark::DoNotOptimize(rows.size());
  }
}
BENCHMARK(BM_BareStatementSteps)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RefreshAfterTenFiles(benchmark::State& state) {
  auto& catalogue = load_catalogue();
  auto db = catalogue.lock();
  sense::drop_frame_vector_cache();
  (void)sense::lock_frame_vector_cache(**db);
  std::int64_t next = 1;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 10; ++i) ids.push_back(next++ % 10'000 + 1);
    db::record_changed_file_ids(ids);
    state.ResumeTiming();
    auto guard = sense::lock_frame_vector_cache(**db);
    benchmark::DoNotOptimize(guard->count());
  }
}
BENCHMARK(BM_RefreshAfterTenFiles)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void fake_engine() {
  sense::set_concept_engine_for_tests(
      {[] { return true; }, [] { return makine::visual_model_id(); },
       [](const std::string& text) -> std::optional<std::vector<float>> {
         return unit_of(std::hash<std::string>{}(text));
       }});
  sense::set_sense_writer_gate_for_tests([] { return true; });
}

Guarded<db::Connection>& writer_catalogue() {
  static auto catalogue = [] {
    auto c = catalogue_with(5'000, 20);
    if (auto db = c->lock())
      (void)(*db)->exec("INSERT INTO settings (key, value) VALUES ('plugin.visual.enabled', '1')");
    return c;
  }();
  return *catalogue;
}

// The writer works from the application's warm cache: load it for this
// catalogue before either side's clock starts.
void warm_cache(Guarded<db::Connection>& catalogue) {
  auto db = catalogue.lock();
  sense::drop_frame_vector_cache();
  (void)sense::lock_frame_vector_cache(**db);
  (void)sense::clip_mean_vectors(**db);
}

// The writer's baselines: the plain mean of every clip's mean against each concept.
std::vector<float> baselines_of(const sense::ClipMeans& means,
                                const std::vector<std::vector<float>>& concepts) {
  std::vector<std::int64_t> ids;  // in the all-vector set's order
  for (const auto& entry : means) ids.push_back(entry.first);
  std::ranges::sort(ids);
  std::vector<double> sum;
  std::size_t count = 0;
  for (const std::int64_t id : ids) {
    const auto& mean = means.at(id);
    if (mean.empty()) continue;
    if (count == 0) sum.assign(mean.size(), 0.0);
    if (mean.size() != sum.size()) continue;
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += mean[i];
    ++count;
  }
  if (count == 0) return {};
  std::vector<float> average(sum.size());
  for (std::size_t i = 0; i < sum.size(); ++i)
    average[i] = static_cast<float>(sum[i] / static_cast<double>(count));
  std::vector<float> out;
  for (const auto& c : concepts)
    out.push_back(c.size() == average.size() ? makine::dot_product(average, c)
                                             : std::numeric_limits<float>::infinity());
  return out;
}

// Both sides of the writer comparison start from no sense rows at all, so
// each writes the same rows into the same empty tables.
void clear_sense_rows(Guarded<db::Connection>& catalogue) {
  if (auto db = catalogue.lock())
    (void)(*db)->exec(
        "DELETE FROM sense_etiket; DELETE FROM sense_karar_izi; DELETE FROM sense_etiketlenen");
}

// The rows a side left, shown beside its time so the two can be seen to match.
void count_sense_rows(Guarded<db::Connection>& catalogue, benchmark::State& state) {
  auto db = catalogue.lock();
  for (const auto& [counter, table] :
       {std::pair{"chips", "sense_etiket"}, std::pair{"traces", "sense_karar_izi"},
        std::pair{"marks", "sense_etiketlenen"}}) {
    auto stmt = (*db)->prepare(std::string("SELECT count(*) FROM ") + table);
    state.counters[counter] =
        stmt && stmt->step().value_or(false) ? static_cast<double>(stmt->column_int64(0)) : -1;
  }
}

void BM_WriteSenseTags(benchmark::State& state) {
  fake_engine();
  auto& catalogue = writer_catalogue();
  warm_cache(catalogue);
  for (auto _ : state) {
    state.PauseTiming();
    clear_sense_rows(catalogue);
    state.ResumeTiming();
    sense::write_sense_tags(catalogue);
  }
  count_sense_rows(catalogue, state);
}
BENCHMARK(BM_WriteSenseTags)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The writer's own statements, rows and order (ascending ids, as its
// candidates come), in one savepoint that commits as each of its batches does;
// only its per-clip deletes, candidate checks and batching are left out.
void BM_BareDecisionsAndOneSavepoint(benchmark::State& state) {
  fake_engine();
  auto& catalogue = writer_catalogue();
  warm_cache(catalogue);
  const auto concepts = sense::load_concept_vectors("kavramlar", sense::photo_prompts());
  const auto axes = sense::score_sense_axes();
  std::vector<std::string> ids;
  for (const auto& c : sense::scene_concepts()) ids.push_back(c.kimlik);
  const std::string version = sense::sense_tagger_version();
  const auto widened = [](std::optional<float> v) -> std::optional<double> {
    if (!v) return std::nullopt;
    return static_cast<double>(*v);
  };
  for (auto _ : state) {
    state.PauseTiming();
    clear_sense_rows(catalogue);
    state.ResumeTiming();
    auto db = catalogue.lock();
    std::shared_ptr<const sense::ClipMeans> means = sense::clip_mean_vectors(**db);
    std::unordered_map<std::int64_t, std::vector<std::vector<float>>> frames;
    {
      auto cache = sense::lock_frame_vector_cache(**db);
      for (const auto& e : cache->rows()) {
        auto copy = e.vector;
        sense::normalize_unless_tiny(copy);
        frames[e.file_id].push_back(std::move(copy));
      }
    }
    std::vector<std::int64_t> clips;
    clips.reserve(frames.size());
    for (const auto& entry : frames) clips.push_back(entry.first);
    std::ranges::sort(clips);
    const std::vector<float> baselines = baselines_of(*means, *concepts);
    std::vector<sense::ClipSenseResult> results;
    for (const std::int64_t id : clips) {
      const auto mean = means->find(id);
      auto r = sense::decide_clip_sense({id, frames.at(id),
                                         mean == means->end() ? nullptr : &mean->second, &*axes,
                                         *concepts, baselines, ids});
      if (r) results.push_back(std::move(*r));
    }
    if (!db::open_savepoint(**db)) std::abort();
    auto chip =
        (*db)->prepare("INSERT OR IGNORE INTO sense_etiket (file_id, anahtar) VALUES (?1, ?2)");
    auto trace = (*db)->prepare(
        "INSERT OR REPLACE INTO sense_karar_izi (file_id, anahtar, oy_payi, ort_marj, puan, surum) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    auto mark =
        (*db)->prepare("INSERT OR REPLACE INTO sense_etiketlenen (file_id, surum) VALUES (?1, ?2)");
    if (!chip || !trace || !mark) std::abort();
    for (const auto& r : results) {
      for (const std::string& key : r.chips) {
        chip->reset();
        (void)chip->bind_all(r.file_id, key);
        if (!chip->run()) std::abort();
      }
      for (const auto& t : r.traces) {
        trace->reset();
        (void)trace->bind_all(r.file_id, t.anahtar, widened(t.oy_payi),
                              static_cast<double>(t.ort_marj), widened(t.puan), version);
        if (!trace->run()) std::abort();
      }
      mark->reset();
      (void)mark->bind_all(r.file_id, version);
      if (!mark->run()) std::abort();
    }
    if (!db::release_savepoint(**db)) std::abort();
  }
  count_sense_rows(catalogue, state);
}
BENCHMARK(BM_BareDecisionsAndOneSavepoint)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

void BM_WriterBesideShortWrites(benchmark::State& state) {
  fake_engine();
  auto& catalogue = writer_catalogue();
  warm_cache(catalogue);
  double longest_ms = 0;
  for (auto _ : state) {
    if (auto db = catalogue.lock()) (void)(*db)->exec("DELETE FROM sense_etiketlenen");
    std::atomic<bool> done{false};
    std::thread writer([&] {
      while (!done) {
        const auto asked = std::chrono::steady_clock::now();
        {
          auto db = catalogue.lock();
          const double waited =
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked)
                  .count();
          longest_ms = std::max(longest_ms, waited);
          (void)(*db)->exec(
              "INSERT OR REPLACE INTO settings (key, value) VALUES ('bench.tick', '1')");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    sense::write_sense_tags(catalogue);
    done = true;
    writer.join();
  }
  state.counters["longest_wait_ms"] = longest_ms;
}
BENCHMARK(BM_WriterBesideShortWrites)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace corvak
