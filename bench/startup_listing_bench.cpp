// The library's listing query on bare SQLite over a catalogue file, the
// yardstick of bench/startup_xvfb.sh: the file is named by
// CORVAK_BENCH_CATALOGUE (the script's catalogue of N clips). Beside it, the
// listing command's text made on one connection and on read connections side
// by side, and the ids statement alone. Also two counts the window asks for
// at start-up and waits on: the clips per capture day (`date_groups`) and the
// coverage counts (`search_coverage`), each beside the statements it replaced.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <memory>

#include "app/app_state.h"
#include "db/catalogue_open.h"
#include "db/file_rows.h"
#include "komut/tarama/listing_beside.h"
#include "listing_request.h"
#include "makine/candidates.h"
#include "makine/coverage.h"
#include "search/capture_days.h"
#include "search/clip_rows.h"
#include "search/filter_keys.h"
#include "search/listing.h"

namespace corvak {
namespace {

using bench::all_by_mtime;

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
  const std::string sql = search::listing_statement(all_by_mtime());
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

// The application's state over the catalogue file, as the command sees it.
std::shared_ptr<app::AppState> app_state(benchmark::State& state) {
  const char* file = std::getenv("CORVAK_BENCH_CATALOGUE");
  if (!file) {
    state.SkipWithError("CORVAK_BENCH_CATALOGUE names no catalogue");
    return nullptr;
  }
  auto opened = db::open_catalogue_read_only(file);
  if (!opened) {
    state.SkipWithError("the catalogue does not open");
    return nullptr;
  }
  auto [tx, rx] = app::IncomingMediaChannel::make();
  return std::make_shared<app::AppState>(std::move(tx), "/nonexistent", std::move(*opened));
}

// The command's text on one connection: every row read, marked and written.
void BM_ListingTextAlone(benchmark::State& state) {
  auto app = app_state(state);
  if (!app) return;
  auto db = app->catalogue.lock();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto rows = search::list(**db, all_by_mtime());
    if (!rows) {
      state.SkipWithError(rows.error().message.c_str());
      return;
    }
    auto sources = db::load_source_rows(**db);
    search::mark_clip_availability(
        makine::unreachable_volume_roots(sources ? *sources : std::vector<db::SourceRow>{}), *rows);
    auto text = search::clip_rows_json_bytes(*rows);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListingTextAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same text in chunks on read connections side by side.
void BM_ListingTextBeside(benchmark::State& state) {
  auto app = app_state(state);
  if (!app) return;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto snapshot = komut::tarama::ListingSnapshot::take(*app, komut::tarama::kListingReaders);
    if (snapshot.size() < 2) {
      state.SkipWithError("no read connections");
      return;
    }
    std::vector<std::uint8_t> text;
    auto listed = komut::tarama::list_text_beside(snapshot, all_by_mtime(),
                                                  komut::tarama::kListingLeastChunk, text);
    if (!listed) {
      state.SkipWithError(listed.error().message.c_str());
      return;
    }
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListingTextBeside)->Unit(benchmark::kMillisecond)->UseRealTime();

// The statement that gives the order alone.
void BM_ListingIds(benchmark::State& state) {
  auto app = app_state(state);
  if (!app) return;
  auto db = app->catalogue.lock();
  for (auto _ : state) {
    auto ids = search::list_ids(**db, all_by_mtime());
    if (!ids) {
      state.SkipWithError(ids.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(ids);
  }
}
BENCHMARK(BM_ListingIds)->Unit(benchmark::kMillisecond);

// Runs a statement of counts to its end; false when it fails.
bool run_counts(db::Connection& db, const std::string& sql, std::string_view value = {}) {
  auto stmt = db.prepare(sql);
  if (!stmt) return false;
  if (!value.empty() && !stmt->bind(1, value)) return false;
  for (;;) {
    auto more = stmt->step();
    if (!more) return false;
    if (!*more) return true;
    benchmark::DoNotOptimize(stmt->column_int64(0));
  }
}

// The day statement that converts every clip's time by itself.
void BM_DayGroupsConvertingEachClip(benchmark::State& state) {
  auto app = app_state(state);
  if (!app) return;
  auto db = app->catalogue.lock();
  const std::string sql = "SELECT strftime('%Y-%m-%d', " +
                          std::string(search::kCaptureDayArguments) +
                          ") AS d, COUNT(*) FROM files f WHERE f.deleted_at IS NULL GROUP BY d "
                          "ORDER BY d DESC";
  for (auto _ : state) {
    if (!run_counts(**db, sql)) {
      state.SkipWithError("the day statement failed");
      return;
    }
  }
}
BENCHMARK(BM_DayGroupsConvertingEachClip)->Unit(benchmark::kMillisecond);

// The days as `date_groups` counts them.
void BM_DayGroups(benchmark::State& state) {
  auto app = app_state(state);
  if (!app) return;
  auto db = app->catalogue.lock();
  std::size_t days = 0;
  for (auto _ : state) {
    auto counted = search::count_clips_per_day(**db);
    if (!counted) {
      state.SkipWithError(counted.error().message.c_str());
      return;
    }
    days = counted->size();
  }
  state.counters["days"] = static_cast<double>(days);
}
BENCHMARK(BM_DayGroups)->Unit(benchmark::kMillisecond);

// The coverage counts as they were made: each analysed count with the
// eligible count beside it, three times.
void BM_CoverageCountsEachWithTheEligible(benchmark::State& state) {
  auto app = app_state(state);
  if (!app) return;
  auto db = app->catalogue.lock();
  const std::string eligible =
      "SELECT COUNT(*) FROM files WHERE deleted_at IS NULL AND " + makine::preview_condition("");
  const std::string moments =
      "SELECT COUNT(DISTINCT m.file_id) FROM moments m JOIN files f ON f.id = m.file_id WHERE "
      "m.kind = ?1 AND f.deleted_at IS NULL";
  const std::string embeddings =
      "SELECT COUNT(DISTINCT e.file_id) FROM embeddings e JOIN files f ON f.id = e.file_id WHERE "
      "e.model = ?1 AND f.deleted_at IS NULL";
  const std::string& model = makine::visual_model_id();
  for (auto _ : state) {
    const bool ran = run_counts(**db, moments, "transcript") && run_counts(**db, eligible) &&
                     run_counts(**db, moments, "ocr") && run_counts(**db, eligible) &&
                     run_counts(**db, embeddings, model) && run_counts(**db, eligible);
    if (!ran) {
      state.SkipWithError("a coverage statement failed");
      return;
    }
  }
}
BENCHMARK(BM_CoverageCountsEachWithTheEligible)->Unit(benchmark::kMillisecond);

// The coverage counts as `search_coverage` makes them when none is kept.
void BM_CoverageCounts(benchmark::State& state) {
  auto app = app_state(state);
  if (!app) return;
  auto db = app->catalogue.lock();
  const std::string& model = makine::visual_model_id();
  for (auto _ : state) benchmark::DoNotOptimize(makine::count_library_coverage(**db, model));
}
BENCHMARK(BM_CoverageCounts)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvak
