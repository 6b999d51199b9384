// The offload engine with a target or a card that stops answering at a
// chosen moment of a file's copy (a FUSE view whose daemon is stopped from
// the copy's own test hooks): right after a clip took its final name, while
// the job waits for a verification behind a finished copy, and in the second
// read of the card. Each run ends by the stall limit, half-done naming the
// volume, or by the user's stop within its grace; a clip in flight is never
// a failed copy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/fuse_view.h"
#include "support/mounts.h"
#include "support/offload_tree.h"
#include "support/stall_limit.h"
#include "support/temp_home.h"
#include "transfer/hung_volume_checks.h"
#include "transfer/offload.h"
#include "transfer/registry.h"
#include "transfer/verified_copy.h"

namespace corvak::transfer {
namespace {

namespace fs = std::filesystem;
using testing::final_files;
using testing::FuseView;
using testing::holds_within;
using testing::ms_of;
using testing::ShortStallLimit;
using testing::TempDir;
using testing::TmpfsMount;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStall = 3s;

std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i += 61) s[i] = static_cast<char>((i + seed) * 2654435761u >> 13);
  return s;
}

class OffloadHangMoments : public corvak::testing::HomeTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "cards and targets are real mounts: needs root";
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: no volume can be stopped";
    if (std::system("command -v bindfs >/dev/null") != 0) GTEST_SKIP() << "bindfs is missing";
    ASSERT_TRUE(card_.mounted() && backing_.mounted());
    // Every look at the view reaches its daemon: none is answered from the
    // kernel's cache while the daemon is stopped.
    nas_ =
        std::make_unique<FuseView>(backing_.path(), work_.path() / "NAS",
                                   std::vector<std::string>{"attr_timeout=0", "entry_timeout=0"});
    if (!nas_->mounted()) GTEST_SKIP() << nas_->why_not();
    auto registry = transfer_registry().lock();
    ASSERT_TRUE(registry);
    (*registry)->jobs.clear();
    (*registry)->journal_folder = root() / "aktarim-isleri";
    (*registry)->jobs.push_back(new_transfer_job("1741953600-1-1", "offload_apply",
                                                 nlohmann::json::object(), target().string(),
                                                 1741953600));
  }
  void TearDown() override {
    verified_copy_detail::set_before_verify_hook({});
    verified_copy_detail::set_after_place_hook({});
    if (nas_) nas_->resume();
    if (card_view_) card_view_->resume();
    if (auto registry = transfer_registry().lock()) (*registry)->jobs.clear();
  }

  fs::path target() const { return *nas_ / "Yedek"; }
  fs::path behind_nas(const fs::path& on_view) const {
    return backing_.path() / on_view.lexically_relative(nas_->path());
  }
  fs::path put_clip(const fs::path& root, const std::string& name, std::size_t size,
                    unsigned seed) {
    const fs::path file = root / "DCIM" / "100CARD" / name;
    fs::create_directories(file.parent_path());
    testing::write_file(file, pattern(size, seed));
    return file;
  }
  // The files the job recorded as verified copies.
  std::size_t recorded_copies() {
    auto registry = transfer_registry().lock();
    return registry && !(*registry)->jobs.empty() ? (*registry)->jobs.front().primary.size() : 0;
  }

  // The offload of `source` on a thread of its own, with the user's stop.
  std::future<std::expected<OffloadResult, std::string>> start_offload(const fs::path& source) {
    return std::async(std::launch::async, [this, source] {
      const TransferControl control{.stop_requested = [this] { return stop_.load(); },
                                    .paused = [] { return false; }};
      return run_offload(nullptr, control, {{source.string(), {}}}, target().string(), {}, {});
    });
  }

  // Waits for the offload's end for `within` from `from`; the volumes are let
  // answer again whatever happens, before the offload's thread is waited for.
  std::optional<OffloadResult> ended_within(
      std::future<std::expected<OffloadResult, std::string>>& offload, Clock::time_point from,
      std::chrono::milliseconds within) {
    const bool ended = offload.wait_for(within + 30s) == std::future_status::ready;
    const auto took = Clock::now() - from;
    RecordProperty("answered_ms", std::to_string(ms_of(took)));
    if (!ended) {
      ADD_FAILURE() << "no end " << ms_of(took) << " ms on:\n" << testing::thread_waits(::getpid());
      nas_->resume();
      if (card_view_) card_view_->resume();
      offload.wait();
      return std::nullopt;
    }
    EXPECT_LE(took, within) << ms_of(took) << " ms";
    auto result = offload.get();
    if (!result) {
      ADD_FAILURE() << result.error();
      return std::nullopt;
    }
    return *result;
  }

  TempDir work_;
  TmpfsMount card_{"64m"};
  TmpfsMount backing_{"3g"};  // room for the 2 GiB margin the target's check keeps
  std::unique_ptr<FuseView> nas_, card_view_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hung_{false};
};

