// An offload and import of clips new to the library from a card whose reader
// hangs (its FUSE daemon stopped): the probes and covers of the copies start
// while files of the card are open, and neither they nor the job wait on the
// card. The job ends half-done as for a pulled card by the stall limit, and
// once the reader answers it finishes with every file copied once; the user's
// stop before then ends it for good. An import of a healthy folder elsewhere
// runs meanwhile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/driver_session.h"
#include "support/lavfi.h"
#include "support/mounts.h"
#include "support/offload_tree.h"
#include "support/temp_dir.h"
#include "transfer/hung_volume_checks.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::DriverSession;
using testing::FatCardImage;
using testing::final_files;
using testing::read_file;
using testing::TempDir;
using testing::TmpfsMount;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kClips = 12;

json video_args() {
  return {{"sort", "file_name"}, {"dir", "asc"},    {"query", ""},    {"filter", "all"},
          {"tag", ""},           {"collection", 0}, {"scope", "all"}, {"anchor", 0}};
}

class HungCardImport : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "cards and targets are real mounts: needs root";
    if (!fs::exists("/dev/fuse"))
      GTEST_SKIP() << "no /dev/fuse: the card's reader cannot be stopped";
    const fs::path clips = work_.path() / "tree" / "DCIM" / "100CARD";
    fs::create_directories(clips);
    for (int i = 0; i < kClips; ++i)
      ASSERT_TRUE(testing::make_padded_clip(clips / ("C" + std::to_string(100 + i) + ".MP4"), i));
    card_ = std::make_unique<FatCardImage>(work_.path() / "tree", media_.path() / "CARDH", "160M");
    ASSERT_TRUE(card_->mounted()) << card_->why_not();
    target_ = std::make_unique<TmpfsMount>("3g");
    ASSERT_TRUE(target_->mounted());
    ASSERT_FALSE(testing::make_exact_lavfi_clips(healthy_.path() / "Elsewhere", 3).empty());
  }

  std::unique_ptr<DriverSession> start_driver() {
    auto driver = std::make_unique<DriverSession>(
        home_.path(), "CORVAK_TEST_MEDIA_ROOT='" + media_.path().string() + "'");
    EXPECT_TRUE(driver->started());
    return driver;
  }

  fs::path folder() const { return *target_ / "Yedek"; }

  // Starts the offload and import, and stops the card's reader once 5 of the
  // 12 clips have their final names at the target.
  void offload_until_the_reader_hangs(DriverSession& driver) {
    driver.send({{"id", 1},
                 {"cmd", "offload_ve_aktar"},
                 {"args",
                  {{"kokler", json::array({json{{"path", card_->path().string()}}})},
                   {"hedef", folder().string()}}}});
    bool five = false;
    for (const auto until = Clock::now() + 600s; !five && Clock::now() < until;
         std::this_thread::sleep_for(2ms)) {
      five = final_files(folder()).size() >= 5;
      if (!five && driver.answer(1, 0ms).contains("err")) FAIL() << driver.answer(1, 0ms).dump();
    }
    ASSERT_TRUE(five) << driver.log();
    if (!card_->stop_reader()) GTEST_SKIP() << "the card is not served by fusefat here";
  }

  std::optional<json> offload_row(const DriverSession& driver) const {
    std::optional<json> id;
    for (const auto& state : driver.events("makine-durumu"))
      for (const auto& job : state.value("isler", json::array()))
        if (job.value("tur", "") == "diske_alma_ve_ice_aktarma") id = job["id"];
    return id;
  }

  TempDir home_, work_, media_, healthy_;
  std::unique_ptr<FatCardImage> card_;
  std::unique_ptr<TmpfsMount> target_;
};

struct HangEnd {
  const char* name;
  bool user_stops;  // aktarma_birak 5 s after the hang, else the 20 s stall limit
};
class HungCardImportEnd : public HungCardImport, public ::testing::WithParamInterface<HangEnd> {};

