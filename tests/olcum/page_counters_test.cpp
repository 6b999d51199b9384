/*
 * Checks how reports from the page turn into usage counters, and how the built-in benchmark limits
 * its runs and sums up their times. The counting tests drain the shared counters first and then
 * compare the whole map, so an unexpected counter fails them too. Wrong results go through the
 * registered command handler, which depends on the last search record being set beforehand.
 */
#include "olcum/page_counters.h"

#include <gtest/gtest.h>

#include "lib/command_handlers.h"
#include "olcum/builtin_benchmark.h"
#include "runtime/usage_counts.h"
#include "search/search_measurement.h"

namespace corvak {
namespace {

TEST(PageCounters, WarningKeysAreFoldedIntoCounterWords) {
  // Runs of other characters, non-ASCII letters included, become one underscore, and underscores
  // at the ends go. The cut to 56 characters comes before the last trim: 55 letters and "-b" are
  // cut after the underscore, which then falls away.
  const std::pair<std::string, std::string> rows[] = {
      {"notify.Disk-Full", "notify_disk_full"},
      {"__a..b__", "a_b"},
      {"---", ""},
      {"Ölçüm hatası", "l_m_hatas"},
      {std::string(55, 'a') + "-b", std::string(55, 'a')},
      {std::string(130, 'c'), std::string(56, 'c')},
  };
  for (const auto& [key, want] : rows) EXPECT_EQ(olcum::warning_counter_suffix(key), want) << key;
}

TEST(PageCounters, MilestonesAndFeatureNamesFromThePage) {
  (void)take_usage_counts();
  (void)take_usage_milestones();
  // Unknown names are dropped, 20000 is capped at 10000 and 0 counts as 1. The known huni name
  // becomes a milestone, not a counter.
  const std::vector<olcum::PageCounterPair> pairs = {
      {"huni.ilk_karar", 5},      {"huni.bilinmeyen", 1},     {"ozellik.yok_boyle", 1},
      {"activity.durdur", 20000}, {"eleme.yuzey.izgara", 0},  {"ortam.dil.tr", 1},
      {"ortam.dil.turk", 1},      {"soru.kurgu.denemedim", 1}};
  olcum::count_page_pairs(pairs);
  EXPECT_EQ(take_usage_milestones(), std::vector<std::string>{"ilk_karar"});
  const std::map<std::string, std::uint64_t> want = {{"activity.durdur", 10000},
                                                     {"eleme.yuzey.izgara", 1},
                                                     {"ortam.dil.tr", 1},
                                                     {"soru.kurgu.denemedim", 1}};
  EXPECT_EQ(take_usage_counts(), want);
}

TEST(PageCounters, AWrongResultCountsOnceWithItsDecile) {
  (void)take_usage_counts();
  {
    std::lock_guard lock(usage_mutex());
    search::usage_records_locked().last_search = search::SearchMeasurement{{}, {4, 5}, {{4, "7"}}};
  }
  const auto* command = lib::built_command("alpha_arama_yanlis");
  ASSERT_NE(command, nullptr);
  // The second 4 adds nothing, 5 has no label and counts as "na", and 6 is outside the search; the
  // handler still succeeds each time.
  for (int klip : {4, 4, 5, 6}) {
    app::CommandCall call{
        "alpha_arama_yanlis", nlohmann::json{{"klip", klip}}, std::nullopt, nullptr, {}};
    EXPECT_TRUE(command->handler(call).has_value());
  }
  const std::map<std::string, std::uint64_t> want = {{"arama.yanlis.7", 1}, {"arama.yanlis.na", 1}};
  EXPECT_EQ(take_usage_counts(), want);
  search::clear_usage_records();
}

TEST(Benchmark, RunCountsAndStatistics) {
  const std::pair<std::optional<std::uint64_t>, std::uint64_t> runs[] = {
      {std::nullopt, 1}, {0, 1}, {5, 5}, {50, 50}, {80, 50}};
  for (const auto& [asked, want] : runs) EXPECT_EQ(olcum::benchmark_runs(asked), want);
  const olcum::RunStatistics four = olcum::run_statistics({4.0, 1.0, 3.0, 2.0}, 9.0);
  EXPECT_EQ(four.best, 1.0);
  EXPECT_EQ(four.median, 3.0);  // the third smallest of four
  EXPECT_EQ(four.worst, 4.0);
  // Without any times, the second argument stands in for all three figures.
  const olcum::RunStatistics none = olcum::run_statistics({}, 9.0);
  EXPECT_EQ(none.best, 9.0);
  EXPECT_EQ(none.median, 9.0);
  EXPECT_EQ(none.worst, 9.0);
}

}  // namespace
}  // namespace corvak
