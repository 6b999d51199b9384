// The user's stop of a quick copy from a card (a bindfs view of a folder)
// in the middle of a large clip's read, with the default stall limit: while
// the clip's bytes still arrive the clip is copied to its end; once the card
// hangs the stop is answered within its grace and a little more, and the
// copy it left places nothing, not even when the card answers again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "kopya/quick_copy.h"
#include "platform/volume_call.h"
#include "support/fuse_view.h"
#include "support/temp_dir.h"

namespace corvak::kopya {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FuseView;
using testing::TempDir;

// Larger than the copy's read-ahead, so that the card is still read when
// the stop comes.
const std::string kClip(128 << 20, 'c');

// Bytes on the target under any name: the clip's temporary copy is on its way.
bool target_has_bytes(const fs::path& target) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(target, ec)) {
    if (entry.is_regular_file(ec) && entry.file_size(ec) > 0) return true;
  }
  return false;
}

struct StopCase {
  const char* name;
  bool card_hangs;  // at the stop; else it keeps serving, slowly
};

class QuickCopyCardStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(QuickCopyCardStop, TheClipInProgressFinishesWhileItMovesAndIsLeftOnceItHangs) {
  const StopCase& c = GetParam();
  ASSERT_EQ(reader_stall_limit(), kReaderStallLimit);
  TempDir served, media, target;
  fs::create_directories(served / "DCIM");
  testing::write_file(served / "DCIM/big.mov", kClip);
  testing::write_file(served / "DCIM/next.mov", "n");
  FuseView card(served.path(), media.path() / "CARD");
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  // Slow enough that the stop lands inside the clip's read, quick enough
  // that a block of it arrives well within the stop's grace.
  ASSERT_TRUE(card.slow_down(120ms, 20ms));

  auto run = std::async(std::launch::async, [&] {
    return quick_copy({(card / "DCIM/big.mov").string(), (card / "DCIM/next.mov").string()},
                      target.path().string(), {});
  });
  const fs::path& copied = target.path();
  const auto deadline = Clock::now() + 30s;
  while (!target_has_bytes(copied) && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(target_has_bytes(copied)) << "the clip's copy never started";
  if (c.card_hangs) {
    ASSERT_TRUE(card.stop());
    std::this_thread::sleep_for(1s);
  }
  const auto stopped = Clock::now();
  EXPECT_TRUE(quick_copy_stop());
  const bool answered = run.wait_for(c.card_hangs ? 5s : 60s) == std::future_status::ready;
  const auto took = Clock::now() - stopped;
  card.resume();
  ASSERT_TRUE(answered) << "no answer to the stop";
  const auto result = run.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["durduruldu"], true) << result->dump();
  EXPECT_FALSE(fs::exists(copied / "next.mov")) << "a file started after the stop";
  if (!c.card_hangs) {
    EXPECT_EQ((*result)["kopyalanan"], 1) << result->dump();
    EXPECT_TRUE(testing::read_file(copied / "big.mov") == kClip) << "the clip's copy differs";
    return;
  }
  EXPECT_LE(took, 2s) << result->dump();
  EXPECT_EQ((*result)["kopyalanan"], 0) << result->dump();
  EXPECT_FALSE(quick_copy_status()["calisiyor"].get<bool>());

  // The read left in the kernel comes back now; the copy it was for has
  // been given up: no clip placed, no temporary copy left.
  std::this_thread::sleep_for(2s);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(copied, ec))
    ADD_FAILURE() << "left at the target: " << entry.path().filename();
}

INSTANTIATE_TEST_SUITE_P(Cards, QuickCopyCardStop,
                         ::testing::Values(StopCase{"StillServing", false},
                                           StopCase{"HungMidRead", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvak::kopya
