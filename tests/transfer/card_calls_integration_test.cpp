// The calls an offload makes on its card outside the copy itself, through
// corvak-driver, with the card a FUSE view whose daemon can be slowed down
// or stopped: the checks of the files a resumed job finds already on the
// target look at each one on the card (with the attribute cache off, every
// look reaches the daemon), and a card that stops answering there ends the
// job half-done by the stall limit, or for good by the user's stop; a stop
// during a slow but healthy walk of the card is a stop, naming no card.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/driver_session.h"
#include "support/fuse_view.h"
#include "support/mounts.h"
#include "support/offload_tree.h"
#include "support/temp_dir.h"
#include "transfer/hung_volume_checks.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::DriverSession;
using testing::final_files;
using testing::FuseView;
using testing::holds_within;
using testing::job_row_id;
using testing::TempDir;
using testing::TmpfsMount;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kFiles = 1200;

long long ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

class CardCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the card and the target are real mounts: needs root";
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: the card cannot be slowed";
    if (std::system("command -v bindfs >/dev/null") != 0) GTEST_SKIP() << "bindfs is missing";
    backing_ = std::make_unique<TmpfsMount>("64m");
    // Room for the copy and the margin the target's space check keeps.
    target_ = std::make_unique<TmpfsMount>("3g");
    ASSERT_TRUE(backing_->mounted() && target_->mounted());
    for (std::size_t i = 0; i < kFiles; ++i) {
      const fs::path file = tree() / "DCIM" / "100CARD" / ("F" + std::to_string(1000 + i) + ".BIN");
      fs::create_directories(file.parent_path());
      testing::write_file(file, std::string(1024, static_cast<char>('a' + i % 26)));
    }
    // No attributes nor names kept in the kernel's cache: every look at the
    // card reaches its daemon.
    card_ =
        std::make_unique<FuseView>(backing_->path(), work_.path() / "KART",
                                   std::vector<std::string>{"attr_timeout=0", "entry_timeout=0"});
    if (!card_->mounted()) GTEST_SKIP() << card_->why_not();
  }

  void TearDown() override {
    // A driver waits in the kernel for a stopped card: it goes on first.
    if (card_) card_->resume();
    driver_.reset();
  }

  fs::path tree() const { return backing_->path(); }
  fs::path folder() const { return *target_ / "Yedek"; }

  DriverSession& start_driver(std::chrono::milliseconds stall, const std::string& extra_env = "") {
    driver_ = std::make_unique<DriverSession>(
        home_.path(), "CORVAK_TEST_READER_STALL_MS=" + std::to_string(ms(stall)) + " " + extra_env);
    EXPECT_TRUE(driver_->started());
    return *driver_;
  }

  void send_offload(DriverSession& driver) {
    driver.send({{"id", 1},
                 {"cmd", "offload_apply"},
                 {"args",
                  {{"kokler", json::array({json{{"path", card_->path().string()}}})},
                   {"hedef", folder().string()}}}});
  }

  // The user's stop of the running offload, through its row's ■.
  void stop_the_offload(DriverSession& driver, int id) {
    const auto row = job_row_id(driver, "diske_alma");
    ASSERT_TRUE(row) << "no offload row in the machine state";
    EXPECT_EQ(driver.call(id, "aktarma_birak", {{"id", *row}}).value("ok", json()), "uygulandi");
  }

  TempDir home_, work_;
  std::unique_ptr<TmpfsMount> backing_, target_;
  std::unique_ptr<FuseView> card_;
  std::unique_ptr<DriverSession> driver_;
};

struct ChecksEnd {
  const char* name;
  bool user_stops;  // aktarma_birak 5 s after the card stops, else the stall limit
  std::chrono::milliseconds stall;
};
class CardStopsDuringChecks : public CardCalls, public ::testing::WithParamInterface<ChecksEnd> {};

