// One search through the whole core on 100,000 clips: a three-word query
// with the filter keys fhd and fps_cine (filtered, so uncapped), a text
// vector and a visual vector. Every clip's core text holds one word of a
// fixed fifty-word vocabulary (each word in about 2 % of clips), one
// 384-value transcript vector and one 768-value frame vector.
//
//   build/bench/search_core_bench
// Aims: p95 of the full search ≤ 50 ms; the search without vectors within
// 2× of its MATCH expressions stepped with bare sqlite3 and summed. The
// vector stage (kosinus_ms) is reported apart as a counter.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/arama.h"
#include "db/arama_cekirdek.h"
#include "makine/candidates.h"
#include "metin_vektor.h"
#include "search_catalogue.h"
#include "vector_library.h"

namespace {

using namespace corvak;

constexpr int kVocabulary = 50;
constexpr std::size_t kFrameDim = 768;
constexpr int kRuns = 50;
const std::vector<std::string> kKeys = {"fhd", "fps_cine"};

std::string word(int i) {
  static const char* const kSyllables[] = {"ka", "lo", "mi", "ne", "ru",
                                           "sa", "ti", "vo", "ze", "pu"};
  return std::string(kSyllables[i / 10]) + kSyllables[i % 10] + "ra";
}

struct Library {
  db::Connection db = bench::make_search_catalogue();
  std::vector<float> text_query, frame_query;

  Library() {
    bench::install_bench_text_model();
    std::mt19937 rng(17);
    text_query = bench::random_unit(rng, metin_vektor::kTextDim);
    frame_query = bench::random_unit(rng, kFrameDim);
    bench::must(db.exec("BEGIN; DELETE FROM search_fts"));
    auto fts =
        db.prepare("INSERT INTO search_fts (core, speech, ocr, file_id) VALUES (?1, '', '', ?2)");
    auto moment = db.prepare(
        "INSERT INTO moments (id, file_id, start_ms, end_ms, kind, text) VALUES (?1, ?1, 0, 1000, "
        "'transcript', 'konuşma')");
    auto text_vector = db.prepare("INSERT INTO metin_embeddings VALUES (?1, ?2, 384, ?3)");
    auto frame = db.prepare(
        "INSERT INTO embeddings (file_id, start_ms, model, dim, vec) VALUES (?1, 0, ?2, 768, ?3)");
    if (!fts || !moment || !text_vector || !frame) throw std::runtime_error("prepare failed");
    const std::string text_model = metin_vektor::text_model_id();
    const std::string visual_model = makine::visual_model_id();
    for (std::int64_t id = 1; id <= bench::kCatalogueFiles; ++id) {
      fts->reset();
      bench::must(
          fts->bind_all("C" + std::to_string(id) + " mp4 " + word(rng() % kVocabulary), id));
      bench::must(fts->run());
      moment->reset();
      bench::must(moment->bind_all(id));
      bench::must(moment->run());
      text_vector->reset();
      bench::must(text_vector->bind_all(id, text_model));
      bench::must(text_vector->bind_blob(
          3, metin_vektor::vector_to_blob(bench::random_unit(rng, metin_vektor::kTextDim))));
      bench::must(text_vector->run());
      frame->reset();
      bench::must(frame->bind_all(id, visual_model));
      bench::must(
          frame->bind_blob(3, metin_vektor::vector_to_blob(bench::random_unit(rng, kFrameDim))));
      bench::must(frame->run());
    }
    bench::must(db.exec("COMMIT"));
  }

  search::SearchQuery query(bool vectors) const {
    search::SearchQuery q;
    q.free_text = q.query_text = word(3) + " " + word(17) + " " + word(42);
    q.terms = {q.free_text};
    if (vectors) q.text_vector = text_query;
    return q;
  }

  db::SearchOutcome search(bool vectors) {
    const db::VisualQuery visual =
        vectors ? db::VisualQuery{frame_query} : db::VisualQuery{std::uint8_t{0}};
    auto outcome = db::search_catalogue(db, {true, false}, kKeys, query(vectors), visual,
                                        std::nullopt, std::nullopt, false);
    if (!outcome) throw std::runtime_error(outcome.error());
    return std::move(*outcome);
  }
};

Library& library() {
  static Library lib;
  return lib;
}

double percentile(std::vector<double> values, double share) {
  std::ranges::sort(values);
  const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

void report(benchmark::State& state, const std::vector<double>& ms) {
  state.counters["p50_ms"] = percentile(ms, 0.50);
  state.counters["p95_ms"] = percentile(ms, 0.95);
}

void BM_SearchWithVectors(benchmark::State& state) {
  auto& lib = library();
  (void)lib.search(true);  // the caches warm once, as after the first search of a session
  std::vector<double> ms, vector_ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const db::SearchOutcome outcome = lib.search(true);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    vector_ms.push_back(outcome.kosinus_ms);
    benchmark::DoNotOptimize(outcome.ids.data());
  }
  report(state, ms);
  state.counters["vector_p50_ms"] = percentile(vector_ms, 0.50);
  state.counters["vector_p95_ms"] = percentile(vector_ms, 0.95);
  const db::SearchOutcome last = lib.search(true);  // how many ids each stage handled
  state.counters["text_ids"] = static_cast<double>(last.text_ids.size());
  state.counters["visual_hits"] = static_cast<double>(last.visual_hits.size());
  state.counters["text_hits"] = static_cast<double>(last.text_hits.size());
  state.counters["fused"] = static_cast<double>(last.hit_marks.size());
  state.counters["kept"] = static_cast<double>(last.ids.size());
}
BENCHMARK(BM_SearchWithVectors)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

void BM_SearchWithoutVectors(benchmark::State& state) {
  auto& lib = library();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const db::SearchOutcome outcome = lib.search(false);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    benchmark::DoNotOptimize(outcome.ids.data());
  }
  report(state, ms);
}
BENCHMARK(BM_SearchWithoutVectors)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

// The MATCH expressions the same search ran, each stepped to its end with
// bare sqlite3 through the candidates statement, summed.
void BM_BareMatchExpressions(benchmark::State& state) {
  auto& lib = library();
  const search::SearchQuery q = lib.query(false);
  std::vector<std::pair<std::string, std::int64_t>> expressions;
  auto traced = db::build_fts_query(
      lib.db, q.free_text, q.terms, -1, true, false, q.languages,
      [&](std::string_view e, std::int64_t limit) { expressions.emplace_back(e, limit); });
  if (!traced) throw std::runtime_error(traced.error().message);
  constexpr const char* kCandidates =
      "SELECT s.file_id FROM search_fts s\n"
      "           JOIN files f ON f.id = s.file_id AND f.deleted_at IS NULL\n"
      "          WHERE search_fts MATCH ?1\n"
      "          ORDER BY bm25(search_fts) LIMIT ?2";
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [expression, limit] : expressions) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(lib.db.handle(), kCandidates, -1, &stmt, nullptr);
      sqlite3_bind_text(stmt, 1, expression.data(), static_cast<int>(expression.size()),
                        SQLITE_STATIC);
      sqlite3_bind_int64(stmt, 2, limit);
      std::int64_t sum = 0;
      while (sqlite3_step(stmt) == SQLITE_ROW) sum += sqlite3_column_int64(stmt, 0);
      sqlite3_finalize(stmt);
      benchmark::DoNotOptimize(sum);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  report(state, ms);
  state.counters["expressions"] = static_cast<double>(expressions.size());
}
BENCHMARK(BM_BareMatchExpressions)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

}  // namespace
