#pragma once
// The measurement screen's benchmark: the everyday catalogue operations
// (listings, serialising rows, text search, top-bar totals) timed on the
// user's own catalogue, one warm-up run and `tur` timed runs each.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "runtime/json_fields.h"

namespace corvak::olcum {

inline constexpr std::uint64_t kMostBenchmarkRuns = 50;

struct BenchmarkStep {
  std::string ad, aciklama;
  double ilk_ms = 0, en_iyi_ms = 0, ortanca_ms = 0, en_kotu_ms = 0;
  std::uint64_t tur = 0;
  std::string birim;
  std::int64_t miktar = -1;
};
CORVAK_JSON_WRITER(BenchmarkStep, ad, aciklama, ilk_ms, en_iyi_ms, ortanca_ms, en_kotu_ms, tur,
                   birim, miktar)

struct BenchmarkResult {
  std::int64_t klip_sayisi = 0;
  std::uint64_t veritabani_bayt = 0;
  std::vector<BenchmarkStep> adimlar;
};
CORVAK_JSON_WRITER(BenchmarkResult, klip_sayisi, veritabani_bayt, adimlar)

// 0 or missing → 1, above 50 → 50.
std::uint64_t benchmark_runs(std::optional<std::uint64_t> tur);

// The caller holds the catalogue lock for the whole run. Never fails: a
// failing operation keeps its times and reports `miktar` -1.
BenchmarkResult run_builtin_benchmark(db::Connection& db, std::uint64_t catalogue_bytes,
                                      std::uint64_t tur);

// Smallest, the one at index n/2 of the sorted runs, largest; all `first`
// without timed runs.
struct RunStatistics {
  double best = 0, median = 0, worst = 0;
};
RunStatistics run_statistics(std::vector<double> runs, double first);

}  // namespace corvak::olcum
