// The per-file loop over a target that stops answering right after a copy
// took its final name, at the look that notes the copy for the job: a FUSE
// view whose daemon is stopped as the copy returns. The loop's watcher ends
// the loop by the stall limit, or by the user's stop within moments, rather
// than waiting for the target with the loop.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "disa_aktarma/delivery.h"
#include "platform/volume_answers.h"
#include "support/fuse_view.h"
#include "support/mounts.h"
#include "support/temp_dir.h"
#include "transfer/hung_volume_checks.h"

namespace corvak::disa_aktarma {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStallLimit = 3s;

struct HangCase {
  const char* name;
  bool user_stops;  // the stop 1 s after the hang, else the stall limit
};

class DeliveryHang : public ::testing::TestWithParam<HangCase> {
 protected:
  void SetUp() override {
    if (!backing_.mounted()) GTEST_SKIP() << "mounting tmpfs needs root";
    // Every look at a name reaches the daemon, none is answered from the kernel's cache.
    view_ = std::make_unique<testing::FuseView>(
        backing_.path(), work_.path() / "NAS",
        std::vector<std::string>{"attr_timeout=0", "entry_timeout=0"});
    if (!view_->mounted()) GTEST_SKIP() << view_->why_not();
    set_reader_stall_limit(kStallLimit);
  }
  void TearDown() override {
    set_reader_stall_limit(kReaderStallLimit);
    if (view_) view_->resume();
  }

  testing::TempDir work_;
  testing::TmpfsMount backing_{"64M"};
  std::unique_ptr<testing::FuseView> view_;
};

TEST_P(DeliveryHang, ATargetThatHangsAtTheNoteOfACopyEndsTheLoopWithinMoments) {
  const fs::path source = work_.path() / "kart" / "A001.mov";
  fs::create_directories(source.parent_path());
  std::ofstream(source, std::ios::binary) << std::string(1 << 20, 'a');

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto hung = std::make_shared<std::atomic<bool>>(false);
  DeliveryContext ctx;
  ctx.mode = "copy";
  ctx.target_root = view_->path() / "Proje";
  ctx.job_id = "hang";
  ctx.stop_requested = [stop] { return stop->load(); };
  use_verified_file_ops(ctx);
  // The real copy; the target stops answering once it returned, before the
  // loop looks at the copy it placed.
  ctx.verified_copy = [copy = ctx.verified_copy, hung, view = view_.get()](const fs::path& from,
                                                                           const fs::path& to) {
    auto copied = copy(from, to);
    if (!hung->exchange(true)) view->stop();
    return copied;
  };
  PlanItem item;
  item.file_id = 1;
  item.old_path = source.string();
  item.new_name = "x_001.mov";
  item.size = 1 << 20;

  auto done = std::make_shared<std::promise<AktarmaSayaci>>();
  auto answer = done->get_future();
  std::thread loop([done, ctx, item] { done->set_value(deliver_export_files({item}, ctx, {})); });
  ASSERT_TRUE(testing::holds_within(60s, [&] { return hung->load(); }));
  const auto from = Clock::now();
  std::optional<Clock::time_point> asked;
  if (GetParam().user_stops) {
    std::this_thread::sleep_for(1s);
    asked = Clock::now();
    stop->store(true);
  }
  const bool ended = answer.wait_for(kStallLimit + 10s) == std::future_status::ready;
  const auto took = Clock::now() - (asked ? *asked : from);
  // A loop that waits for the target goes on once it answers.
  view_->resume();
  loop.join();
  ASSERT_TRUE(ended) << "the loop waited with the target";
  const AktarmaSayaci tally = answer.get();
  if (GetParam().user_stops) {
    // The stop is to take effect within 2 s; room for a loaded sanitizer build.
    EXPECT_LT(took, 3s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    EXPECT_TRUE(tally.durduruldu);
    EXPECT_FALSE(tally.kopan_birim);
    return;
  }
  EXPECT_LT(took, kStallLimit + 3s)
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  EXPECT_EQ(tally.kopan_birim, "NAS");
  EXPECT_TRUE(tally.yanit_vermiyor);
}

INSTANTIATE_TEST_SUITE_P(Ends, DeliveryHang,
                         ::testing::Values(HangCase{"StallLimit", false},
                                           HangCase{"UserStop", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvak::disa_aktarma
