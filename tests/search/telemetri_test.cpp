// Search telemetry over a hand-moved clock: the rhythm counters between two
// searches, the pending search counted only after 2 s, the slow count, the
// deciles of the last results and the analysis keys.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "makine/machine_clock.h"
#include "runtime/usage_counts.h"
#include "search/search_measurement.h"
#include "search/telemetri.h"

namespace corvak::search {
namespace {

using namespace std::chrono_literals;

// The tests record searches and chip listings at times set by a hand-moved clock, then read the
// counters and the last stored records. The counters outlive a test, so SetUp takes a snapshot and
// moved() reports only the growth since then. A search stays pending until a later one is
// recorded, so a test has to search again before the first one's counts can be seen.
class SearchTelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    makine::set_mono_clock(clock_);
    clear_usage_records();
    before_ = usage_counts_snapshot();
  }
  void TearDown() override {
    makine::reset_clocks();
    clear_usage_records();
  }
  // A key absent from the snapshot counts as zero, so a counter first touched during the test
  // gives its full value.
  std::uint64_t moved(const std::string& key) {
    const auto it = before_.find(key);
    return usage_count(key) - (it == before_.end() ? 0 : it->second);
  }
  void search(bool found, double ms = 10, std::vector<std::string> keys = {}) {
    const std::vector<std::int64_t> ids =
        found ? std::vector<std::int64_t>{1, 2} : std::vector<std::int64_t>{};
    record_search_telemetry(ids, keys, false, ms);
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::map<std::string, std::uint64_t> before_;
};

// An earlier search with results gives no rhythm count after 1 s, a rewrite after 10 s and an
// untouched result after 40 s. After an empty search, 30 s still counts as a new try but 61 s does
// not.
TEST_F(SearchTelemetryTest, TheGapBetweenTwoSearchesDecidesTheRhythmCounters) {
  struct Case {
    bool first_found;
    std::chrono::seconds gap;
    const char* key;     // the counter the second search moves, or none
    bool first_counted;  // the first search's pending record was counted
  };
  const Case cases[] = {
      {true, 1s, nullptr, false},
      {true, 10s, "arama.yeniden_yazildi", true},
      {true, 40s, "arama.dokunulmadi", true},
      {false, 30s, "arama.bos_sonrasi.yeniden", true},
      {false, 61s, nullptr, true},
  };
  const char* rhythm[] = {"arama.yeniden_yazildi", "arama.dokunulmadi",
                          "arama.bos_sonrasi.yeniden"};
  for (const Case& c : cases) {
    // Each row needs a fresh snapshot and no pending search. Otherwise the second search of the
    // row before would be the predecessor of this row's first one.
    SetUp();
    search(c.first_found);
    clock_->advance(c.gap);
    search(true);
    for (const char* key : rhythm)
      EXPECT_EQ(moved(key), c.key && std::string(c.key) == key ? 1u : 0u)
          << c.gap.count() << " " << key;
    // The second search is still pending here, so the total can only come from the first: 0 after
    // a gap of 1 s, 1 after the longer gaps.
    EXPECT_EQ(moved("arama.toplam"), c.first_counted ? 1u : 0u) << c.gap.count();
  }
}

TEST_F(SearchTelemetryTest, APendingSearchIsCountedWithItsTimeKeysAndSlowness) {
  // 2000 ms sits exactly on the slow limit and must count as slow.
  search(false, 2000, {"sense_deniz", "Karanlik", "blurry"});
  clock_->advance(3s);
  search(true, 1999.4);
  EXPECT_EQ(moved("arama.toplam"), 1u);
  EXPECT_EQ(moved("arama.bos"), 1u);
  EXPECT_EQ(moved("arama.ms"), 2000u);
  EXPECT_EQ(moved("arama.yavas"), 1u);
  EXPECT_EQ(moved("cip.sense_deniz.arama"), 1u);
  EXPECT_EQ(moved("cip.blurry.arama"), 1u);
  // The total is still 1 and the first search was empty, yet this counter has already moved while
  // the second search is pending.
  EXPECT_EQ(moved("arama.sonuclu"), 1u);
  clock_->advance(3s);
  search(true);
  EXPECT_EQ(moved("arama.yavas"), 1u);  // 1999.4 ms is not slow
  // The sum is kept in whole milliseconds: 1999.4 adds 1999, which makes 3999.
  EXPECT_EQ(moved("arama.ms"), 2000u + 1999u);
}

TEST_F(SearchTelemetryTest, TheLastResultsCarryTheDecileOfTheirBestScore) {
  search(true);
  // Clip 1 takes its best score, 0.87, which lies in decile 8; the missing score is passed over.
  // Clip 2 has no score at all and gets "na".
  store_result_deciles(std::vector<std::int64_t>{1, 2},
                       {{1, {std::nullopt, 0.42f, 0.87f}}, {2, {std::nullopt}}});
  // The records are reached by reference, so the lock is held until the last check.
  std::lock_guard lock(usage_mutex());
  const auto& last = usage_records_locked().last_search;
  ASSERT_TRUE(last);
  EXPECT_EQ(last->undecided, (std::set<std::int64_t>{1, 2}));
  EXPECT_EQ(last->labels, (std::map<std::int64_t, std::string>{{1, "8"}, {2, "na"}}));
}

TEST_F(SearchTelemetryTest, AChipListingCountsNewKeysOnceAndKeepsItsSceneClips) {
  const std::vector<std::int64_t> rows = {4, 5, 6};
  record_chip_listing(std::vector<std::string>{"blurry"}, rows);
  EXPECT_EQ(moved("cip.blurry.secim"), 1u);
  EXPECT_EQ(moved("cip.blurry.klip"), 0u);  // no scene chip: no chip ids
  {
    std::lock_guard lock(usage_mutex());
    const auto& last = usage_records_locked().last_chip_listing;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->keys, std::vector<std::string>{"blurry"});
    EXPECT_TRUE(last->undecided.empty());
  }
  // Only the two added keys count as selected. The scene key also adds the three listed rows to
  // its clip count and makes them the undecided ids.
  record_chip_listing(std::vector<std::string>{"blurry", "karanlik", "sense_gece"}, rows);
  EXPECT_EQ(moved("cip.blurry.secim"), 1u);  // not new
  EXPECT_EQ(moved("cip.karanlik.secim"), 1u);
  EXPECT_EQ(moved("cip.karanlik.klip"), 3u);
  EXPECT_EQ(moved("cip.sense_gece.secim"), 1u);
  {
    std::lock_guard lock(usage_mutex());
    const auto& last = usage_records_locked().last_chip_listing;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->undecided, (std::set<std::int64_t>{4, 5, 6}));
  }
  // A listing without chips drops the stored one.
  record_chip_listing(std::vector<std::string>{}, rows);
  std::lock_guard lock(usage_mutex());
  EXPECT_FALSE(usage_records_locked().last_chip_listing);
}

// "Karanlik" fails on its capital, "vertical" is no analysis key and the last one is too long at
// 66 characters. A bare "sense_" passes.
TEST(AnalysisFilterKeysTest, OnlyLowercaseAnalysisKeysSortedOnce) {
  const std::vector<std::string> keys = {
      "sense_konu_deniz", "blurry",   "sense_konu_deniz", "Karanlik",
      "karanlik",         "vertical", "sense_",           "sense_" + std::string(60, 'a')};
  EXPECT_EQ(analysis_filter_keys(keys),
            (std::vector<std::string>{"blurry", "karanlik", "sense_", "sense_konu_deniz"}));
}

}  // namespace
}  // namespace corvak::search