// A job ended half-done by a card that hung resumes once the card answers;
// the card stops again while the resumed job checks the files already on the
// target. By the stall limit the job ends half-done again, naming the card,
// listed, and finishes once the card answers; the user's stop 5 s after the
// card stopped ends it within 2 s for good.
TEST_P(CardStopsDuringChecks, TheResumedJobEndsByTheStallLimitOrTheStop) {
  const ChecksEnd& c = GetParam();
  DriverSession& driver = start_driver(c.stall);
  send_offload(driver);
  ASSERT_TRUE(holds_within(600s, [&] {
    return final_files(folder()).size() >= kFiles * 2 / 3 || !driver.answer(1, 0ms).is_null();
  })) << driver.log();
  ASSERT_TRUE(driver.answer(1, 0ms).is_null()) << driver.answer(1, 0ms).dump();
  ASSERT_TRUE(card_->stop());
  const json first = driver.answer(1, 60s);
  ASSERT_TRUE(first.contains("ok")) << first.dump() << driver.log();
  EXPECT_EQ(first["ok"]["kopan_birim"], "KART") << first.dump();
  ASSERT_EQ(first["ok"]["hedefler"].size(), 1u) << first.dump();
  const fs::path sub = first["ok"]["hedefler"][0].get<std::string>();
  const std::size_t in_place = final_files(sub).size();

  // Slow, so that the resumed job's checks of the files in place take a while.
  const std::size_t progress_before = driver.events("iceaktar-ilerleme").size();
  ASSERT_TRUE(card_->slow_down(40ms, 1ms));
  std::size_t seen = 0;
  const auto checking = driver.wait_for(
      [&](const json& l) {
        if (l.value("event", "") != "iceaktar-ilerleme" || ++seen <= progress_before) return false;
        const std::uint64_t done = l["payload"].value("done", std::uint64_t{0});
        return done >= 20 && done + 100 < in_place;
      },
      300s);
  ASSERT_TRUE(checking) << "the resumed job never checked the files in place" << driver.log();
  ASSERT_TRUE(card_->stop());
  auto from = Clock::now();
  if (c.user_stops) {
    std::this_thread::sleep_for(5s);
    from = Clock::now();
    stop_the_offload(driver, 2);
  }
  const auto ended = driver.wait_for(
      [](const json& l) { return l.value("event", "") == "aktarim-surdu-bitti"; }, 90s);
  const auto took = Clock::now() - from;
  ASSERT_TRUE(ended) << driver.log();
  const json& again = (*ended)["payload"]["sonuc"];
  RecordProperty("ended_ms", std::to_string(ms(took)));
  if (c.user_stops) {
    EXPECT_LE(took, 2s) << ms(took) << " ms after the stop";
    testing::expect_stopped_for_good(driver, again, "durduruldu", 3, sub, [&] { card_->resume(); });
    EXPECT_EQ(driver.close(), 0);
    return;
  }
  EXPECT_LE(took, 30s) << ms(took) << " ms after the card stopped";
  EXPECT_EQ(again["kopan_birim"], "KART") << ended->dump();
  EXPECT_EQ(again["yanit_vermiyor"], true) << ended->dump();
  EXPECT_FALSE(again.contains("kopan_hedef")) << ended->dump();
  EXPECT_EQ(again["basarisiz"], json::array()) << ended->dump();
  const json waiting = driver.call(3, "yarim_aktarimlar");
  ASSERT_EQ(waiting.value("ok", json::array()).size(), 1u) << waiting.dump();
  EXPECT_EQ(waiting["ok"][0]["kopan"], "KART") << waiting.dump();

  card_->resume();
  std::size_t ends = 0;
  const auto finished = driver.wait_for(
      [&](const json& l) { return l.value("event", "") == "aktarim-surdu-bitti" && ++ends == 2; },
      600s);
  ASSERT_TRUE(finished) << driver.log();
  EXPECT_EQ((*finished)["payload"]["hata"], nullptr) << finished->dump();
  EXPECT_EQ((*finished)["payload"]["sonuc"]["kopan_birim"], nullptr) << finished->dump();
  testing::expect_whole_copy(tree(), sub, kFiles);
  EXPECT_EQ(driver.call(4, "yarim_aktarimlar")["ok"], json::array());
  EXPECT_EQ(driver.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, CardStopsDuringChecks,
                         ::testing::Values(ChecksEnd{"StallLimit", false, 3s},
                                           ChecksEnd{"UserStop", true, 20s}),
                         [](const auto& info) { return std::string(info.param.name); });

// The card answers every look, slowly: a stop during its walk ends the
// offload within 2 s as stopped, naming no card, not listed, and nothing is
// copied in the 90 s after, the card answering at full speed again.
TEST_F(CardCalls, AStopDuringASlowWalkOfAHealthyCardIsAStop) {
  const fs::path gate = work_.path() / "start-gate";
  DriverSession& driver =
      start_driver(20s, "CORVAK_TEST_OFFLOAD_START_GATE='" + gate.string() + "'");
  std::ofstream(gate).put('\n');
  send_offload(driver);
  ASSERT_TRUE(holds_within(60s, [&] { return fs::exists(gate.native() + ".reached"); }))
      << driver.log();
  ASSERT_TRUE(card_->slow_down(100ms, 1ms));
  fs::remove(gate);
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(final_files(folder()).empty()) << "the walk ended before the stop";
  const auto from = Clock::now();
  stop_the_offload(driver, 2);
  const json cut = driver.answer(1, 60s);
  const auto took = Clock::now() - from;
  ASSERT_TRUE(cut.contains("ok")) << cut.dump() << driver.log();
  EXPECT_LE(took, 2s) << ms(took) << " ms after the stop";
  EXPECT_EQ(cut["ok"]["kopyalandi"], 0) << cut.dump();
  EXPECT_EQ(driver.log().find("yanıt vermiyor"), std::string::npos) << driver.log();
  testing::expect_stopped_for_good(
      driver, cut["ok"], "durduruldu", 3, folder(), [&] { card_->resume(); }, 0, 90s);
  EXPECT_EQ(driver.close(), 0);
}

}  // namespace
}  // namespace corvak
