// The measurement screen's benchmark at 100,000 catalogued clips, beside the
// statements of its listing steps stepped with bare sqlite3: what the
// benchmark adds on top of the queries it times.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "olcum/builtin_benchmark.h"
#include "search/listing.h"
#include "search_catalogue.h"

namespace corvak {
namespace {

db::Connection& catalogue() {
  static db::Connection db = bench::make_search_catalogue();
  return db;
}

void BM_BuiltinBenchmarkOneRun(benchmark::State& state) {
  auto& db = catalogue();
  for (auto _ : state) {
    auto result = olcum::run_builtin_benchmark(db, 0, 1);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_BuiltinBenchmarkOneRun)->Unit(benchmark::kMillisecond);

search::ListingRequest listing(const char* scope, const char* sort, const char* dir,
                               std::vector<std::string> filters = {}) {
  search::ListingRequest q;
  q.sort = sort;
  q.dir = dir;
  q.filter = "all";
  q.view.scope = scope;
  q.view.filters = std::move(filters);
  return q;
}

// The five listing statements, each stepped twice (the warm-up and one timed
// run of the benchmark), and the live count.
void BM_BareStatements(benchmark::State& state) {
  auto& db = catalogue();
  const std::vector<std::string> statements = {
      search::listing_statement(listing("all", "mtime", "desc")),
      search::listing_statement(listing("inbox", "mtime", "desc")),
      search::listing_statement(listing("all", "mtime", "desc", {"vertical", "voiced"})),
      search::listing_statement(listing("all", "file_name", "asc")),
      search::listing_statement(listing("dupes", "mtime", "desc")),
      "SELECT COUNT(*) FROM files WHERE deleted_at IS NULL",
  };
  for (auto _ : state) {
    std::int64_t rows = 0;
    for (const std::string& sql : statements) {
      for (int run = 0; run < 2; ++run) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db.handle(), sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, "", 0, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 2, "all", 3, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 3, "", 0, SQLITE_STATIC);
        sqlite3_bind_int64(stmt, 4, 0);
        while (sqlite3_step(stmt) == SQLITE_ROW) ++rows;
        sqlite3_finalize(stmt);
      }
    }
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_BareStatements)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvak
