// One search through the whole core on 100,000 clips: a three-word query
// with the filter keys fhd and fps_cine (filtered, so uncapped), a text
// vector and a visual vector. Every clip's core text holds one word of a
// fixed fifty-word vocabulary (each word in about 2 % of clips), one
// 384-value transcript vector and one 768-value frame vector.
//
// The catalogue is a file in a temporary folder (removed at the end),
// opened as the application opens it, with the search's reader beside it as
// the search command passes it (lending read connections to the full-text
// statements). Each run also times the same search with a reader that lends
// none ("sieve_only_") and on the catalogue's connection alone, alternately,
// so they compare under the same load.
//
//   build-bench/bench/search_core_bench
// Aims: p95 of the full search ≤ 50 ms; the search without vectors within
// 2× of its MATCH expressions stepped with bare sqlite3 on the same
// connection and summed. The vector stage (kosinus_ms) is reported apart as
// a counter, and so is the grade's statement of whole words ("grade_").
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/catalogue_open.h"
#include "db/read_connections.h"
#include "makine/candidates.h"
#include "metin_vektor.h"
#include "search/arama.h"
#include "search/cekirdek.h"
#include "search/fts.h"
#include "search/okuyucu.h"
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

namespace fs = std::filesystem;

fs::path own_folder() {
  return fs::temp_directory_path() / ("corvak-search-core-" + std::to_string(::getpid()));
}

// The generated catalogue written to a file and opened as the application
// opens its catalogue.
db::Connection catalogue_file() {
  fs::create_directories(own_folder());
  const fs::path file = own_folder() / "corvak.db";
  {
    db::Connection memory = bench::make_search_catalogue();
    auto copy = memory.prepare("VACUUM INTO ?1");
    if (!copy) throw std::runtime_error(copy.error().message);
    bench::must(copy->bind_all(file.string()));
    bench::must(copy->run());
  }
  auto opened = db::open_catalogue(file);
  if (!opened) throw std::runtime_error(opened.error().text());
  return std::move(*opened);
}

// The benchmark's own home, before anything may write below it.
struct BenchHome {
  BenchHome() { bench::install_bench_text_model(); }
};

struct Library {
  BenchHome home;
  db::Connection db = catalogue_file();
  db::ReadConnections readers{5};  // as many as the application keeps
  search::SearchReader reader{&readers};
  // A reader whose kept sieve never serves: its searches take turns with
  // the two orders of the keys (the same sieve in another statement).
  search::SearchReader fresh_reader{&readers};
  // A reader that sieves beside the catalogue's connection but lends no
  // connection to the full-text statements.
  search::SearchReader sieve_only_reader;
  int fresh_turn = 0;
  std::vector<float> text_query, frame_query;

