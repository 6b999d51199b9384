// A hash-list verification of a folder on a volume that hangs at the read of
// a listed file (corvak-test-hangfs), through corvak-driver with a 3 s stall
// limit: it answers that the volume does not answer within the stall limit
// and a little more, whichever way the file's recorded hash is read, and the
// synchronous commands answer meanwhile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "runtime/error_text.h"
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

struct RecordedHash {
  const char* name;
  // The history's element for the file and its (wrong) value: xxh64 alone
  // is read ahead on a reading thread, any other format on a watched call.
  const char* element;
  const char* value;
};

// A delivered folder with its history on the share, the driver up, and the
// share set to hang at the file's read.
class HungHashList : public ::testing::TestWithParam<RecordedHash> {
 protected:
  void SetUp() override {
    const RecordedHash& hash = GetParam();
    fs::create_directories(served_ / "Teslim" / "ascmhl");
    testing::write_file(served_ / "Teslim" / "a.mp4", std::string(1 << 20, 'a'));
    testing::write_file(served_ / "Teslim" / "ascmhl" / "0001_teslim.mhl",
                        std::string("<hashlist><hashes><hash><path>a.mp4</path><") + hash.element +
                            ">" + hash.value + "</" + hash.element +
                            "></hash></hashes></hashlist>");
    share_ = std::make_unique<HangFs>(served_.path(), mounts_.path() / "share");
    if (!share_->mounted()) GTEST_SKIP() << share_->why_not();
    driver_ = std::make_unique<DriverSession>(
        home_.path(), "CORVAK_TEST_READER_STALL_MS=" + std::to_string(kStallLimit.count() * 1000));
    ASSERT_TRUE(driver_->started());
    ASSERT_TRUE(driver_->call(1, "get_tema").contains("ok")) << driver_->log();
    ASSERT_TRUE(share_->hang_on("read", "=/Teslim/a.mp4"));
  }

  // The verification sent and hung at the read; when it hung.
  Clock::time_point verify_until_hung() {
    driver_->send(
        {{"id", 2}, {"cmd", "mhl_dogrula"}, {"args", {{"yol", (*share_ / "Teslim").string()}}}});
    EXPECT_TRUE(share_->wait_held(10s)) << "the file was never read" << driver_->log();
    const auto hung = Clock::now();
    EXPECT_TRUE(driver_->call(3, "get_tema").contains("ok"));
    EXPECT_LE(Clock::now() - hung, 1s) << "a synchronous command waited";
    return hung;
  }

  void TearDown() override {
    if (share_) share_->release();
    if (driver_) EXPECT_EQ(driver_->close(), 0);
  }

  TempDir home_, served_, mounts_;
  std::unique_ptr<HangFs> share_;  // released and unmounted before the folders go
  std::unique_ptr<DriverSession> driver_;
};

TEST_P(HungHashList, AVerificationEndsNamingTheVolumeThatHangsAtAFilesRead) {
  const auto hung = verify_until_hung();
  const json answer = driver_->answer(2, kStallLimit + 5s);
  EXPECT_LE(Clock::now() - hung, kStallLimit + 3s) << answer.dump();
  EXPECT_EQ(answer.value("err", ""),
            error_key_message("makine.yanit_vermiyor", {{"kart", "share"}}))
      << answer.dump() << driver_->log();
}

TEST_P(HungHashList, AStopEndsAVerificationHungAtAFilesRead) {
  verify_until_hung();
  std::this_thread::sleep_for(1s);
  const auto stopped = Clock::now();
  EXPECT_TRUE(driver_->call(4, "mhl_dogrula_durdur").contains("ok"));
  const json answer = driver_->answer(2, 5s);
  EXPECT_LE(Clock::now() - stopped, 2s) << answer.dump();
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver_->log();
  EXPECT_EQ(answer["ok"]["durduruldu"], true) << answer.dump();
}

INSTANTIATE_TEST_SUITE_P(Formats, HungHashList,
                         ::testing::Values(RecordedHash{"Xxh64", "xxh64", "0000000000000000"},
                                           RecordedHash{"Md5", "md5",
                                                        "00000000000000000000000000000000"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvak
