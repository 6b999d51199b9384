/*
 * Times the catalogue's everyday reads on an open connection and gathers one BenchmarkStep per
 * operation into a BenchmarkResult. Each operation is wrapped in a callable that yields an amount
 * or nothing. time_step runs that callable, first once for the amount and the first time, then
 * `tur` more times for the statistics. Steps run one after another on the same connection and are
 * stored in the order they ran.
 */
#include "olcum/builtin_benchmark.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "db/settings.h"
#include "dil_kaydi/speech_languages.h"
#include "katalog/views.h"
#include "search/arama.h"
#include "search/clip_rows.h"
#include "search/listing.h"

namespace corvak::olcum {
namespace {

// Counts whole nanoseconds first and divides as a double, so parts of a millisecond survive:
// 1,500,000 ns gives 1.5. A zero difference gives 0.0.
double elapsed_ms(std::chrono::steady_clock::time_point from) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - from)
          .count();
  return ns > 0 ? static_cast<double>(ns) / 1'000'000.0 : 0.0;
}

// One run of a step: what it produced, or none when it failed.
using StepRun = std::function<std::optional<std::int64_t>()>;

// Calls `run` tur + 1 times, so tur = 3 means four calls. `tur` is used as given; the range of 1
// to 50 comes from benchmark_runs.
BenchmarkStep time_step(std::string ad, std::string aciklama, std::string birim, std::uint64_t tur,
                        const StepRun& run) {
  // The values are positional and follow the field order of BenchmarkStep: the four zeros are the
  // times filled in below, the last -1 is `miktar`. Reordering the struct's fields means
  // reordering this list.
  BenchmarkStep step{std::move(ad), std::move(aciklama), 0, 0, 0, 0, tur, std::move(birim), -1};
  auto started = std::chrono::steady_clock::now();
  const auto produced = run();
  step.ilk_ms = elapsed_ms(started);
  // Only the first run sets the amount; later results are discarded. A failure becomes -1, which
  // keeps it apart from a successful run that found 0 rows.
  step.miktar = produced.value_or(-1);
  std::vector<double> runs;
  runs.reserve(tur);
  for (std::uint64_t i = 0; i < tur; ++i) {
    started = std::chrono::steady_clock::now();
    (void)run();
    runs.push_back(elapsed_ms(started));
  }
  // The first time is not among the sorted runs; it serves only as the fallback when there are
  // none.
  const RunStatistics stats = run_statistics(std::move(runs), step.ilk_ms);
  step.en_iyi_ms = stats.best;
  step.ortanca_ms = stats.median;
  step.en_kotu_ms = stats.worst;
  return step;
}

// `filter` stays "all" for every request; the steps differ through the scope, the sort and the
// view's filters.
search::ListingRequest listing(std::string scope, std::string sort, std::string dir,
                               std::vector<std::string> filters = {}) {
  search::ListingRequest q;
  q.sort = std::move(sort);
  q.dir = std::move(dir);
  q.filter = "all";
  q.view = search::ListingView{std::move(scope), std::move(filters), std::nullopt};
  return q;
}

// The rows are fetched in full and then counted, so the measured time includes building them.
std::optional<std::int64_t> row_count(db::Connection& db, const search::ListingRequest& q) {
  auto rows = search::list(db, q);
  if (!rows) return std::nullopt;
  return static_cast<std::int64_t>(rows->size());
}

}  // namespace

std::uint64_t benchmark_runs(std::optional<std::uint64_t> tur) {
  if (!tur || *tur == 0) return 1;
  return std::min(*tur, kMostBenchmarkRuns);
}

// Takes its own copy to sort. The empty check must come first, because front() and back() need an
// element. An even count takes the upper middle, not an average: 4, 1, 3, 2 sorts to 1, 2, 3, 4
// and index 2 gives 3.
RunStatistics run_statistics(std::vector<double> runs, double first) {
  if (runs.empty()) return {first, first, first};
  std::ranges::sort(runs);
  return {runs.front(), runs[runs.size() / 2], runs.back()};
}

BenchmarkResult run_builtin_benchmark(db::Connection& db, std::uint64_t catalogue_bytes,
                                      std::uint64_t tur) {
  BenchmarkResult result;
  result.klip_sayisi =
      db.query_int64("SELECT COUNT(*) FROM files WHERE deleted_at IS NULL").value_or(0);
  result.veritabani_bayt = catalogue_bytes;
  auto& steps = result.adimlar;

  const search::ListingRequest all = listing("all", "mtime", "desc");
  steps.push_back(
      time_step("Listeleme sorgusu (tümü)",
                "db::list — bütün katalog, varsayılan sıralama. Açılışta çalışan sorgu.", "satır",
                tur, [&] { return row_count(db, all); }));

  // Listed once outside the timing, so the next step measures serialising alone. If this listing
  // fails, each run returns nothing and the step reports -1.
  const auto rows = search::list(db, all);
  steps.push_back(time_step(
      "JSON'a çevirme",
      "Sorgudan dönen satırların IPC için serileştirilmesi. Ürettiği bayt, IPC'den geçen yük.",
      "bayt", tur, [&]() -> std::optional<std::int64_t> {
        if (!rows) return std::nullopt;
        return static_cast<std::int64_t>(search::clip_rows_to_json(*rows).size());
      }));

  const search::ListingRequest inbox = listing("inbox", "mtime", "desc");
  steps.push_back(time_step("Gelen kutusu sorgusu",
                            "Varsayılan görünüm — kararı verilmemiş klipler.", "satır", tur,
                            [&] { return row_count(db, inbox); }));

  const search::ListingRequest filtered = listing("all", "mtime", "desc", {"vertical", "voiced"});
  steps.push_back(time_step("Filtreli sorgu (iki koşul)",
                            "İki özellik filtresi üst üste. Her filtre tıklamasında çalışıyor.",
                            "satır", tur, [&] { return row_count(db, filtered); }));

  // Read once before the step, so the setting's lookup is not part of the search time.
  const LanguageSet languages = speech_language_setting(db::ConnectionSettingReader(db));
  steps.push_back(time_step(
      "Metin araması",
      "db::search_ids_dilli — dosya adı + etiket + transkript. Her tuş vuruşunda çalışıyor.",
      "eşleşme", tur, [&]() -> std::optional<std::int64_t> {
        auto found = search::build_fts_query(db, "a", {}, 500, true, true, languages);
        if (!found) return std::nullopt;
        return static_cast<std::int64_t>(found->ids.size());
      }));

  const search::ListingRequest by_name = listing("all", "file_name", "asc");
  steps.push_back(time_step(
      "Ada göre sıralama", "file_name COLLATE NOCASE — indeks kullanılabiliyor mu, burada görünür.",
      "satır", tur, [&] { return row_count(db, by_name); }));

  const search::ListingRequest dupes = listing("dupes", "mtime", "desc");
  steps.push_back(time_step("Kopya listesi",
                            "content_id ile gruplanmış sıralama — en karmaşık ORDER BY.", "satır",
                            tur, [&] { return row_count(db, dupes); }));

  steps.push_back(time_step("İstatistikler",
                            "db::stats — üst çubuk sayaçları. Her karardan sonra tazeleniyor.",
                            "sorgu", tur, [&]() -> std::optional<std::int64_t> {
                              // The totals have no natural amount, so success reports 1 and
                              // failure -1.
                              if (!katalog::library_totals(db)) return std::nullopt;
                              return 1;
                            }));
  return result;
}

}  // namespace corvak::olcum
