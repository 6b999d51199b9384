// The search command's own cost on 20,000 clips of which 2,000 match the
// query, on a catalogue file opened the way start-up opens it: run_search
// without engines (no visual model, no text model) against one bare
// search_catalogue of the same request; and the filter counts over the temp
// context tables against the same counters given the ids as an inline IN (…)
// list. Both count sides run the same counters and use the library-wide
// chips kept between countings, so that they differ only in how the context
// is given. BM_SearchCommandAgainstBare runs the command and the bare
// search in turn and gives the median of the pairs' ratios, which a change
// of load between two benchmarks does not move. The stage cases
// show what each step after the bare search costs on its own, and the count
// parts what each counter costs on either side.
//
//   scripts/bench.sh --benchmark_filter=Search
// Aims: run_search at most 1.5× the bare catalogue search; the temp-table
// counts at least 2× faster than the inline list.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "db/catalogue_open.h"
#include "db/file_rows.h"
#include "db/search_rows.h"
#include "db/sqlite.h"
#include "makine/gates.h"
#include "search/aktif_arama.h"
#include "search/cekirdek.h"
#include "search/clip_rows.h"
#include "search/facets.h"
#include "search/filter_keys.h"
#include "search/istek.h"
#include "search/kanit.h"
#include "search/run_search.h"
#include "search/sayim.h"

