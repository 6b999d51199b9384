/*
 * Tests three in-memory stores: usage counts by key, chip checks waiting to be taken, and
 * milestones reached. They outlive a single test, so tests that depend on the whole content first
 * take and drop what earlier ones left, and the others rely on keys of their own. Taking a store
 * returns its content and leaves it empty.
 */
#include "runtime/usage_counts.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace corvak {
namespace {

// The accepted keys use lowercase ASCII letters, digits, dots and underscores, up to 64 bytes.
// Capitals, hyphens, spaces, non-ASCII letters and the empty key are refused without an error, and
// their count reads as 0.
TEST(UsageCounts, OnlyWellFormedKeysAndNonZeroCountsAreAdded) {
  const std::pair<std::string, bool> keys[] = {
      {"yanprog.kod.corvak_ocr.s11", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {"Buyuk", false},
      {"tire-li", false},
      {"boşluk var", false},
      {"ç", false},
  };
  for (const auto& [key, counted] : keys) {
    add_usage_count(key, 2);
    add_usage_count(key, 0);
    EXPECT_EQ(usage_count(key), counted ? 2u : 0u) << key;
  }
}

TEST(UsageCounts, ConcurrentAddsAreAllKept) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) add_usage_count("surec.sinir_asti", 1);
    });
  }
  // All threads must be joined before reading, or the total could be taken too early. 8 threads
  // with 1000 adds each give 8000.
  for (auto& t : threads) t.join();
  EXPECT_EQ(usage_count("surec.sinir_asti"), 8000u);
  EXPECT_EQ(usage_counts_snapshot().at("surec.sinir_asti"), 8000u);
}

TEST(PendingChipChecks, AreTakenOutWholeAndStopGrowingAtTheLimit) {
  (void)take_pending_chip_checks();
  std::vector<ChipCheck> many(kMostPendingChipChecks - 1, ChipCheck{1, "sense_a"});
  ASSERT_TRUE(queue_chip_checks(many));
  // One below the limit: the whole batch still goes in, past the limit...
  const std::vector<ChipCheck> three{{2, "sense_b"}, {3, "sense_b"}, {4, "sense_b"}};
  EXPECT_TRUE(queue_chip_checks(three));
  // ...and then nothing more until the queue is emptied.
  EXPECT_FALSE(queue_chip_checks(three));
  auto taken = take_pending_chip_checks();
  // The limit is tested before a batch, not after it: (limit - 1) + 3 = limit + 2. A batch is
  // never split.
  ASSERT_EQ(taken.size(), kMostPendingChipChecks + 2);
  EXPECT_EQ(taken.back(), (ChipCheck{4, "sense_b"}));
  EXPECT_TRUE(take_pending_chip_checks().empty());
  EXPECT_TRUE(queue_chip_checks(three));
  EXPECT_EQ(take_pending_chip_checks(), three);
}

}  // namespace
}  // namespace corvak

namespace corvak {
namespace {

TEST(UsageCounts, ANewKeyIsIgnoredOnceAThousandAreHeld) {
  (void)take_usage_counts();
  for (std::size_t i = 0; i < kMostUsageKeys; ++i)
    add_usage_count("anahtar." + std::to_string(i), 1);
  // The table is full now, so this new key is dropped, while the held key below still goes from 1
  // to 3.
  add_usage_count("anahtar.fazla", 1);
  add_usage_count("anahtar.7", 2);
  const auto held = take_usage_counts();
  EXPECT_EQ(held.size(), kMostUsageKeys);
  EXPECT_FALSE(held.contains("anahtar.fazla"));
  EXPECT_EQ(held.at("anahtar.7"), 3u) << "a held key still counts";
  EXPECT_TRUE(take_usage_counts().empty());
}

TEST(UsageMilestones, OnlyKnownNamesOnceEachInTheOrderReached) {
  (void)take_usage_milestones();
  for (const char* name : {"ilk_karar", "acilis", "ilk_karar", "bilinmeyen", "", "Acilis",
                           "ice_aktarma", "ilk_disa_aktarma"})
    record_usage_milestone(name);
  // The second ilk_karar is dropped and the first keeps its place. Unknown names are ignored, and
  // so is Acilis, because the match is case-sensitive.
  EXPECT_EQ(take_usage_milestones(),
            (std::vector<std::string>{"ilk_karar", "acilis", "ice_aktarma", "ilk_disa_aktarma"}));
  EXPECT_TRUE(take_usage_milestones().empty());
}

}  // namespace
}  // namespace corvak