// How a hang at a moment of the copy ends: the stall limit alone, or the
// user's stop a second after the hang.
struct HangEnd {
  const char* name;
  bool user_stops;
  // The stall limit and its look, or the stop's grace; room for a loaded
  // sanitizer build on top of the 2 s a stop is to take.
  std::chrono::milliseconds answered_within;
};
void PrintTo(const HangEnd& c, std::ostream* out) { *out << c.name; }

class PlacedClipHang : public OffloadHangMoments, public ::testing::WithParamInterface<HangEnd> {};

// The target hangs at the first look at a clip's final name after its
// rename, while the verifying thread records it: that look holds nothing the
// job's thread needs, so the stall limit ends the job half-done naming the
// target, or the stop ends it; the file is not recorded for the job that
// gave up on it, even once the target answers.
TEST_P(PlacedClipHang, TheJobEndsByTheStallLimitOrTheStop) {
  const HangEnd& c = GetParam();
  ShortStallLimit stall(kStall);
  for (unsigned i = 0; i < 3; ++i)
    put_clip(card_.path(), "C000" + std::to_string(i + 1) + ".BIN", 4 << 20, i);
  verified_copy_detail::set_after_place_hook([this](const fs::path&) {
    if (!hung_.exchange(true)) ASSERT_TRUE(nas_->stop());
  });
  auto offload = start_offload(card_.path());
  ASSERT_TRUE(holds_within(120s, [&] { return hung_.load(); })) << "no clip was placed";
  auto from = Clock::now();
  if (c.user_stops) {
    std::this_thread::sleep_for(1s);
    from = Clock::now();
    stop_ = true;
  }
  const auto result = ended_within(offload, from, c.answered_within);
  ASSERT_TRUE(result);
  const auto json = offload_result_json(*result).dump();
  EXPECT_TRUE(result->basarisiz.empty()) << json;
  if (c.user_stops) {
    EXPECT_TRUE(result->durduruldu) << json;
    EXPECT_FALSE(result->kopan_birim) << json;
  } else {
    EXPECT_EQ(result->kopan_birim, std::optional<std::string>("NAS")) << json;
    EXPECT_TRUE(result->yanit_vermiyor) << json;
    EXPECT_TRUE(result->kopan_hedef) << json;
    EXPECT_FALSE(result->durduruldu) << json;
  }
  ASSERT_EQ(result->hedefler.size(), 1u) << json;
  const fs::path sub = behind_nas(result->hedefler[0]);
  const auto placed = final_files(sub);
  EXPECT_EQ(placed.size(), 1u);
  nas_->resume();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(final_files(sub), placed) << "a clip was placed once the target answered";
  EXPECT_EQ(recorded_copies(), 0u) << "a clip was recorded for the job that gave up on it";
}

INSTANTIATE_TEST_SUITE_P(Ends, PlacedClipHang,
                         ::testing::Values(HangEnd{"StallLimit", false, kStall + 3s},
                                           HangEnd{"UserStop", true, 3s}),
                         [](const auto& info) { return std::string(info.param.name); });

// The target hangs while a clip is verified and the next file's copy is
// already made: the stop a second later ends the job within its grace,
// although that next copy's temporary file waits to be removed from the
// hung target.
TEST_F(OffloadHangMoments, AStopBehindAFinishedCopyAnswersWithinTheGrace) {
  const std::vector<fs::path> clips = {put_clip(card_.path(), "C0001.BIN", 24 << 20, 1),
                                       put_clip(card_.path(), "C0002.BIN", 64 << 10, 2)};
  std::atomic<bool> next_copied{false};
  verified_copy_detail::set_before_verify_hook([&](const fs::path& source, const fs::path&) {
    if (hung_.load()) return;
    // The next file's copy is whole, its time carried, its file closed.
    const fs::path& next = source == clips[0] ? clips[1] : clips[0];
    const auto size = fs::file_size(next);
    const auto written = fs::last_write_time(next);
    const auto copied = [&] {
      std::error_code ec;
      for (fs::recursive_directory_iterator it(behind_nas(target()), ec), end; !ec && it != end;
           it.increment(ec))
        if (testing::is_temporary_copy(it->path()) && it->file_size(ec) == size &&
            fs::last_write_time(it->path(), ec) == written)
          return true;
      return false;
    };
    next_copied = holds_within(60s, copied);
    std::this_thread::sleep_for(300ms);
    hung_ = nas_->stop();
  });
  auto offload = start_offload(card_.path());
  ASSERT_TRUE(holds_within(120s, [&] { return hung_.load(); })) << "the target was not stopped";
  std::this_thread::sleep_for(1s);
  const auto from = Clock::now();
  stop_ = true;
  EXPECT_TRUE(next_copied) << "the next file's copy was not made before the hang";
  const auto result = ended_within(offload, from, 3s);
  ASSERT_TRUE(result);
  const auto json = offload_result_json(*result).dump();
  EXPECT_TRUE(result->durduruldu) << json;
  EXPECT_FALSE(result->kopan_birim) << json;
  EXPECT_TRUE(result->basarisiz.empty()) << json;
}

// The card hangs in the second read of a clip, after its copy was written:
// the job ends half-done naming the card by the stall limit, and the clip
// in flight is not among the failed copies (the resume copies it).
TEST_F(OffloadHangMoments, AClipWhoseCardHangsInItsSecondReadIsNoFailedCopy) {
  ShortStallLimit stall(kStall);
  card_view_ = std::make_unique<FuseView>(card_.path(), work_.path() / "KART",
                                          std::vector<std::string>{"attr_timeout=0"});
  if (!card_view_->mounted()) GTEST_SKIP() << card_view_->why_not();
  put_clip(card_.path(), "C0001.BIN", 4 << 20, 1);
  verified_copy_detail::set_before_verify_hook([this](const fs::path&, const fs::path&) {
    if (!hung_.exchange(true)) ASSERT_TRUE(card_view_->stop());
  });
  auto offload = start_offload(card_view_->path());
  ASSERT_TRUE(holds_within(120s, [&] { return hung_.load(); })) << "no copy was verified";
  const auto result = ended_within(offload, Clock::now(), kStall + 3s);
  ASSERT_TRUE(result);
  const auto json = offload_result_json(*result).dump();
  EXPECT_TRUE(result->basarisiz.empty()) << json;
  EXPECT_EQ(result->kopan_birim, std::optional<std::string>("KART")) << json;
  EXPECT_TRUE(result->yanit_vermiyor) << json;
  EXPECT_FALSE(result->kopan_hedef) << json;
  EXPECT_EQ(result->kopyalandi, 0u) << json;
  EXPECT_NE(log_text().find("C0001.BIN kopyalanamadı: KART birimi yanıt vermiyor"),
            std::string::npos)
      << log_text();
}

}  // namespace
}  // namespace corvak::transfer
