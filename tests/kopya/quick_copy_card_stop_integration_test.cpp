// The user's stop of a quick copy from a card (a bindfs view of a folder)
// in the middle of a large clip, with the default stall limit: while the
// clip's bytes still arrive the clip is copied to its end; once the card
// hangs, in the clip's read or in the second read that proves the copy, the
// stop is answered within its grace and a little more, and the copy it left
// places nothing, not even when the card answers again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "kopya/quick_copy.h"
#include "platform/volume_call.h"
#include "support/fuse_view.h"
#include "support/temp_dir.h"
#include "transfer/verified_copy.h"

namespace corvak::kopya {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FuseView;
using testing::TempDir;

// Larger than the copy's read-ahead, so that the card is still read when
// the stop comes.
const std::string& clip() {
  static const std::string bytes(128 << 20, 'c');
  return bytes;
}

// Bytes on the target under any name: the clip's temporary copy is on its way.
bool target_has_bytes(const fs::path& target) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(target, ec)) {
    if (entry.is_regular_file(ec) && entry.file_size(ec) > 0) return true;
  }
  return false;
}

// Where the card is when the user stops: still serving (slowly), or hung
// for a second in the clip's read or in the proof's second read of it.
enum class Card { serving, hung_in_read, hung_in_proof };

struct StopCase {
  const char* name;
  Card card;
};

// The proof's hook, cleared however the test ends.
struct ProofHook {
  explicit ProofHook(std::function<void(const fs::path&, const fs::path&)> hook) {
    transfer::verified_copy_detail::set_before_verify_hook(std::move(hook));
  }
  ~ProofHook() { transfer::verified_copy_detail::set_before_verify_hook({}); }
  ProofHook(const ProofHook&) = delete;
  ProofHook& operator=(const ProofHook&) = delete;
};

class QuickCopyCardStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(QuickCopyCardStop, TheClipInProgressFinishesWhileItMovesAndIsLeftOnceItHangs) {
  const StopCase& c = GetParam();
  ASSERT_EQ(reader_stall_limit(), kReaderStallLimit);
  TempDir served, media, target;
  fs::create_directories(served / "DCIM");
  testing::write_file(served / "DCIM/big.mov", clip());
  testing::write_file(served / "DCIM/next.mov", "n");
  FuseView card(served.path(), media.path() / "CARD");
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  // Slow enough that the stop lands inside the clip's read, quick enough
  // that a block of it arrives well within the stop's grace.
  ASSERT_TRUE(card.slow_down(80ms, 40ms));
  // The card hangs as the proof's reads begin (on the copy's thread, which
  // waits for the daemon's stop).
  std::atomic<bool> hung_in_proof{false};
  ProofHook hook([&](const fs::path&, const fs::path&) {
    if (c.card == Card::hung_in_proof && !hung_in_proof.exchange(true)) card.stop();
  });

  auto run = std::async(std::launch::async, [&] {
    return quick_copy({(card / "DCIM/big.mov").string(), (card / "DCIM/next.mov").string()},
                      target.path().string(), {});
  });
  const fs::path& copied = target.path();
  const auto deadline = Clock::now() + 30s;
  const auto reached = [&] {
    return c.card == Card::hung_in_proof ? hung_in_proof.load() : target_has_bytes(copied);
  };
  while (!reached() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(reached()) << "the clip's copy never got there";
  const bool hangs = c.card != Card::serving;
  if (c.card == Card::hung_in_read) ASSERT_TRUE(card.stop());
  if (hangs) std::this_thread::sleep_for(1s);
  const auto stopped = Clock::now();
  EXPECT_TRUE(quick_copy_stop());
  const bool answered = run.wait_for(hangs ? 5s : 60s) == std::future_status::ready;
  const auto took = Clock::now() - stopped;
  card.resume();
  ASSERT_TRUE(answered) << "no answer to the stop";
  const auto result = run.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["durduruldu"], true) << result->dump();
  EXPECT_FALSE(fs::exists(copied / "next.mov")) << "a file started after the stop";
  if (!hangs) {
    EXPECT_EQ((*result)["kopyalanan"], 1) << result->dump();
    EXPECT_TRUE(testing::read_file(copied / "big.mov") == clip()) << "the clip's copy differs";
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
                         ::testing::Values(StopCase{"StillServing", Card::serving},
                                           StopCase{"HungInTheRead", Card::hung_in_read},
                                           StopCase{"HungInTheProof", Card::hung_in_proof}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvak::kopya
