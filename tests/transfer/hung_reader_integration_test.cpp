// A card reader that hangs with the card in it (its FUSE daemon stopped, so
// every read of the card waits in the kernel) through corvak-driver: the
// offload is ended as for a pulled card by the stall limit or by the quit,
// the driver's process ends although a read is still stuck, and once the
// reader answers again the job finishes with every file copied once. The
// user's stop before the stall limit is a stop: the job ends for good.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/driver_session.h"
#include "support/mounts.h"
#include "support/offload_tree.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "transfer/hung_volume_checks.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::DriverSession;
using testing::expect_whole_copy;
using testing::FatCardImage;
using testing::final_files;
using testing::holds_within;
using testing::integrity_of;
using testing::job_row_id;
using testing::process_ended;
using testing::process_gone;
using testing::read_file;
using testing::TempDir;
using testing::thread_waits;
using testing::TmpfsMount;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kFiles = 12;
constexpr std::size_t kFileBytes = 8 << 20;

class HungReader : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "cards and targets are real mounts: needs root";
    if (!fs::exists("/dev/fuse"))
      GTEST_SKIP() << "no /dev/fuse: the card's reader cannot be stopped";
    for (std::size_t i = 0; i < kFiles; ++i) {
      std::string bytes(kFileBytes, '\0');
      for (std::size_t k = 0; k < bytes.size(); k += 509) bytes[k] = static_cast<char>(k * 13 + i);
      const fs::path file = tree() / "DCIM" / "100CARD" / ("F" + std::to_string(100 + i) + ".BIN");
      fs::create_directories(file.parent_path());
      testing::write_file(file, bytes);
    }
    card_ = std::make_unique<FatCardImage>(tree(), media_.path() / "A001", "160M");
    ASSERT_TRUE(card_->mounted()) << card_->why_not();
    target_ = std::make_unique<TmpfsMount>("3g");
    ASSERT_TRUE(target_->mounted());
  }

  fs::path tree() const { return work_.path() / "tree"; }
  fs::path folder() const { return *target_ / "Yedek"; }

  // A driver whose stall limit is `stall`, the card counting as removable.
  std::unique_ptr<DriverSession> start_driver(std::chrono::milliseconds stall = 20s,
                                              const std::string& extra_env = "") {
    auto driver = std::make_unique<DriverSession>(
        home_.path(), "CORVAK_TEST_MEDIA_ROOT='" + media_.path().string() +
                          "' CORVAK_TEST_READER_STALL_MS=" + std::to_string(stall.count()) + " " +
                          extra_env);
    EXPECT_TRUE(driver->started());
    return driver;
  }

  // Starts the offload and stops the card's reader once 6 of the 12 files
  // have their final names.
  void offload_until_the_reader_hangs(DriverSession& driver) {
    driver.send({{"id", 1},
                 {"cmd", "offload_ve_aktar"},
                 {"args",
                  {{"kokler", json::array({json{{"path", card_->path().string()}}})},
                   {"hedef", folder().string()}}}});
    bool six = false;
    for (const auto until = Clock::now() + 600s; !six && Clock::now() < until;
         std::this_thread::sleep_for(2ms))
      six = final_files(folder()).size() >= kFiles / 2;
    ASSERT_TRUE(six) << driver.log();
    if (!card_->stop_reader()) GTEST_SKIP() << "the card is not served by fusefat here";
  }

  std::optional<json> offload_row(const DriverSession& driver) const {
    return job_row_id(driver, "diske_alma_ve_ice_aktarma");
  }

  // Every card file once at the copy, byte for byte, in one of two
  // hash-list generations: the first attempt's and the resume's.
  void expect_whole_copy_in_two_generations(const fs::path& sub) {
    expect_whole_copy(tree(), sub, kFiles, 2);
  }

  TempDir home_, work_, media_;
  std::unique_ptr<FatCardImage> card_;
  std::unique_ptr<TmpfsMount> target_;
};

