// A hash-list repair whose folder or source hangs (corvak-test-hangfs),
// through corvak-driver with a 3 s stall limit: at each of the repair's calls
// (the history and delivery-log reads, the source's look and read, the
// temporary copy, its rename, the manifest write, the check of the placed
// file) it answers within the stall limit and a little more naming the
// volume, a synchronous command answers meanwhile, a repair asked again
// while the volume holds a call answers at once, the repair left behind
// places nothing once the volume answers again, and a repair after the
// release works.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mhl_support.h"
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

enum class Hung { folder, source };

struct HangSite {
  const char* name;
  Hung volume;
  const char* kind;
  const char* request;  // hang_on's name: a glob, "=name" or a part of it
};

const std::string kGood(3 << 20, 'g');

// The delivered folder Teslim with its history and delivery log on the share
// "teslim", its corrupt clip's source on the card "kart", the driver up.
class HungRepair : public ::testing::TestWithParam<HangSite> {
 protected:
  void SetUp() override {
    fs::create_directories(card_dir_ / "kaynak");
    testing::write_file(card_dir_ / "kaynak" / "a.mp4", kGood);
    const fs::path root = share_dir_ / "Teslim";
    mhl::testing::make_history(root, {{"a.mp4", kGood}});
    testing::write_file(root / "a.mp4", std::string(kGood.size(), 'x'));
    testing::write_file(root / "_Corvak_kayit.csv",
                        "Teslim,Yeni ad,Eski konum\n2025-03-14,a.mp4," +
                            (mounts_.path() / "kart" / "kaynak" / "a.mp4").string() + "\n");
    card_ = std::make_unique<HangFs>(card_dir_.path(), mounts_.path() / "kart");
    if (!card_->mounted()) GTEST_SKIP() << card_->why_not();
    share_ = std::make_unique<HangFs>(share_dir_.path(), mounts_.path() / "teslim");
    if (!share_->mounted()) GTEST_SKIP() << share_->why_not();
    driver_ = std::make_unique<DriverSession>(
        home_.path(), "CORVAK_TEST_READER_STALL_MS=" + std::to_string(kStallLimit.count() * 1000));
    ASSERT_TRUE(driver_->started());
    ASSERT_TRUE(driver_->call(1, "get_tema").contains("ok")) << driver_->log();
  }

  void TearDown() override {
    if (card_) card_->release();
    if (share_) share_->release();
    if (driver_) EXPECT_EQ(driver_->close(), 0);
  }

  HangFs& hung() { return GetParam().volume == Hung::folder ? *share_ : *card_; }
  std::string hung_name() const { return GetParam().volume == Hung::folder ? "teslim" : "kart"; }

  json repair_args() const {
    return {{"yol", (*share_ / "Teslim").string()}, {"dosyalar", json::array({"a.mp4"})}};
  }

  // Back from the kernel, the repair left behind gives nothing a final
  // name: no rename to the clip's name nor to a manifest of the history.
  void release_and_expect_nothing_placed() {
    const std::size_t seen = share_->log().size();
    hung().release();
    std::this_thread::sleep_for(2s);
    const auto after = share_->log();
    for (std::size_t i = seen; i < after.size(); ++i) {
      const auto& request = after[i];
      if (request.kind != "rename" || !request.counted) continue;
      EXPECT_NE(request.detail, "/Teslim/a.mp4") << "placed once the volume answered";
      EXPECT_FALSE(request.detail.ends_with(".mhl"))
          << request.detail << " placed once the volume answered";
    }
  }

  TempDir home_, card_dir_, share_dir_, mounts_;
  std::unique_ptr<HangFs> card_, share_;  // released and unmounted before the folders go
  std::unique_ptr<DriverSession> driver_;
};

