// The search command's own cost on 20,000 clips of which 2,000 match the
// query: run_search without engines (no visual model, no text model) against
// one bare search_catalogue of the same request; and the filter counts over
// the temp context tables against the same counters given the ids as an
// inline IN (…) list. Both count sides use the library-wide chips kept
// between countings, so that they differ only in how the context is given.
//
//   scripts/bench.sh --benchmark_filter=Search
// Aims: run_search at most 1.5× the bare catalogue search; the temp-table
// counts at least 2× faster than the inline list.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/arama_cekirdek.h"
#include "db/migration.h"
#include "db/search_rows.h"
#include "db/sqlite.h"
#include "komut/arama/aktif_arama.h"
#include "komut/arama/istek.h"
#include "komut/arama/sayim.h"
#include "komut/arama/sorgu.h"
#include "lib/app_state.h"
#include "search/facets.h"

namespace {

using namespace corvak;

constexpr int kClips = 20000;
constexpr int kMatching = 2000;
const std::vector<std::string> kTerms = {"deniz"};

void must(const db::SqlResult<void>& done) {
  if (!done) throw std::runtime_error(done.error().message);
}

struct Library {
  std::shared_ptr<lib::AppState> state;
  Library() {
    // Nothing of the user's data folder is read: the engines are absent here.
    const auto home = std::filesystem::temp_directory_path() / "corvak-search-bench";
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    auto opened = db::Connection::open_in_memory();
    if (!opened) throw std::runtime_error(opened.error().message);
    db::Connection db = std::move(*opened);
    if (!db::migrate_catalogue(db, db::PreMigrationBackup::NotWanted))
      throw std::runtime_error("migration failed");
    static const char* const kWords[] = {"dag", "orman", "sehir", "gece", "yol"};
    must(db.exec("BEGIN"));
    auto file = db.prepare(
        "INSERT INTO files (id, path, file_name, size, mtime, duration_ms, width, height, "
        "created_at) VALUES (?1, ?2, ?3, 1000, ?1, 30000, 1920, 1080, 0)");
    if (!file) throw std::runtime_error(file.error().message);
    for (int id = 1; id <= kClips; ++id) {
      const std::string name = std::string(id % (kClips / kMatching) == 0 ? "deniz" : kWords[id % 5]) +
                               " " + std::to_string(id) + ".mp4";
      file->reset();
      must(file->bind_all(id, "/klipler/" + name, name));
      must(file->run());
    }
    must(db.exec("INSERT INTO file_tags (file_id, tag_id) SELECT id, 1 + id % 8 FROM files"));
    must(db.exec("INSERT OR IGNORE INTO tags (id, name) VALUES (1,'a'),(2,'b'),(3,'c'),(4,'d'),"
                 "(5,'e'),(6,'f'),(7,'g'),(8,'h')"));
    must(db.exec("COMMIT"));
    if (auto indexed = db::rebuild_search_index(db); !indexed)
      throw std::runtime_error(indexed.error().message);
    auto [tx, rx] = lib::IncomingMediaChannel::make();
    state = std::make_shared<lib::AppState>(std::move(tx), home / "thumbs", std::move(db));
  }
  db::Connection& db() { return **state->catalogue.lock(); }
  std::vector<std::int64_t> matching_ids() {
    auto outcome = db::search_catalogue(
        db(), {}, {}, komut::build_search_request(kTerms, LanguageSet{}),
        db::VisualQuery{db::kVisualKurulmadi}, std::nullopt, std::nullopt, true);
    if (!outcome) throw std::runtime_error(outcome.error());
    return outcome->ids;
  }
};

Library& library() {
  static Library lib;
  return lib;
}

void BM_SearchCommandPipeline(benchmark::State& state) {
  auto& lib = library();
  for (auto _ : state) {
    auto answer = komut::run_search(*lib.state, komut::begin_active_search(std::nullopt), kTerms,
                                    {}, std::nullopt, "tr");
    if (!answer) state.SkipWithError(answer.error().c_str());
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_SearchCommandPipeline)->Unit(benchmark::kMillisecond);

void BM_SearchCatalogueBare(benchmark::State& state) {
  auto& lib = library();
  for (auto _ : state) {
    auto outcome = db::search_catalogue(lib.db(), {}, {},
                                        komut::build_search_request(kTerms, LanguageSet{}),
                                        db::VisualQuery{db::kVisualKurulmadi}, std::nullopt,
                                        std::nullopt, false);
    if (!outcome) state.SkipWithError(outcome.error().c_str());
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_SearchCatalogueBare)->Unit(benchmark::kMillisecond);

void BM_SearchCountsInTempTables(benchmark::State& state) {
  auto& lib = library();
  const db::ListingView context{"arama", {}, lib.matching_ids()};
  for (auto _ : state) {
    auto rows = komut::count_filters_in_context(lib.db(), {"vertical"}, "tr", "all", "", 0, context);
    if (!rows) state.SkipWithError(rows.error().c_str());
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_SearchCountsInTempTables)->Unit(benchmark::kMillisecond);

void BM_SearchCountsInlineIdList(benchmark::State& state) {
  auto& lib = library();
  const auto ids = lib.matching_ids();
  std::string list;
  for (const auto id : ids) {
    if (!list.empty()) list += ',';
    list += std::to_string(id);
  }
  const search::FacetContext context{{"vertical"}, " AND f.id IN (" + list + ")"};
  const auto kept = search::count_library_chips(lib.db(), "all");
  if (!kept) state.SkipWithError(kept.error().message.c_str());
  for (auto _ : state) {
    db::Connection& db = lib.db();
    auto a = search::count_clips_per_filter(db, context);
    auto b = search::count_filter_facets(db, context, "all", kept ? &*kept : nullptr);
    auto c = search::count_clips_per_place(db, context, "tr");
    auto d = search::count_clips_per_sense_chip(db, context, "tr", true, true);
    if (!a || !b || !c || !d) state.SkipWithError("a counter failed");
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_SearchCountsInlineIdList)->Unit(benchmark::kMillisecond);

}  // namespace
