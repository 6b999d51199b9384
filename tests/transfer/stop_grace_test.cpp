// A watch that begins after the job saw the user's stop (a job's end writes
// after its loop was left by the stop) gives its work only what is left of
// the stop's grace: the job answers within the grace of the stop itself, not
// of each watch that follows it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/volume_answers.h"
#include "support/temp_dir.h"
#include "transfer/target_work.h"

namespace corvak::transfer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct StopCase {
  const char* name;
  std::chrono::milliseconds stop_seen_before;  // how long before the watch began
  std::chrono::milliseconds work_lasts;
  bool work_done;
  std::chrono::milliseconds answered_within;
};
void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class StopGrace : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopGrace, CountsFromTheStopTheJobSaw) {
  const StopCase& c = GetParam();
  testing::TempDir dir;
  auto work = std::make_shared<TargetWork>(dir.path());
  TargetWatcher watcher(work, dir.path(), [] { return true; }, {});
  const auto began = Clock::now();
  watcher.stop_seen_at(began - c.stop_seen_before);
  const auto value = watcher.run([lasts = c.work_lasts] {
    TargetWork::Call call;
    std::this_thread::sleep_for(lasts);
    return 1;
  });
  const auto took = Clock::now() - began;
  EXPECT_EQ(value.has_value(), c.work_done);
  EXPECT_EQ(watcher.verdict(), c.work_done ? TargetVerdict::Working : TargetVerdict::Stopped);
  EXPECT_LT(took, c.answered_within)
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_TRUE(work->cancelled());
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopGrace,
    ::testing::Values(
        // The grace was spent on the loop: hung work is left at the first look.
        StopCase{"GraceSpent", kStopGrace, 2000ms, false, kStopGrace / 2},
        // Some of it is left: work that comes back within it is waited for.
        StopCase{"GraceLeft", kStopGrace / 4, 100ms, true, kStopGrace / 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvak::transfer
