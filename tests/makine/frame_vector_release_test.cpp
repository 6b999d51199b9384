// The machine monitor frees the frame vectors after ten idle minutes, logs
// it once, never waits for a cache someone holds, and the next use loads again.
#include <gtest/gtest.h>

#include "machine_fixture.h"
#include "makine/candidates.h"
#include "makine/monitor.h"
#include "metin_vektor.h"
#include "sense/frame_vector_cache.h"

namespace corvak::makine {
namespace {

// Stores one embedding, loads it through the cache, then moves the test clock and runs monitor
// cycles by hand. The outcome is read from two places: how often this message is in the log, and
// the last-use stamp, which is zero once the vectors are gone.
constexpr std::string_view kReleased = "arama vektörleri boşta, bellekten bırakıldı";

class FrameVectorReleaseTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // The monitor frees the vectors through this hook, so it is set before any cycle runs and
    // emptied again in TearDown.
    set_idle_release(sense::release_idle_frame_vectors);
    sense::drop_frame_vector_cache();
    with_db([](db::Connection& db) {
      ASSERT_TRUE(
          db.exec("INSERT INTO files (id, path, file_name, size, mtime, created_at) "
                  "VALUES (1, '/a.mov', 'a.mov', 1, 1, 0)"));
      auto insert = db.prepare(
          "INSERT INTO embeddings (file_id, start_ms, model, dim, vec) VALUES (1, 0, ?1, 2, ?2)");
      ASSERT_TRUE(insert);
      ASSERT_TRUE(insert->bind(1, visual_model_id()));
      const float v[] = {1, 0};
      ASSERT_TRUE(insert->bind_blob(2, metin_vektor::vector_to_blob(v)));
      ASSERT_TRUE(insert->run());
    });
  }
  void TearDown() override {
    sense::drop_frame_vector_cache();
    set_idle_release({});
    MachineTest::TearDown();
  }
  // Asking is itself a use: it loads the vectors if needed and renews the stamp. The guard ends
  // with the lambda, so a later cycle does not find the cache held.
  bool use_is_warm() {
    return with_db([](db::Connection& db) {
      auto guard = sense::lock_frame_vector_cache(db);
      EXPECT_TRUE(guard);
      EXPECT_EQ(guard ? guard->count() : 0u, 1u);
      return guard && guard->warm();
    });
  }
};

TEST_F(FrameVectorReleaseTest, IdleVectorsAreFreedOnceAndLoadedAgain) {
  EXPECT_FALSE(use_is_warm());
  EXPECT_EQ(sense::frame_vectors_last_use.load(), now_ms() / 1000);

  advance_ms(599'000);
  run_machine_monitor_cycle(*state_);
  EXPECT_EQ(count_of(log_text(), std::string(kReleased)), 0u) << "599 s is not idle yet";
  EXPECT_TRUE(use_is_warm()) << "and the use moved the stamp";

  // Idle time counts from the use just above, and exactly 600 s is enough.
  advance_ms(600'000);
  {
    auto held = sense::hold_frame_vector_cache_for_tests();
    run_machine_monitor_cycle(*state_);  // must come back although the cache is held
  }
  EXPECT_EQ(count_of(log_text(), std::string(kReleased)), 0u) << "a held cache is skipped";
  EXPECT_NE(sense::frame_vectors_last_use.load(), 0u) << "the stamp stays for a later try";

  // The first cycle frees the vectors and zeroes the stamp; the second finds nothing to free, so
  // the message count stays at 1.
  run_machine_monitor_cycle(*state_);
  run_machine_monitor_cycle(*state_);
  EXPECT_EQ(count_of(log_text(), std::string(kReleased)), 1u);
  EXPECT_EQ(sense::frame_vectors_last_use.load(), 0u);
  EXPECT_FALSE(use_is_warm()) << "the next use loads in full";
}

}  // namespace
}  // namespace corvak::makine