// How the hang ends the job: the user's stop 5 s after the hang, before the
// stall limit, or the stall limit alone.
struct HangEnd {
  const char* name;
  bool user_stops;
  std::chrono::milliseconds stall;
  // Bounds with room for a loaded sanitizer build: the user's stop takes
  // effect within 2 s, the stall after 3 s of no progress and the same 2 s.
  std::chrono::milliseconds answered_within;
};
constexpr auto kStopAfterHang = 5s;

class HungReaderEnd : public HungReader, public ::testing::WithParamInterface<HangEnd> {};

// By the stall limit the job ends half-done for the card that stopped
// answering and goes on by itself once the card answers again; the user's
// stop before then ends it for good: nothing is copied once the card answers.
TEST_P(HungReaderEnd, AHungCardEndsTheJobHalfDoneUnlessTheUserStopsIt) {
  const HangEnd& c = GetParam();
  auto driver = start_driver(c.stall);
  offload_until_the_reader_hangs(*driver);
  if (IsSkipped()) return;
  auto from = Clock::now();
  if (c.user_stops) {
    std::this_thread::sleep_for(kStopAfterHang);
    const auto row = offload_row(*driver);
    ASSERT_TRUE(row) << "no offload row in the machine state";
    from = Clock::now();
    EXPECT_EQ(driver->call(2, "aktarma_birak", {{"id", *row}}).value("ok", json()), "uygulandi");
  }
  const json cut = driver->answer(1, c.answered_within + 60s);
  const auto took = Clock::now() - from;
  ASSERT_TRUE(cut.contains("ok")) << cut.dump() << driver->log();
  EXPECT_LE(took, c.answered_within)
      << "the job ended " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
      << " ms after " << (c.user_stops ? "the stop" : "the reader hung");
  const json& offload = cut["ok"]["offload"];
  if (c.user_stops) {
    ASSERT_EQ(offload["hedefler"].size(), 1u) << offload.dump();
    testing::expect_stopped_for_good(*driver, offload, "durduruldu", 3,
                                     offload["hedefler"][0].get<std::string>(),
                                     [&] { card_->resume_reader(); });
    EXPECT_EQ(driver->close(), 0);
    return;
  }
  EXPECT_EQ(offload["kopan_birim"], "A001") << offload.dump();
  EXPECT_EQ(offload["yanit_vermiyor"], true) << offload.dump();
  EXPECT_FALSE(offload.contains("kopan_hedef")) << offload.dump();
  const std::uint64_t copied = offload["kopyalandi"];
  EXPECT_GE(copied, kFiles / 2 - 1);
  EXPECT_LT(copied, kFiles);
  EXPECT_NE(driver->log().find("offload durduruldu: A001 birimi yanıt vermiyor ("),
            std::string::npos)
      << driver->log();

  const json waiting = driver->call(3, "yarim_aktarimlar");
  ASSERT_TRUE(waiting.contains("ok")) << waiting.dump();
  ASSERT_EQ(waiting["ok"].size(), 1u) << waiting.dump();
  EXPECT_EQ(waiting["ok"][0]["kopan"], "A001");
  EXPECT_EQ(waiting["ok"][0]["eksik"], json::array({"A001"}));

  card_->resume_reader();
  const auto finished = driver->wait_for(
      [](const json& l) { return l.value("event", "") == "aktarim-surdu-bitti"; }, 600s);
  ASSERT_TRUE(finished) << driver->log();
  EXPECT_EQ((*finished)["payload"]["hata"], nullptr) << finished->dump();
  EXPECT_EQ((*finished)["payload"]["sonuc"]["offload"]["basarisiz"], json::array())
      << finished->dump();
  ASSERT_EQ(offload["hedefler"].size(), 1u);
  expect_whole_copy_in_two_generations(offload["hedefler"][0].get<std::string>());
  EXPECT_EQ(driver->call(4, "yarim_aktarimlar")["ok"], json::array());
  EXPECT_EQ(driver->close(), 0);
}