TEST_P(HungRepair, AnswersNamingTheVolumeAndPlacesNothingOnceItAnswers) {
  const HangSite& site = GetParam();
  ASSERT_TRUE(hung().hang_on(site.kind, site.request));
  driver_->send({{"id", 2}, {"cmd", "mhl_onar"}, {"args", repair_args()}});
  ASSERT_TRUE(hung().wait_held(15s))
      << "the repair never reached " << site.kind << " " << site.request << driver_->log();
  const auto hung_at = Clock::now();
  EXPECT_TRUE(driver_->call(3, "get_tema").contains("ok"));
  EXPECT_LE(Clock::now() - hung_at, 1s) << "a synchronous command waited";
  const json answer = driver_->answer(2, kStallLimit + 10s);
  EXPECT_LE(Clock::now() - hung_at, kStallLimit + 3s) << answer.dump();
  ASSERT_TRUE(answer.contains("err")) << answer.dump() << driver_->log();
  EXPECT_NE(answer["err"].get<std::string>().find(hung_name()), std::string::npos) << answer.dump();

  // Asked again while its call is still stuck there, the volume is not
  // asked once more: the answer comes at once.
  const auto asked_again = Clock::now();
  driver_->send({{"id", 5}, {"cmd", "mhl_onar"}, {"args", repair_args()}});
  const json at_once = driver_->answer(5, kStallLimit + 10s);
  EXPECT_LE(Clock::now() - asked_again, 1s) << at_once.dump();
  EXPECT_NE(at_once.value("err", "").find(hung_name()), std::string::npos) << at_once.dump();

  release_and_expect_nothing_placed();

  driver_->send({{"id", 4}, {"cmd", "mhl_onar"}, {"args", repair_args()}});
  const json again = driver_->answer(4, 30s);
  ASSERT_TRUE(again.contains("ok")) << again.dump() << driver_->log();
  EXPECT_EQ(again["ok"]["onarilan"], json::array({"a.mp4"})) << again.dump() << driver_->log();
  EXPECT_EQ(again["ok"]["mhl_hatasi"], nullptr) << again.dump();
  EXPECT_TRUE(testing::read_file(share_dir_ / "Teslim" / "a.mp4") == kGood) << "not repaired";
}

TEST_P(HungRepair, AStopEndsItAsStoppedAndNothingIsPlacedOnceTheVolumeAnswers) {
  const HangSite& site = GetParam();
  ASSERT_TRUE(hung().hang_on(site.kind, site.request));
  driver_->send({{"id", 2}, {"cmd", "mhl_onar"}, {"args", repair_args()}});
  ASSERT_TRUE(hung().wait_held(15s))
      << "the repair never reached " << site.kind << " " << site.request << driver_->log();
  std::this_thread::sleep_for(1s);
  const auto stopped = Clock::now();
  EXPECT_TRUE(driver_->call(3, "mhl_dogrula_durdur").contains("ok"));
  const json answer = driver_->answer(2, kStallLimit + 10s);
  EXPECT_LE(Clock::now() - stopped, 2s) << answer.dump();
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver_->log();
  EXPECT_EQ(answer["ok"]["durduruldu"], true) << answer.dump();

  release_and_expect_nothing_placed();
}

INSTANTIATE_TEST_SUITE_P(
    Sites, HungRepair,
    ::testing::Values(HangSite{"HistoryRead", Hung::folder, "read", "/Teslim/ascmhl/0001_*.mhl"},
                      HangSite{"DeliveryLogRead", Hung::folder, "read",
                               "=/Teslim/_Corvak_kayit.csv"},
                      HangSite{"SourceLook", Hung::source, "getattr", "=/kaynak/a.mp4"},
                      HangSite{"SourceRead", Hung::source, "read", "=/kaynak/a.mp4"},
                      HangSite{"TemporaryCopyWrite", Hung::folder, "write", "/Teslim/.corvak-*"},
                      HangSite{"TemporaryCopyRename", Hung::folder, "rename", "/Teslim/.corvak-*"},
                      HangSite{"ManifestWrite", Hung::folder, "create", "/Teslim/ascmhl/.corvak-*"},
                      HangSite{"PlacedFileCheck", Hung::folder, "open", "=/Teslim/a.mp4"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvak
