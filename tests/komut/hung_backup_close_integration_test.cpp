// A catalogue backup on a share that hangs when its file is closed (the
// flush, corvak-test-hangfs), through corvak-driver with a 3 s stall limit:
// inspecting or restoring it answers that the share does not answer within
// the stall limit and a little more, and the synchronous commands answer
// meanwhile. A database library that closes its files under a lock of the
// whole process would keep every other catalogue from opening until the
// share answers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/driver_session.h"
#include "support/hang_fs.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::DriverSession;
using testing::HangFs;
using testing::TempDir;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStallLimit = 3s;

class HungBackupClose : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // A backup of a catalogue of the driver's own, written straight to the
    // served folder.
    {
      DriverSession first(maker_.path());
      ASSERT_TRUE(first.started());
      const json made =
          first.call(1, "backup_catalog", {{"dest", (served_.path() / "yedek.db").string()}});
      ASSERT_TRUE(made.contains("ok")) << made.dump();
      EXPECT_EQ(first.close(), 0);
    }
    share_ = std::make_unique<HangFs>(served_.path(), mounts_.path() / "share");
    if (!share_->mounted()) GTEST_SKIP() << share_->why_not();
    driver_ = std::make_unique<DriverSession>(
        home_.path(), "CORVAK_TEST_READER_STALL_MS=" + std::to_string(kStallLimit.count() * 1000));
    ASSERT_TRUE(driver_->started());
    ASSERT_TRUE(driver_->call(1, "get_tema").contains("ok")) << driver_->log();
  }

  void TearDown() override {
    if (share_) share_->release();
    if (driver_) EXPECT_EQ(driver_->close(), 0);
  }

  TempDir maker_, home_, served_, mounts_;
  std::unique_ptr<HangFs> share_;
  std::unique_ptr<DriverSession> driver_;
};

TEST_P(HungBackupClose, TheShareIsNamedAndNoOtherCommandWaits) {
  ASSERT_TRUE(share_->hang_on("flush", "=/yedek.db"));
  driver_->send(
      {{"id", 2}, {"cmd", GetParam()}, {"args", {{"path", (*share_ / "yedek.db").string()}}}});
  ASSERT_TRUE(share_->wait_held(10s)) << "the backup was never closed" << driver_->log();
  const auto hung = Clock::now();
  EXPECT_TRUE(driver_->call(3, "get_tema").contains("ok"));
  EXPECT_LE(Clock::now() - hung, 1s) << "a synchronous command waited";
  const json answer = driver_->answer(2, 30s);
  EXPECT_LE(Clock::now() - hung, kStallLimit + 3s) << answer.dump();
  ASSERT_TRUE(answer.contains("err")) << answer.dump();
  EXPECT_NE(answer["err"].get<std::string>().find("share birimi yanıt vermiyor"), std::string::npos)
      << answer.dump();
  EXPECT_TRUE(driver_->call(4, "get_tema").contains("ok"));

  // Once the share answers (and the close left on it came back), the backup
  // is read as before.
  ASSERT_TRUE(share_->release());
  json again;
  for (int id = 5; id < 100; ++id) {
    again = driver_->call(id, "inspect_backup", {{"path", (*share_ / "yedek.db").string()}});
    if (again.contains("ok") || Clock::now() - hung > 20s) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_GT(again["ok"]["bayt"].get<std::uint64_t>(), 0u) << again.dump();
}

INSTANTIATE_TEST_SUITE_P(Commands, HungBackupClose,
                         ::testing::Values("inspect_backup", "restore_backup"));

}  // namespace
}  // namespace corvak
