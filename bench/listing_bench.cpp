// The clip listing over 100,000 files: the listing query against the same
// statement stepped with bare sqlite3 reading every column (aim: at most 1.5
// times as long), the JSON of its rows, and the 67 filter counts with two
// active keys.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "listing_request.h"
#include "search/clip_rows.h"
#include "search/facets.h"
#include "search/listing.h"
#include "search_catalogue.h"

namespace corvak {
namespace {

using bench::all_by_mtime;

// Times the listing query, the same SQL on bare sqlite3, the JSON conversion and the filter counts
// over one shared catalogue. It is built on the first call, which each benchmark makes before its
// timed loop, and lives until exit. No benchmark restores it, so none may change its rows.
db::Connection& catalogue() {
  static db::Connection db = bench::make_search_catalogue();
  return db;
}

void BM_ListAll(benchmark::State& state) {
  auto& db = catalogue();
  for (auto _ : state) {
    auto rows = search::list(db, all_by_mtime());
    if (!rows) state.SkipWithError(rows.error().message.c_str());
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ListAll)->Unit(benchmark::kMillisecond);

void BM_BareStatement(benchmark::State& state) {
  auto& db = catalogue();
  const search::ListingRequest r = all_by_mtime();
  // The SQL text is made once, outside the loop, so the bare time covers preparing, binding,
  // stepping and reading.
  const std::string sql = search::listing_statement(r);
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db.handle(), sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    // SQLITE_STATIC lets SQLite use the text without copying it, which is fine for literals that
    // outlive the statement.
    sqlite3_bind_text(stmt, 1, "", 0, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, "all", 3, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 3, "", 0, SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 4, 0);
    // Collects something from each value read, so that the reads have a visible result for
    // DoNotOptimize.
    std::int64_t sum = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // Has to match the number of columns in the listing statement; a column added there is not
      // read here until this grows.
      for (int c = 0; c < 43; ++c) {
        // The type is asked first because SQLite leaves it undefined once a value has been
        // converted. NULLs add nothing.
        switch (sqlite3_column_type(stmt, c)) {
          case SQLITE_INTEGER:
            sum += sqlite3_column_int64(stmt, c);
            break;
          case SQLITE_FLOAT:
            sum += static_cast<std::int64_t>(sqlite3_column_double(stmt, c));
            break;
          case SQLITE_TEXT:
            sum += sqlite3_column_bytes(stmt, c) + (sqlite3_column_text(stmt, c) != nullptr);
            break;
          default:
            break;
        }
      }
    }
    sqlite3_finalize(stmt);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_BareStatement)->Unit(benchmark::kMillisecond);

void BM_ClipRowsToJson(benchmark::State& state) {
  // Fetched once before the loop, so that the conversion alone is timed.
  auto rows = search::list(catalogue(), all_by_mtime());
  if (!rows) {
    state.SkipWithError(rows.error().message.c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(search::clip_rows_to_json(*rows));
}
BENCHMARK(BM_ClipRowsToJson)->Unit(benchmark::kMillisecond);

void BM_CountsWithTwoActiveKeys(benchmark::State& state) {
  auto& db = catalogue();
  const search::FacetContext context{{"vertical", "fps_smooth"}, ""};
  for (auto _ : state) {
    auto chips = search::count_clips_per_filter(db, context);
    if (!chips) state.SkipWithError(chips.error().message.c_str());
    benchmark::DoNotOptimize(chips);
  }
}
BENCHMARK(BM_CountsWithTwoActiveKeys)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvak
