// The count of files the catalogue does not show, with one source folder on
// a share that hangs (bindfs with its daemon stopped) and a 3 s stall limit:
// it answers within the stall limit and a little more, with the other
// folder's files counted and the report saying it is not whole.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "katalog/remaining.h"
#include "support/catalogue_state.h"
#include "support/fuse_view.h"
#include "support/stall_limit.h"
#include "support/temp_dir.h"

namespace corvak::katalog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStallLimit = 3s;

class RemainingWithAHungShare : public testing::CatalogueStateTest {
 protected:
  void SetUp() override {
    testing::CatalogueStateTest::SetUp();
    fs::create_directories(shared_.path() / "Gelen");
    testing::write_file(shared_.path() / "Gelen" / "a.mov", "AAAA");
    share_ = std::make_unique<testing::FuseView>(
        shared_.path(), mounts_.path() / "share",
        std::vector<std::string>{"attr_timeout=0", "entry_timeout=0", "negative_timeout=0"});
    if (!share_->mounted()) GTEST_SKIP() << share_->why_not();
  }
  // However the test ended, the share answers before it is unmounted.
  void TearDown() override {
    if (share_) share_->resume();
  }

  testing::TempDir shared_, mounts_;
  std::unique_ptr<testing::FuseView> share_;
};

TEST_F(RemainingWithAHungShare, TheOtherFolderIsCountedAndTheReportIsNotWhole) {
  const fs::path local = root() / "yerel";
  fs::create_directories(local);
  testing::write_file(local / "b.mov", "BB");
  must(db().execute("INSERT INTO sources (path, last_scan_at) VALUES (?1, 2), (?2, 1)",
                    (*share_ / "Gelen").string(), local.string()));

  testing::ShortStallLimit limit(kStallLimit);
  ASSERT_TRUE(share_->stop());
  // On a thread of its own: one that waits on the share fails the test,
  // which then lets the share answer, rather than hanging it.
  auto asked =
      std::async(std::launch::async, [this] { return remaining_files(state_->catalogue); });
  if (asked.wait_for(kStallLimit + 3s) != std::future_status::ready) {
    ADD_FAILURE() << "no answer within the stall limit and 3 s";
    share_->resume();
  }
  const auto report = asked.get();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->toplam, 1u);
  EXPECT_EQ(report->bayt, 2u);
  EXPECT_TRUE(report->okunamadi);
  ASSERT_EQ(report->kumeler.size(), 1u);
  EXPECT_EQ(report->kumeler[0].ornekler, std::vector<std::string>{"b.mov"});
}

}  // namespace
}  // namespace corvak::katalog