namespace {

using namespace corvak;

constexpr int kClips = 20000;
constexpr int kMatching = 2000;
const std::vector<std::string> kTerms = {"deniz"};

void must(const db::SqlResult<void>& done) {
  if (!done) throw std::runtime_error(done.error().message);
}

db::Connection open_file(const std::filesystem::path& file) {
  auto opened = db::open_catalogue(file);
  if (!opened) throw std::runtime_error(opened.error().text());
  return std::move(*opened);
}

struct Library {
  std::filesystem::path home;
  std::shared_ptr<app::AppState> state;
  Library()
      : home(std::filesystem::temp_directory_path() /
             ("corvak-search-bench-" + std::to_string(::getpid()))) {
    // Nothing of the user's data folder is read: the engines are absent here.
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    const auto file = home / "corvak.db";
    {
      db::Connection db = open_file(file);
      static const char* const kWords[] = {"dag", "orman", "sehir", "gece", "yol"};
      must(db.exec("BEGIN"));
      auto row = db.prepare(
          "INSERT INTO files (id, path, file_name, size, mtime, duration_ms, width, height, "
          "created_at) VALUES (?1, ?2, ?3, 1000, ?1, 30000, 1920, 1080, 0)");
      if (!row) throw std::runtime_error(row.error().message);
      for (int id = 1; id <= kClips; ++id) {
        const std::string name =
            std::string(id % (kClips / kMatching) == 0 ? "deniz" : kWords[id % 5]) + " " +
            std::to_string(id) + ".mp4";
        row->reset();
        must(row->bind_all(id, "/klipler/" + name, name));
        must(row->run());
      }
      must(
          db.exec("INSERT OR IGNORE INTO tags (id, name) VALUES (1,'a'),(2,'b'),(3,'c'),(4,'d'),"
                  "(5,'e'),(6,'f'),(7,'g'),(8,'h')"));
      must(db.exec("INSERT INTO file_tags (file_id, tag_id) SELECT id, 1 + id % 8 FROM files"));
      must(db.exec("COMMIT"));
      if (auto indexed = db::rebuild_search_index(db); !indexed)
        throw std::runtime_error(indexed.error().message);
    }
    // Opened again, as start-up finds a filled catalogue.
    auto [tx, rx] = app::IncomingMediaChannel::make();
    state = std::make_shared<app::AppState>(std::move(tx), home / "thumbs", open_file(file));
  }
  ~Library() {
    state.reset();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  db::Connection& db() { return **state->catalogue.lock(); }
  search::SearchOutcome search() {
    const LanguageSet languages = search::search_languages(db(), "tr");
    auto outcome = search::search_catalogue(
        db(), {}, {}, search::build_search_request(kTerms, languages),
        search::VisualQuery{search::kVisualKurulmadi}, std::nullopt, std::nullopt, false);
    if (!outcome) throw std::runtime_error(outcome.error().message());
    return std::move(*outcome);
  }
};

Library& library() {
  static Library lib;
  return lib;
}

// The search command without engines.
void run_command(benchmark::State& state) {
  auto answer = search::run_search(*library().state, search::begin_active_search(std::nullopt),
                                   kTerms, {}, std::nullopt, "tr");
  if (!answer) state.SkipWithError(answer.error().c_str());
  benchmark::DoNotOptimize(answer);
}

// The bare search of the request the command makes: the same words in the
// same languages.
void run_bare(benchmark::State& state, const LanguageSet& languages) {
  auto outcome = search::search_catalogue(
      library().db(), {}, {}, search::build_search_request(kTerms, languages),
      search::VisualQuery{search::kVisualKurulmadi}, std::nullopt, std::nullopt, false);
  if (!outcome) state.SkipWithError(outcome.error().message().c_str());
  benchmark::DoNotOptimize(outcome);
}

void pipeline(benchmark::State& state, bool beside) {
  auto& lib = library();
  const std::size_t readers = lib.state->catalogue_readers.limit();
  if (!beside) lib.state->catalogue_readers.set_limit(0);
  for (auto _ : state) run_command(state);
  lib.state->catalogue_readers.set_limit(readers);
  state.counters["opened"] = static_cast<double>(lib.state->catalogue_readers.opened());
}
void BM_SearchCommandPipeline(benchmark::State& state) { pipeline(state, true); }
BENCHMARK(BM_SearchCommandPipeline)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_SearchCommandPipelineAlone(benchmark::State& state) { pipeline(state, false); }
BENCHMARK(BM_SearchCommandPipelineAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchCatalogueBare(benchmark::State& state) {
  const LanguageSet languages = search::search_languages(library().db(), "tr");
  for (auto _ : state) run_bare(state, languages);
}
BENCHMARK(BM_SearchCatalogueBare)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both sides in turn, so that a change in the machine's load or clock
// falls on both: the median of each pair's ratio, and each side's median.
void BM_SearchCommandAgainstBare(benchmark::State& state) {
  const LanguageSet languages = search::search_languages(library().db(), "tr");
  std::vector<double> ratios, bare_ms, command_ms;
  auto ms_of = [](auto&& run) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  for (auto _ : state) {
    const double bare = ms_of([&] { run_bare(state, languages); });
    const double command = ms_of([&] { run_command(state); });
    bare_ms.push_back(bare);
    command_ms.push_back(command);
    ratios.push_back(command / bare);
  }
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::ranges::nth_element(v, v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2));
    return v[v.size() / 2];
  };
  state.counters["ratio"] = median(ratios);
  state.counters["bare_ms"] = median(bare_ms);
  state.counters["command_ms"] = median(command_ms);
}
BENCHMARK(BM_SearchCommandAgainstBare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The steps after the bare search, each alone on the live connection.
void BM_SearchStageEvidence(benchmark::State& state) {
  auto& lib = library();
  const search::SearchOutcome outcome = lib.search();
  for (auto _ : state) {
    auto items = search::gather_evidence(lib.db(), outcome.ids, outcome.query, false, false);
    if (!items) state.SkipWithError(items.error().message.c_str());
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_SearchStageEvidence)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchStageListing(benchmark::State& state) {
  auto& lib = library();
  const search::SearchOutcome outcome = lib.search();
  for (auto _ : state) {
    auto rows = search::list_clips_by_ids(lib.db(), outcome.ids);
    auto sources = db::load_source_rows(lib.db());
    if (!rows || !sources) state.SkipWithError("the listing failed");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_SearchStageListing)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchStageCounts(benchmark::State& state) {
  auto& lib = library();
  const search::ListingView context{"arama", {}, lib.search().context_ids};
  for (auto _ : state) {
    auto rows = search::count_filters_in_context(lib.db(), {}, "tr", "all", "", 0, context);
    if (!rows) state.SkipWithError(rows.error().c_str());
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_SearchStageCounts)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<std::int64_t> matching_ids() { return library().search().ids; }

void BM_SearchCountsInTempTables(benchmark::State& state) {
  auto& lib = library();
  const search::ListingView context{"arama", {}, matching_ids()};
  for (auto _ : state) {
    auto rows =
        search::count_filters_in_context(lib.db(), {"vertical"}, "tr", "all", "", 0, context);
    if (!rows) state.SkipWithError(rows.error().c_str());
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_SearchCountsInTempTables)->Unit(benchmark::kMillisecond);

// A new search brings a new list, so its statements' text is new: the ids
// are turned by `turn` places, which keeps the set and changes the text (a
// repeated text would find its statements still prepared).
search::FacetContext inline_context(std::vector<std::int64_t> ids, std::size_t turn) {
  if (!ids.empty())
    std::ranges::rotate(ids, ids.begin() + static_cast<std::ptrdiff_t>(turn % ids.size()));
  std::string list;
  for (const auto id : ids) {
    if (!list.empty()) list += ',';
    list += std::to_string(id);
  }
  return search::FacetContext{{"vertical"}, " AND f.id IN (" + list + ")"};
}

// The counters count_filters_in_context runs, each given the inline list:
// the sense chips only for the plugins switched on, and the tag counts and
// the camera markers as its own statements make them.
void BM_SearchCountsInlineIdList(benchmark::State& state) {
  auto& lib = library();
  const auto kept = search::count_library_chips(lib.db(), "all");
  if (!kept) state.SkipWithError(kept.error().message.c_str());
  const std::vector<std::int64_t> ids = matching_ids();
  std::size_t turn = 0;
  auto count_rows = [](db::Connection& db, const std::string& sql) {
    auto stmt = db.prepare(sql);
    if (!stmt) return false;
    for (;;) {
      auto row = stmt->step();
      if (!row) return false;
      if (!*row) return true;
    }
  };
  for (auto _ : state) {
    const search::FacetContext context = inline_context(ids, ++turn);
    db::Connection& db = lib.db();
    bool ok = search::count_clips_per_filter(db, context).has_value();
    const bool speech = makine::plugin_enabled(db, "speech");
    const bool visual = makine::plugin_enabled(db, "visual");
    ok = ok && search::count_filter_facets(db, context, "all", kept ? &*kept : nullptr);
    ok = ok && count_rows(db,
                          "SELECT t.name, COUNT(DISTINCT f.id) FROM files f JOIN file_tags ft ON "
                          "ft.file_id = f.id JOIN tags t ON t.id = ft.tag_id WHERE f.deleted_at IS "
                          "NULL" +
                              context.base_clause + " " +
                              search::filter_clause_or_nothing("vertical") + " GROUP BY t.name");
    ok = ok && search::count_clips_per_place(db, context, "tr");
    if (visual || speech)
      ok = ok && search::count_clips_per_sense_chip(db, context, "tr", visual, speech);
    if (makine::plugin_enabled(db, "link"))
      ok = ok &&
           count_rows(db, "SELECT COUNT(*) FROM files f WHERE f.deleted_at IS NULL " +
                              search::filter_clause_sql("link_isaretli") + context.base_clause);
    if (!ok) state.SkipWithError("a counter failed");
  }
}
BENCHMARK(BM_SearchCountsInlineIdList)->Unit(benchmark::kMillisecond);

// What each side spends: the two table fills, then each counter over the
// filled tables (argument 0) or over the inline list (argument 1).
void BM_SearchCountTableFill(benchmark::State& state) {
  auto& lib = library();
  const search::ListingView context{"arama", {}, matching_ids()};
  for (auto _ : state) {
    for (const char* table : {"sayim_baglam", "sayim_baglam_etiketsiz"})
      if (auto made = search::create_count_context_table(lib.db(), table, "all", "", 0, context);
          !made)
        state.SkipWithError(made.error().c_str());
  }
}
BENCHMARK(BM_SearchCountTableFill)->Unit(benchmark::kMillisecond);

template <int Part>
void count_part(benchmark::State& state) {
  auto& lib = library();
  const search::ListingView view{"arama", {}, matching_ids()};
  for (const char* table : {"sayim_baglam", "sayim_baglam_etiketsiz"})
    if (auto made = search::create_count_context_table(lib.db(), table, "all", "", 0, view); !made)
      state.SkipWithError(made.error().c_str());
  const search::FacetContext in_tables{{"vertical"},
                                       " AND f.id IN (SELECT id FROM temp.sayim_baglam)"};
  const auto kept = search::count_library_chips(lib.db(), "all");
  const std::vector<std::int64_t> ids = matching_ids();
  std::size_t turn = 0;
  for (auto _ : state) {
    const search::FacetContext context =
        state.range(0) == 0 ? in_tables : inline_context(ids, ++turn);
    db::Connection& db = lib.db();
    bool ok = true;
    if constexpr (Part == 0) ok = search::count_clips_per_filter(db, context).has_value();
    if constexpr (Part == 1)
      ok = search::count_filter_facets(db, context, "all", &*kept).has_value();
    if constexpr (Part == 2) ok = search::count_clips_per_place(db, context, "tr").has_value();
    if constexpr (Part == 3)
      ok = search::count_clips_per_sense_chip(db, context, "tr", true, true).has_value();
    if (!ok) state.SkipWithError("the counter failed");
  }
}
BENCHMARK(count_part<0>)
    ->Name("BM_SearchCountPartPerFilter")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(count_part<1>)
    ->Name("BM_SearchCountPartFacets")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(count_part<2>)
    ->Name("BM_SearchCountPartPlaces")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(count_part<3>)
    ->Name("BM_SearchCountPartSense")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
