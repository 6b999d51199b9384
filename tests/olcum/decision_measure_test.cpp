// What a stored decision tells the usage measurement, with the monotonic
// clock moved by hand: which states count, the rhythm of deciding, decisions
// after a similar-clips lookup, and the clips of the last search and chip
// listing, each counted once.
#include "olcum/decision_measure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "makine/machine_clock.h"
#include "runtime/usage_counts.h"
#include "search/search_measurement.h"

namespace corvak::katalog {
namespace {

using namespace std::chrono_literals;
using Counts = std::map<std::string, std::uint64_t>;

// Usage counts, milestones, chip checks and search records outlive a single call, so the fixture
// empties them before a test fills them. Several tests then compare the entire count map, where
// one leftover entry would fail them.
class DecisionMeasureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the hand-moved clock installed, time stands still between calls, so decisions made
    // without an advance are exactly 0 seconds apart.
    makine::set_mono_clock(clock_);
    search::clear_usage_records();
    (void)take_usage_counts();
    (void)take_usage_milestones();
    (void)take_pending_chip_checks();
  }
  void TearDown() override {
    makine::reset_clocks();
    search::clear_usage_records();
    (void)take_pending_chip_checks();
  }

  // Stamps the record with the current manual time, so advancing the clock afterwards is what ages
  // it. A clip id with no entry in labels is later counted under "na".
  void search(const Ids& ids, std::map<std::int64_t, std::string> labels) {
    std::lock_guard lock(usage_mutex());
    search::usage_records_locked().last_search =
        search::SearchMeasurement{clock_->now(), {ids.begin(), ids.end()}, std::move(labels)};
  }
  void chip_listing(std::vector<std::string> keys, const Ids& ids) {
    std::lock_guard lock(usage_mutex());
    search::usage_records_locked().last_chip_listing =
        search::ChipMeasurement{std::move(keys), clock_->now(), {ids.begin(), ids.end()}};
  }
  // The guard is a temporary that lasts until the end of the statement, so the timing lock is free
  // again before the decision under test runs.
  void similar_lookup() {
    (*search::decision_timing().lock())->last_similar_lookup = clock_->now();
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

TEST_F(DecisionMeasureTest, OnlyTheThreeStatesAreMeasured) {
  const std::optional<std::string> ignored[] = {std::nullopt, "", "Keep", "rejected", "keep "};
  // States are matched exactly: a capital letter or a trailing space is enough to have the
  // decision ignored. It also leaves last_decision unset, so it starts no interval.
  for (const auto& state : ignored) olcum::record_state_decision({1, 2}, state);
  EXPECT_EQ(take_usage_counts(), Counts{});
  EXPECT_EQ(take_usage_milestones(), std::vector<std::string>{});
  EXPECT_FALSE((*search::decision_timing().lock())->last_decision);

  olcum::record_state_decision({1, 2}, "maybe");
  olcum::record_state_decision({3}, "reject");
  // A keep without clips adds no karar.keep but still belongs to the rhythm: three decisions at
  // the same instant give two intervals, both in lt2.
  olcum::record_state_decision({}, "keep");
  EXPECT_EQ(take_usage_counts(),
            (Counts{{"karar.maybe", 2}, {"karar.reject", 1}, {"eleme.karar_aralik_sn.lt2", 2}}));
  EXPECT_EQ(take_usage_milestones(), std::vector<std::string>{"ilk_karar"});
}

TEST_F(DecisionMeasureTest, TheIntervalCountsFromTheSecondDecisionOn) {
  olcum::record_state_decision({1}, "keep");
  EXPECT_EQ(usage_count("eleme.karar_aralik_sn.lt2") + usage_count("eleme.karar_aralik_sn.lt5"),
            0u);
  // Upper bounds are exclusive, so 5 s falls in lt15 and 60 s in ge60. Every step is itself a
  // decision, and the next wait is measured from it, not from the first one.
  const std::pair<std::chrono::seconds, const char*> steps[] = {
      {3s, "lt5"}, {1s, "lt2"}, {5s, "lt15"}, {59s, "lt60"}, {60s, "ge60"}, {4000s, "ge60"}};
  for (const auto& [wait, bucket] : steps) {
    clock_->advance(wait);
    const std::string key = std::string("eleme.karar_aralik_sn.") + bucket;
    // Counts are not drained between steps and ge60 comes up twice, so the check is on the
    // increase, not the total.
    const auto before = usage_count(key);
    olcum::record_state_decision({1}, "keep");
    EXPECT_EQ(usage_count(key), before + 1) << wait.count() << " s";
  }
}

TEST_F(DecisionMeasureTest, ADecisionSoonAfterASimilarLookupCountsOnce) {
  // The limit of 30 s is inclusive. The first decision clears the lookup whether or not it was in
  // time, so the second finds nothing to count.
  for (const auto& [wait, counted] : {std::pair{30s, 1u}, std::pair{31s, 0u}}) {
    (void)take_usage_counts();
    similar_lookup();
    clock_->advance(wait);
    olcum::record_state_decision({1}, "keep");
    olcum::record_state_decision({2}, "keep");
    EXPECT_EQ(usage_count("benzer.karar_30sn"), counted) << wait.count() << " s";
    EXPECT_FALSE((*search::decision_timing().lock())->last_similar_lookup);
  }
}

TEST_F(DecisionMeasureTest, ASearchResultCountsOnceWithItsLabel) {
  search({1, 2, 3}, {{1, "7"}, {3, "2"}});
  // The plain count takes the ids as given, so this call adds 4 and the next one 1, making 5. The
  // search count takes clips 1 and 2 once each and skips 9, which was not in the result. Clip 1
  // brings label 7, clip 2 has none and goes to "na", and the rejected clip 3 adds no label count.
  olcum::record_state_decision({1, 1, 2, 9}, "keep");
  olcum::record_state_decision({1}, "keep");
  olcum::record_state_decision({3}, "reject");
  EXPECT_EQ(take_usage_counts(), (Counts{{"karar.keep", 5},
                                         {"karar.reject", 1},
                                         {"arama.karar.keep", 2},
                                         {"arama.karar.reject", 1},
                                         {"arama.dogru.7", 1},
                                         {"arama.dogru.na", 1},
                                         {"eleme.karar_aralik_sn.lt2", 2}}));
}

TEST_F(DecisionMeasureTest, RecordsCountUpTo1800SecondsOld) {
  for (const auto& [age, counted] : {std::pair{1800s, 1u}, std::pair{1801s, 0u}}) {
    (void)take_usage_counts();
    // A new search and listing in each round make clip 5 countable again; the old records have
    // already spent it.
    search({5}, {});
    chip_listing({"sense_drone"}, {5});
    clock_->advance(age);
    olcum::record_state_decision({5}, "maybe");
    EXPECT_EQ(usage_count("arama.karar.maybe"), counted) << age.count() << " s";
    EXPECT_EQ(usage_count("cip.sense_drone.maybe"), counted) << age.count() << " s";
  }
}

TEST_F(DecisionMeasureTest, ChipKeepsQueueChecksWhileFewerThan5000Wait) {
  const std::vector<ChipCheck> waiting(4999, ChipCheck{100, "sense_gece"});
  ASSERT_TRUE(queue_chip_checks(waiting));
  chip_listing({"sense_deniz", "sense_drone"}, {1, 2, 3, 4});
  // Room is checked once per chip key, before its checks are added. With 4999 waiting, sense_deniz
  // may still add all three, in the order of the decision, giving 5002; sense_drone then finds the
  // queue full.
  olcum::record_state_decision({3, 1, 2}, "keep");
  const auto queued = take_pending_chip_checks();
  ASSERT_EQ(queued.size(), 5002u);
  EXPECT_EQ(std::vector<ChipCheck>(queued.begin() + 4999, queued.end()),
            (std::vector<ChipCheck>{{3, "sense_deniz"}, {1, "sense_deniz"}, {2, "sense_deniz"}}));
  EXPECT_EQ(usage_count("cip.sense_deniz.keep"), 3u);
  EXPECT_EQ(usage_count("cip.sense_drone.keep"), 3u) << "counted though its checks were full";

  // Other states count but queue nothing; a clip counts once per listing.
  olcum::record_state_decision({4, 1}, "reject");
  // Clip 1 was already counted by the keep, so only clip 4 adds to the reject count.
  EXPECT_EQ(usage_count("cip.sense_deniz.reject"), 1u);
  EXPECT_TRUE(take_pending_chip_checks().empty());
}

TEST_F(DecisionMeasureTest, AnUntouchedSearchIsSettledByTheNextDecision) {
  for (const auto& [age, counted] : {std::pair{60s, 0u}, std::pair{61s, 1u}}) {
    (void)take_usage_counts();
    (*search::decision_timing().lock())->last_search = clock_->now();
    // The search must be more than 60 s old to count as untouched. The first decision clears it
    // either way, so the second cannot count it again.
    clock_->advance(age);
    olcum::record_state_decision({1}, "keep");
    olcum::record_state_decision({1}, "keep");
    EXPECT_EQ(usage_count("arama.dokunulmadi"), counted) << age.count() << " s";
    EXPECT_FALSE((*search::decision_timing().lock())->last_search);
  }
}

// Code that holds the timing lock may take the usage lock; a decision that
// took them the other way round would deadlock against it.
TEST_F(DecisionMeasureTest, TheTimingLockIsNeverTakenUnderTheUsageLock) {
  std::atomic<bool> stop{false};
  std::thread other([&] {
    // Takes the two locks in the permitted order over and over, so a decision holding the usage
    // lock while asking for the timing lock would soon block for good.
    while (!stop) {
      auto timing = search::decision_timing().lock();
      std::lock_guard usage(usage_mutex());
    }
  });
  auto deciding = std::async(std::launch::async, [&] {
    for (int i = 0; i < 2000; ++i) {
      similar_lookup();
      olcum::record_state_decision({i}, "keep");
    }
  });
  // This wait runs on real time; the manual clock does not affect it.
  const bool finished = deciding.wait_for(60s) == std::future_status::ready;
  stop = true;
  if (!finished) {
    ADD_FAILURE() << "the decision deadlocked against the permitted lock order";
    // Returning would hang as well, because the future from std::async waits for its task when
    // destroyed. Leaving the process at once skips destructors and joins.
    std::_Exit(1);
  }
  other.join();
}

TEST_F(DecisionMeasureTest, APoisonedTimingLockSkipsOnlyTheRhythm) {
  Guarded<search::DecisionTiming>& timing = search::decision_timing();
  search({1}, {});
  // Each test runs in a process of its own, so the poison stays with this one.
  timing.poison();
  // With the timing lock poisoned there is no interval count, while the state and search counts,
  // kept under the usage lock, go on as usual.
  olcum::record_state_decision({1}, "keep");
  olcum::record_state_decision({1}, "keep");
  EXPECT_EQ(take_usage_counts(),
            (Counts{{"karar.keep", 2}, {"arama.karar.keep", 1}, {"arama.dogru.na", 1}}));
}

}  // namespace
}  // namespace corvak::katalog
