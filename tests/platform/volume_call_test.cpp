// The registry of calls left on volumes: a volume a job found silent is
// silent for every caller (a list's look does not start a thread on it, a
// watched call answers silent at once) until the last call left on it comes
// back; a list's short look left behind keeps further looks off the volume
// but is no verdict for a job.
#include "platform/volume_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/bounded_look.h"
#include "transfer/hung_volume_checks.h"

namespace corvak {
namespace {

using namespace std::chrono_literals;

TEST(VolumeRegistry, ASilentVolumeIsSilentForEveryCallerUntilItsLastCallComesBack) {
  const std::filesystem::path volume = "/media/u/REGISTRY";
  hold_silent(volume);
  hold_silent(volume / "");  // the same volume, however written
  auto started = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(look_at_volume(volume, [started](const LookStep&) { *started = true; }));
  EXPECT_FALSE(*started);
  EXPECT_TRUE(volume_look_pending(volume));
  const VolumeCallEnd end = run_on_volumes(
      {volume}, [started] { *started = true; }, {}, {}, std::source_location::current());
  EXPECT_EQ(end.end, VolumeEnd::silent);
  EXPECT_EQ(end.volume, volume);
  EXPECT_FALSE(*started);
  EXPECT_EQ(silent_volumes(), std::vector<std::filesystem::path>{volume});
  // A job stopped before it asked blames no volume: its verdict is the stop.
  const VolumeCallEnd after_stop = run_on_volumes(
      {volume}, [started] { *started = true; }, [] { return true; }, {},
      std::source_location::current());
  EXPECT_EQ(after_stop.end, VolumeEnd::stopped);
  EXPECT_TRUE(after_stop.volume.empty());
  EXPECT_FALSE(*started);

  release_silent(volume);
  EXPECT_TRUE(volume_is_silent(volume)) << "one of two calls is still left on it";
  release_silent(volume);
  EXPECT_FALSE(volume_is_silent(volume));
  EXPECT_FALSE(any_volume_silent());
  EXPECT_EQ(look_once(volume, [] { return 7; }), 7);
}

TEST(VolumeRegistry, AListsLookLeftBehindKeepsLooksOffButBlamesNoVolume) {
  const std::filesystem::path volume = "/media/u/SLOWLIST";
  auto release = std::make_shared<std::promise<void>>();
  const std::shared_future<void> released = release->get_future().share();
  EXPECT_FALSE(look_once(volume, [released] {
    released.wait();
    return 1;
  }));
  EXPECT_TRUE(volume_look_pending(volume));
  EXPECT_FALSE(volume_is_silent(volume));
  EXPECT_TRUE(silent_volumes().empty());
  const VolumeCallEnd end = run_on_volumes(
      {volume}, [] {}, {}, {}, std::source_location::current());
  EXPECT_EQ(end.end, VolumeEnd::answered);
  release->set_value();
  EXPECT_TRUE(testing::holds_within(5s, [&] { return !volume_look_pending(volume); }));
}

}  // namespace
}  // namespace corvak