  Library() {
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
    bench::must(db.exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  ~Library() {
    std::error_code ec;
    fs::remove_all(own_folder(), ec);
  }

  search::SearchQuery query(bool vectors) const {
    search::SearchQuery q;
    q.free_text = q.query_text = word(3) + " " + word(17) + " " + word(42);
    q.terms = {q.free_text};
    if (vectors) q.text_vector = text_query;
    return q;
  }

  enum class Path { Reader, FreshReader, SieveOnly, OneConnection };

  // Path::Reader is the search as the search command runs it.
  search::SearchOutcome search(bool vectors, Path path) {
    const search::VisualQuery visual =
        vectors ? search::VisualQuery{frame_query} : search::VisualQuery{std::uint8_t{0}};
    std::vector<std::string> keys = kKeys;
    search::SearchReader* beside = nullptr;
    if (path == Path::Reader) beside = reader.for_search(db, 0);
    if (path == Path::SieveOnly) beside = sieve_only_reader.for_search(db, 0);
    if (path == Path::FreshReader) {
      beside = fresh_reader.for_search(db, 0);
      if (++fresh_turn % 2 == 0) std::ranges::reverse(keys);
    }
    auto outcome = search::search_catalogue(db, {true, false}, keys, query(vectors), visual,
                                            std::nullopt, std::nullopt, false, beside);
    if (!outcome) throw std::runtime_error(outcome.error().message());
    return std::move(*outcome);
  }

  // The grade's one statement, as the search runs it: the exact words, its
  // hits kept when they are kept text candidates (without vectors, the text
  // ids are those). Answers how many hold every word.
  std::size_t whole_word_statement(const search::SearchOutcome& outcome) {
    const std::unordered_set<std::int64_t> kept(outcome.ids.begin(), outcome.ids.end());
    std::unordered_set<std::int64_t> among;
    for (const std::int64_t id : outcome.text_ids)
      if (kept.contains(id)) among.insert(id);
    const search::SearchQuery q = query(false);
    const std::string expression = search::whole_words_expression(
        search::required_words(q.free_text, q.languages), search::fts_columns(true, false));
    auto stmt = db.prepare(search::fts_matching_files_sql());
    if (!stmt) throw std::runtime_error(stmt.error().message);
    bench::must(stmt->bind(1, expression));
    auto ids = search::statement_ids(*stmt);
    if (!ids) throw std::runtime_error(ids.error().message);
    return static_cast<std::size_t>(
        std::ranges::count_if(*ids, [&](std::int64_t id) { return among.contains(id); }));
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

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(benchmark::State& state, const std::string& prefix, const std::vector<double>& ms) {
  state.counters[prefix + "p50_ms"] = percentile(ms, 0.50);
  state.counters[prefix + "p95_ms"] = percentile(ms, 0.95);
}

// Each run: the search with the reader (what the benchmark reports; its
// kept sieve serves), then the same search on a reader that must sieve the
// library afresh ("fresh_"), on a reader that lends no connections
// ("sieve_only_"), then on the catalogue's connection alone ("one_").
void BM_SearchWithVectors(benchmark::State& state) {
  auto& lib = library();
  using Path = Library::Path;
  // The caches warm once, as after the first search of a session.
  for (const Path path : {Path::Reader, Path::FreshReader, Path::SieveOnly, Path::OneConnection})
    (void)lib.search(true, path);
  std::vector<double> ms, fresh_ms, sieve_only_ms, one_ms, vector_ms, fresh_vector_ms;
  for (auto _ : state) {
    auto start = Clock::now();
    const search::SearchOutcome outcome = lib.search(true, Path::Reader);
    ms.push_back(ms_since(start));
    vector_ms.push_back(outcome.kosinus_ms);
    benchmark::DoNotOptimize(outcome.ids.data());
    state.PauseTiming();
    start = Clock::now();
    const search::SearchOutcome fresh = lib.search(true, Path::FreshReader);
    fresh_ms.push_back(ms_since(start));
    fresh_vector_ms.push_back(fresh.kosinus_ms);
    start = Clock::now();
    const search::SearchOutcome sieve_only = lib.search(true, Path::SieveOnly);
    sieve_only_ms.push_back(ms_since(start));
    start = Clock::now();
    const search::SearchOutcome alone = lib.search(true, Path::OneConnection);
    one_ms.push_back(ms_since(start));
    if (alone.ids != outcome.ids || fresh.ids != outcome.ids || sieve_only.ids != outcome.ids ||
        alone.bands != outcome.bands || fresh.bands != outcome.bands ||
        sieve_only.bands != outcome.bands)
      throw std::runtime_error("the paths differ");
    state.ResumeTiming();
  }
  report(state, "", ms);
  report(state, "fresh_", fresh_ms);
  report(state, "sieve_only_", sieve_only_ms);
  report(state, "one_", one_ms);
  report(state, "vector_", vector_ms);
  report(state, "fresh_vector_", fresh_vector_ms);
  const search::SearchOutcome last =
      lib.search(true, Path::Reader);  // how many ids each stage handled
  state.counters["text_ids"] = static_cast<double>(last.text_ids.size());
  state.counters["visual_hits"] = static_cast<double>(last.visual_hits.size());
  state.counters["text_hits"] = static_cast<double>(last.text_hits.size());
  state.counters["fused"] = static_cast<double>(last.hit_marks.size());
  state.counters["kept"] = static_cast<double>(last.ids.size());
}
BENCHMARK(BM_SearchWithVectors)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

// The MATCH expressions a search without vectors runs, each stepped to its
// end with bare sqlite3 through the candidates statement.
struct BareMatches {
  std::vector<std::pair<std::string, std::int64_t>> expressions;

  explicit BareMatches(Library& lib) {
    const search::SearchQuery q = lib.query(false);
    auto traced = search::build_fts_query(
        lib.db, q.free_text, q.terms, -1, true, false, q.languages,
        [&](std::string_view e, std::int64_t limit) { expressions.emplace_back(e, limit); });
    if (!traced) throw std::runtime_error(traced.error().message);
  }

  void run(Library& lib) const {
    constexpr const char* kCandidates =
        "SELECT s.file_id FROM search_fts s\n"
        "           JOIN files f ON f.id = s.file_id AND f.deleted_at IS NULL\n"
        "          WHERE search_fts MATCH ?1\n"
        "          ORDER BY bm25(search_fts) LIMIT ?2";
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
  }
};

// Each run: the search with the reader, on a reader that must sieve
// afresh ("fresh_"), on a reader that lends no connections ("sieve_only_"),
// on the catalogue's connection alone ("one_"), and the
// bare MATCH expressions ("bare_"), all on the same file; the ratios are of
// the medians and of the p95s.
void BM_SearchWithoutVectors(benchmark::State& state) {
  auto& lib = library();
  using Path = Library::Path;
  const BareMatches bare(lib);
  std::vector<double> ms, fresh_ms, sieve_only_ms, one_ms, bare_ms, grade_ms;
  for (auto _ : state) {
    auto start = Clock::now();
    const search::SearchOutcome outcome = lib.search(false, Path::Reader);
    ms.push_back(ms_since(start));
    benchmark::DoNotOptimize(outcome.ids.data());
    state.PauseTiming();
    start = Clock::now();
    const search::SearchOutcome fresh = lib.search(false, Path::FreshReader);
    fresh_ms.push_back(ms_since(start));
    start = Clock::now();
    const search::SearchOutcome sieve_only = lib.search(false, Path::SieveOnly);
    sieve_only_ms.push_back(ms_since(start));
    start = Clock::now();
    const search::SearchOutcome alone = lib.search(false, Path::OneConnection);
    one_ms.push_back(ms_since(start));
    if (alone.ids != outcome.ids || fresh.ids != outcome.ids || sieve_only.ids != outcome.ids ||
        alone.bands != outcome.bands || fresh.bands != outcome.bands ||
        sieve_only.bands != outcome.bands)
      throw std::runtime_error("the paths differ");
    start = Clock::now();
    bare.run(lib);
    bare_ms.push_back(ms_since(start));
    start = Clock::now();
    benchmark::DoNotOptimize(lib.whole_word_statement(outcome));
    grade_ms.push_back(ms_since(start));
    state.ResumeTiming();
  }
  report(state, "", ms);
  report(state, "fresh_", fresh_ms);
  report(state, "sieve_only_", sieve_only_ms);
  report(state, "one_", one_ms);
  report(state, "bare_", bare_ms);
  report(state, "grade_", grade_ms);
  const auto ratio = [&](const std::vector<double>& of, double share) {
    return percentile(of, share) / percentile(bare_ms, share);
  };
  state.counters["ratio_p50"] = ratio(ms, 0.50);
  state.counters["ratio_p95"] = ratio(ms, 0.95);
  state.counters["fresh_ratio_p50"] = ratio(fresh_ms, 0.50);
  state.counters["sieve_only_ratio_p50"] = ratio(sieve_only_ms, 0.50);
  state.counters["one_ratio_p50"] = ratio(one_ms, 0.50);
  state.counters["expressions"] = static_cast<double>(bare.expressions.size());
}
BENCHMARK(BM_SearchWithoutVectors)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

}  // namespace