// A card that stops answering as its offload starts, before the first file:
// the walk of the card is left as any read is, and the job ends half-done by
// the stall limit, listed as waiting for the card; once the card answers it
// copies every file once. The user's stop ends it for good within moments.
TEST_P(HungReaderEnd, ACardThatHangsAsTheOffloadStartsEndsItHalfDoneUnlessStopped) {
  const HangEnd& c = GetParam();
  const fs::path gate = work_.path() / "start-gate";
  auto driver = start_driver(c.stall, "CORVAK_TEST_OFFLOAD_START_GATE='" + gate.string() + "'");
  // Left before the driver is closed however the test ends: a driver still
  // reading the stopped card would hold its close.
  struct ResumeOnExit {
    FatCardImage& card;
    ~ResumeOnExit() { card.resume_reader(); }
  } resume_on_exit{*card_};
  std::ofstream(gate).put('\n');
  driver->send({{"id", 1},
                {"cmd", "offload_ve_aktar"},
                {"args",
                 {{"kokler", json::array({json{{"path", card_->path().string()}}})},
                  {"hedef", folder().string()}}}});
  const bool reached = holds_within(60s, [&] { return fs::exists(gate.native() + ".reached"); });
  const bool hangs = reached && card_->stop_reader();
  auto asked = Clock::now();
  fs::remove(gate);
  ASSERT_TRUE(reached) << driver->log();
  if (!hangs) GTEST_SKIP() << "the card is not served by fusefat here";
  if (c.user_stops) {
    // Before the volume lists' own bounded looks (2 s) find the card silent:
    // a card already known not to answer ends the walk at once, half-done.
    std::this_thread::sleep_for(1500ms);
    const auto row = offload_row(*driver);
    ASSERT_TRUE(row) << "no offload row in the machine state";
    asked = Clock::now();
    EXPECT_EQ(driver->call(2, "aktarma_birak", {{"id", *row}}).value("ok", json()), "uygulandi");
  }
  const json cut = driver->answer(1, c.answered_within + 60s);
  const auto took = Clock::now() - asked;
  ASSERT_TRUE(cut.contains("ok")) << cut.dump() << driver->log();
  // The stall limit counts from the job's last look at the card, made while
  // it answered: up to one limit before the hang.
  EXPECT_LE(took, c.user_stops ? c.answered_within : c.answered_within + c.stall)
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  const json& offload = cut["ok"]["offload"];
  EXPECT_EQ(offload["kopyalandi"], 0) << offload.dump();
  if (c.user_stops) {
    testing::expect_stopped_for_good(*driver, offload, "durduruldu", 3, folder(),
                                     [&] { card_->resume_reader(); });
    EXPECT_EQ(driver->close(), 0);
    return;
  }
  EXPECT_EQ(offload["kopan_birim"], "A001") << offload.dump();
  EXPECT_EQ(offload["yanit_vermiyor"], true) << offload.dump();
  const json waiting = driver->call(3, "yarim_aktarimlar");
  ASSERT_EQ(waiting.value("ok", json::array()).size(), 1u) << waiting.dump();
  EXPECT_EQ(waiting["ok"][0]["kopan"], "A001") << waiting.dump();

  card_->resume_reader();
  const auto finished = driver->wait_for(
      [](const json& l) { return l.value("event", "") == "aktarim-surdu-bitti"; }, 600s);
  ASSERT_TRUE(finished) << driver->log();
  EXPECT_EQ((*finished)["payload"]["hata"], nullptr) << finished->dump();
  const json& again = (*finished)["payload"]["sonuc"]["offload"];
  ASSERT_EQ(again["hedefler"].size(), 1u) << finished->dump();
  expect_whole_copy(tree(), again["hedefler"][0].get<std::string>(), kFiles, 1);
  EXPECT_EQ(driver->close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, HungReaderEnd,
                         ::testing::Values(HangEnd{"UserStop", true, 20s, 2s},
                                           HangEnd{"StallLimit", false, 3s, 5s}),
                         [](const auto& info) { return std::string(info.param.name); });

// A quit confirmed despite the transfer ends the process although reads and
// closes of the card are still stuck in the kernel, and frees what the next
// start needs while the kernel keeps the old process: a new start on the same
// library answers at once and lists the job; once the reader answers the old
// process ends, and the new start finishes the job.
TEST_F(HungReader, AQuitWithAHungCardFreesTheLibraryForTheNextStart) {
  auto driver = start_driver();
  offload_until_the_reader_hangs(*driver);
  if (IsSkipped()) return;
  const std::string pid_text = read_file(home_.path() / "session.pid");
  ASSERT_FALSE(pid_text.empty());
  const auto pid = static_cast<pid_t>(std::stol(pid_text));
  const auto asked = Clock::now();
  driver->send({{"id", 2}, {"cmd", "aktarima_ragmen_kapat"}});
  const bool ended = holds_within(60s, [&] { return process_ended(pid); });
  const auto took = Clock::now() - asked;
  std::string threads;  // where the driver's threads wait, should it not end
  if (!ended) {
    threads = thread_waits(pid);
    card_->resume_reader();  // so that the driver can end and the test with it
  }
  ASSERT_TRUE(ended) << threads << driver->log();
  EXPECT_LE(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms";

  // The reader still hangs: the old process may still wait in the kernel.
  const auto second_start = Clock::now();
  auto next = std::make_unique<DriverSession>(
      home_.path(),
      "CORVAK_TEST_MEDIA_ROOT='" + media_.path().string() + "' CORVAK_TEST_READER_STALL_MS=20000",
      fs::path(), "next");
  ASSERT_TRUE(next->started());
  next->send({{"id", 1}, {"cmd", "yarim_aktarimlar"}});
  const json waiting = next->answer(1, 60s);
  const auto answered_after = Clock::now() - second_start;
  ASSERT_TRUE(waiting.contains("ok")) << waiting.dump() << next->log();
  EXPECT_LE(answered_after, 10s)
      << std::chrono::duration_cast<std::chrono::milliseconds>(answered_after).count() << " ms";
  ASSERT_EQ(waiting["ok"].size(), 1u) << waiting.dump();
  EXPECT_EQ(waiting["ok"][0]["kopan"], "A001");

  card_->resume_reader();
  const auto resumed = Clock::now();
  // A zombie whose every thread ended is reaped below.
  EXPECT_TRUE(holds_within(60s, [&] { return process_gone(pid); }));
  EXPECT_LE(Clock::now() - resumed, 15s);
  EXPECT_EQ(driver->close(), 0);
  // The old process's last line; the new one writes on after it.
  const std::string log = driver->log();
  const auto closed = log.find("düzgün kapatıldı");
  EXPECT_NE(closed, std::string::npos) << log;
  const json cut = driver->answer(1, 1s);
  ASSERT_TRUE(cut.contains("ok")) << cut.dump() << log;
  const fs::path sub = cut["ok"]["offload"]["hedefler"][0].get<std::string>();

  const auto finished = next->wait_for(
      [](const json& l) { return l.value("event", "") == "aktarim-surdu-bitti"; }, 600s);
  ASSERT_TRUE(finished) << next->log();
  EXPECT_EQ((*finished)["payload"]["hata"], nullptr) << finished->dump();
  EXPECT_EQ((*finished)["payload"]["sonuc"]["offload"]["basarisiz"], json::array())
      << finished->dump();
  expect_whole_copy_in_two_generations(sub);
  EXPECT_EQ(next->call(2, "yarim_aktarimlar")["ok"], json::array());
  EXPECT_EQ(next->close(), 0);
  EXPECT_EQ(integrity_of(home_.path() / "data" / "com.nalvoworks.corvak" / "corvak.db"), "ok");
}

}  // namespace
}  // namespace corvak
