// The text-vector search and the frame scoring against plain loops over the
// same products, and the text-vector cache build. A catalogue of 100,000
// clips, each with one transcript moment and its 384-value vector, and one
// 768-value frame vector per clip.
//
//   build/bench/text_vectors_bench
// Aims: the text-vector search within 1.3× of the plain double loop; frame
// scoring no slower than the naive float loop.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "db/migration.h"
#include "makine/generations.h"
#include "makine/score_cut.h"
#include "metin_vektor.h"
#include "vector_library.h"

namespace {

using namespace corvak;

// Sizes the rows, the frames and the plain loop's array alike. At this value the 768-float frame
// vectors alone take 100,000 × 768 × 4 bytes, about 307 MB, held until the process ends.
constexpr std::size_t kClips = 100'000;
constexpr std::size_t kFrameDim = 768;

using bench::random_unit;

struct Library {
  db::Connection db = std::move(*db::Connection::open_in_memory());
  std::vector<float> text_query, frame_query;
  std::vector<makine::FrameRow> frames;

  Library() {
    bench::install_bench_text_model();

    (void)db::migrate_catalogue(db, db::PreMigrationBackup::NotWanted);
    // One engine with a fixed seed feeds both queries and then, clip by clip, a text vector and a
    // frame vector, so an added or moved draw changes every vector after it.
    std::mt19937 rng(11);
    text_query = random_unit(rng, metin_vektor::kTextDim);
    frame_query = random_unit(rng, kFrameDim);
    (void)db.exec("BEGIN");
    auto file = db.prepare(
        "INSERT INTO files (id, path, file_name, size, mtime, created_at) VALUES (?1, ?2, ?2, 1, "
        "1, 0)");
    // ?1 serves as both id and file_id, so clip 7 has moment 7 and one number can stand for either
    // in the vector row.
    auto moment = db.prepare(
        "INSERT INTO moments (id, file_id, start_ms, end_ms, kind, text) VALUES (?1, ?1, 0, 1000, "
        "'transcript', 'konuşma')");
    // The literal 384 is written apart from kTextDim, which sets the blob's real length; the two
    // must change together.
    auto vec = db.prepare("INSERT INTO metin_embeddings VALUES (?1, ?2, 384, ?3)");
    const std::string model = metin_vektor::text_model_id();
    for (std::size_t i = 1; i <= kClips; ++i) {
      const auto id = static_cast<std::int64_t>(i);
      // SQLite refuses new bindings on a statement that has been stepped and not reset, and the
      // results here are discarded, so without the reset rows would go missing silently.
      file->reset();
      (void)file->bind_all(id, "/v/" + std::to_string(i) + ".mov");
      (void)file->run();
      moment->reset();
      (void)moment->bind_all(id);
      (void)moment->run();
      vec->reset();
      (void)vec->bind_all(id, model);
      (void)vec->bind_blob(3,
                           metin_vektor::vector_to_blob(random_unit(rng, metin_vektor::kTextDim)));
      (void)vec->run();
      frames.push_back({random_unit(rng, kFrameDim), id, 0});
    }
    (void)db.exec("COMMIT");
  }
};

Library& library() {
  // Built on the first call. Each benchmark calls this ahead of its timed loop, which keeps the
  // filling of the catalogue out of the figures.
  static Library lib;
  return lib;
}

void BM_TextVectorCacheBuild(benchmark::State& state) {
  auto& lib = library();
  const double norm = metin_vektor::vector_norm(lib.text_query);
  for (auto _ : state) {
    // Raised in every iteration, so each one times a rebuild plus one search; BM_TextVectorSearch
    // gives the search's part.
    makine::raise_search_data_generation();  // stale: the lookup rebuilds
    auto hits = metin_vektor::text_vector_lookup(lib.db, lib.text_query, norm, {}, std::nullopt);
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_TextVectorCacheBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TextVectorSearch(benchmark::State& state) {
  auto& lib = library();
  const double norm = metin_vektor::vector_norm(lib.text_query);
  (void)metin_vektor::text_vector_lookup(lib.db, lib.text_query, norm, {}, std::nullopt);
  // The lookup above has already filled the cache untimed, so a run of this benchmark alone
  // doesn't count the build in its first iteration.
  for (auto _ : state) {
    auto hits = metin_vektor::text_vector_lookup(lib.db, lib.text_query, norm, {}, std::nullopt);
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_TextVectorSearch)->Unit(benchmark::kMillisecond);

// The same double products over the same flat array, and nothing else.
void BM_PlainDoubleLoop(benchmark::State& state) {
  auto& lib = library();
  std::vector<float> flat;
  for (std::size_t i = 0; i < kClips; ++i) {
    // Seeded per row, so the values differ from the catalogue's; only the amount of work matches,
    // 100,000 × 384 = 38.4 million products.
    std::mt19937 rng(static_cast<unsigned>(i));
    const auto v = random_unit(rng, metin_vektor::kTextDim);
    flat.insert(flat.end(), v.begin(), v.end());
  }
  std::vector<float> scores(kClips);
  for (auto _ : state) {
    for (std::size_t i = 0; i < kClips; ++i) {
      double d = 0;
      // Rows lie end to end: row 2 starts at float 768.
      const float* v = flat.data() + i * metin_vektor::kTextDim;
      for (std::size_t k = 0; k < metin_vektor::kTextDim; ++k)
        d += static_cast<double>(lib.text_query[k]) * v[k];
      scores[i] = static_cast<float>(d);
    }
    benchmark::DoNotOptimize(scores.data());
    // Makes the compiler treat the scores as read, so it can't drop the loops that write them.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainDoubleLoop)->Unit(benchmark::kMillisecond);

void BM_ScoreRowsAgainstVector(benchmark::State& state) {
  auto& lib = library();
  for (auto _ : state) {
    auto rows = makine::score_rows_against_vector(lib.frame_query, lib.frames, {});
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ScoreRowsAgainstVector)->Unit(benchmark::kMillisecond);

void BM_NaiveFloatLoop(benchmark::State& state) {
  auto& lib = library();
  std::vector<float> scores(lib.frames.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < lib.frames.size(); ++i) {
      float d = 0;
      const auto& v = lib.frames[i].vector;
      // Summed in float, strictly in order unless the build allows reordering, which limits how
      // far the compiler can vectorise it.
      for (std::size_t k = 0; k < kFrameDim; ++k) d += lib.frame_query[k] * v[k];
      scores[i] = d;
    }
    benchmark::DoNotOptimize(scores.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_NaiveFloatLoop)->Unit(benchmark::kMillisecond);

}  // namespace
