// Four probe workers share one list: every pair is probed once, results land
// under their keys and the stage counter counts each probe.
#include "db/probe_worker.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvak::db {
namespace {

// Runs the probe worker over a guarded work list, first with four threads sharing the list, the
// results and the counter, then with a poisoned list lock. The list is filled before any worker
// starts, and results are read after all have joined.
TEST(ProbeWorkerTest, FourWorkersShareTheList) {
  Guarded<ProbeWorkList> work;
  {
    auto list = work.lock();
    // Keys repeat after 90, so k0 to k9 occur twice: 100 probes but 90 results. k5 belongs to /m/5
    // and /m/95, and either may be stored last.
    for (int i = 0; i < 100; ++i) {
      (*list)->items.emplace_back("k" + std::to_string(i % 90), "/m/" + std::to_string(i));
    }
  }
  Guarded<ProbeResults<std::string>> results;
  StageCounter stage;
  const std::function<std::string(const std::filesystem::path&)> probe =
      [](const std::filesystem::path& p) { return p.filename().string(); };
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&] { run_probe_worker(work, results, probe, stage); });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(stage.count.load(), 100u);
  auto map = results.lock();
  EXPECT_EQ((*map)->size(), 90u);
  EXPECT_EQ((*map)->at("k89"), "89");
  EXPECT_TRUE((*map)->at("k5") == "5" || (*map)->at("k5") == "95");
}

TEST(ProbeWorkerTest, ABrokenListLockEndsTheWorker) {
  Guarded<ProbeWorkList> work;
  (*work.lock())->items.emplace_back("k", "/m/a");
  // An item is still waiting, so a count of 0 shows the worker returned without probing it.
  work.poison();
  Guarded<ProbeResults<int>> results;
  StageCounter stage;
  run_probe_worker<int>(
      work, results, [](const std::filesystem::path&) { return 1; }, stage);
  EXPECT_EQ(stage.count.load(), 0u);
}

}  // namespace
}  // namespace corvak::db
