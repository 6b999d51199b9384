#include "platform/volume_answers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/volumes.h"
#include "support/stall_limit.h"
#include "support/temp_dir.h"
#include "transfer/hung_volume_checks.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The mount table's answer is the device comparison's, for mount points
// however spelt and for what lies inside them.
TEST(IsMountPointByTable, AnswersAsTheDeviceComparisonDoes) {
  testing::TempDir dir;
  const struct {
    fs::path path;
    bool mount_point;
  } cases[] = {
      {"/", true},
      {"/proc", true},
      {"/proc/", true},
      {"/proc/./", true},
      {"/proc/self", false},
      {"/proc/self/status", false},
      {dir.path(), false},
      {dir.path() / "not-there", false},
      {"/corvak-no-such-folder", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_mount_point_by_table(c.path), c.mount_point) << c.path;
    // is_mount_point takes its paths without a trailing separator.
    if (fs::exists(c.path) && c.path.has_filename())
      EXPECT_EQ(is_mount_point(c.path), c.mount_point) << c.path;
  }
}

// A stop is the user's: a call that is only slow, left by the stop, names no
// volume, holds none and says it was left by the stop, in the several-volume
// form and the single one. Without a stop, the while-they-answer form waits
// for a slow call past the stall limit, and the plain form leaves it at the
// limit holding the volume.
TEST(AskVolumes, AStopBlamesNoVolume) {
  testing::TempDir disk;
  enum class Form { Several, Single };
  const struct {
    const char* name;
    Form form;
    bool stops;
    bool answered;
    bool held;
  } cases[] = {
      {"several, slow past the limit", Form::Several, false, true, false},
      {"several, stopped", Form::Several, true, false, false},
      {"single, stopped", Form::Single, true, false, false},
      {"single, slow past the limit", Form::Single, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ShortStallLimit limit(c.stops ? 20s : 300ms);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    const auto slow = [ended] {
      std::this_thread::sleep_for(2500ms);
      ended->store(true);
    };
    const auto asked_at = Clock::now();
    // The stop comes once the call runs: one already there asks nothing.
    const auto stop = [&c, asked_at] { return c.stops && Clock::now() - asked_at >= 200ms; };
    bool answered = false;
    if (c.form == Form::Several) {
      const AskedVolumes asked = ask_volumes_while_they_answer({disk.path()}, slow, stop);
      answered = asked.answered;
      EXPECT_EQ(asked.left_by_stop, c.stops);
      EXPECT_TRUE(asked.silent.empty()) << asked.silent;
    } else {
      answered = ask_volume(disk.path(), slow, stop);
    }
    EXPECT_EQ(answered, c.answered);
    if (c.stops) EXPECT_LE(Clock::now() - asked_at, 200ms + kStopGrace + 500ms);
    EXPECT_EQ(on_stuck_volume(disk.path()), c.held);
    EXPECT_TRUE(testing::holds_within(10s, [&] { return ended->load(); }));
    EXPECT_TRUE(testing::holds_within(5s, [&] { return !on_stuck_volume(disk.path()); }));
  }
}

}  // namespace
}  // namespace corvak