TEST_P(HungCardImportEnd, TheJobEndsWhileAnotherImportRunsAndOnlyTheStallLimitKeepsItHalfDone) {
  const HangEnd& c = GetParam();
  auto driver = start_driver();
  offload_until_the_reader_hangs(*driver);
  if (IsSkipped()) return;
  const auto hung = Clock::now();

  // Another folder's import is asked for while the card hangs.
  driver->send(
      {{"id", 2},
       {"cmd", "import_batch"},
       {"args",
        {{"kokler", json::array({json{{"path", (healthy_.path() / "Elsewhere").string()}}})}}}});

  std::optional<Clock::time_point> stopped;
  if (c.user_stops) {
    std::this_thread::sleep_until(hung + 5s);
    const auto row = offload_row(*driver);
    ASSERT_TRUE(row) << "no offload row in the machine state";
    stopped = Clock::now();
    EXPECT_EQ(driver->call(3, "aktarma_birak", {{"id", *row}}).value("ok", json()), "uygulandi");
  }
  const json cut = driver->answer(1, 120s);
  const auto answered = Clock::now();
  ASSERT_TRUE(cut.contains("ok")) << cut.dump() << driver->log();
  if (stopped) {
    EXPECT_LE(answered - *stopped, 2s)
        << std::chrono::duration_cast<std::chrono::milliseconds>(answered - *stopped).count()
        << " ms after the stop";
  } else {
    EXPECT_LE(answered - hung, 25s)
        << std::chrono::duration_cast<std::chrono::milliseconds>(answered - hung).count()
        << " ms after the reader hung";
  }
  const json& offload = cut["ok"]["offload"];
  const json other = driver->answer(2, 120s);
  EXPECT_TRUE(other.contains("ok")) << other.dump() << driver->log();
  if (c.user_stops) {
    ASSERT_EQ(offload["hedefler"].size(), 1u) << offload.dump();
    testing::expect_stopped_for_good(*driver, offload, "durduruldu", 4,
                                     offload["hedefler"][0].get<std::string>(),
                                     [&] { card_->resume_reader(); });
    EXPECT_EQ(driver->close(), 0);
    return;
  }
  EXPECT_EQ(offload["kopan_birim"], "CARDH") << offload.dump();
  EXPECT_EQ(offload["yanit_vermiyor"], true) << offload.dump();

  const json waiting = driver->call(4, "yarim_aktarimlar");
  ASSERT_TRUE(waiting.contains("ok")) << waiting.dump();
  ASSERT_EQ(waiting["ok"].size(), 1u) << waiting.dump();
  EXPECT_EQ(waiting["ok"][0]["kopan"], "CARDH");
  EXPECT_EQ(waiting["ok"][0]["yanit_vermiyor"], true) << waiting.dump();

  // The healthy folder's clips are catalogued with what their probe read.
  const json rows = driver->call(5, "list_videos", video_args());
  ASSERT_TRUE(rows.contains("ok")) << rows.dump();
  std::size_t elsewhere = 0;
  for (const auto& row : rows["ok"]) {
    if (!row["path"].get<std::string>().starts_with(healthy_.path().string())) continue;
    ++elsewhere;
    EXPECT_GT(row.value("duration_ms", 0), 0) << row.dump();
  }
  EXPECT_EQ(elsewhere, 3u) << rows.dump();

  card_->resume_reader();
  const auto finished = driver->wait_for(
      [](const json& l) { return l.value("event", "") == "aktarim-surdu-bitti"; }, 600s);
  ASSERT_TRUE(finished) << driver->log();
  EXPECT_EQ((*finished)["payload"]["hata"], nullptr) << finished->dump();
  ASSERT_EQ(offload["hedefler"].size(), 1u);
  const fs::path sub = offload["hedefler"][0].get<std::string>();
  const auto copies = final_files(sub);
  EXPECT_EQ(copies.size(), static_cast<std::size_t>(kClips));
  for (const auto& [rel, copy] : copies)
    EXPECT_EQ(read_file(copy), read_file(work_.path() / "tree" / rel)) << rel;
  EXPECT_EQ(driver->call(6, "yarim_aktarimlar")["ok"], json::array());
  EXPECT_EQ(driver->close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, HungCardImportEnd,
                         ::testing::Values(HangEnd{"StallLimit", false}, HangEnd{"UserStop", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvak
