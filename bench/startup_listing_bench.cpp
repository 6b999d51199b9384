// The library's listing query on bare SQLite over a catalogue file, the
// yardstick of bench/startup_xvfb.sh: the file is named by
// CORVAK_BENCH_CATALOGUE (the script's catalogue of N clips).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>

#include "db/listing.h"

namespace corvak {
namespace {

void BM_BareListingOverTheFile(benchmark::State& state) {
  const char* file = std::getenv("CORVAK_BENCH_CATALOGUE");
  if (!file) {
    state.SkipWithError("CORVAK_BENCH_CATALOGUE names no catalogue");
    return;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    state.SkipWithError("the catalogue does not open");
    sqlite3_close(db);
    return;
  }
  db::ListingRequest r;
  r.sort = "mtime";
  r.dir = "desc";
  r.filter = "all";
  r.view.scope = "all";
  const std::string sql = db::listing_statement(r);
  std::int64_t rows = 0;
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, "", 0, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, "all", 3, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 3, "", 0, SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 4, 0);
    rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) ++rows;
    sqlite3_finalize(stmt);
  }
  state.counters["rows"] = static_cast<double>(rows);
  sqlite3_close(db);
}
BENCHMARK(BM_BareListingOverTheFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvak
