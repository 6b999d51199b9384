// An import in place of clips new to the library from a card whose reader
// hangs part-way (its FUSE daemon stopped): the scan's reads of the card are
// left in the kernel, and the import ends half-done as for a pulled card by
// the stall limit, or stopped, naming no card, by the user's stop before
// then; once the reader answers an import of the card catalogues every clip
// once, with what its probe read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/driver_session.h"
#include "support/export_args.h"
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
using testing::job_row_id;
using testing::read_file;
using testing::TempDir;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kClips = 12;

json video_args() {
  return {{"sort", "file_name"}, {"dir", "asc"},    {"query", ""},    {"filter", "all"},
          {"tag", ""},           {"collection", 0}, {"scope", "all"}, {"anchor", 0}};
}

std::int64_t ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

struct HangEnd {
  const char* name;
  bool user_stops;  // aktarma_birak 5 s after the hang, else the 20 s stall limit
};

class HungCardScan : public ::testing::TestWithParam<HangEnd> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "cards are real mounts: needs root";
    if (!fs::exists("/dev/fuse"))
      GTEST_SKIP() << "no /dev/fuse: the card's reader cannot be stopped";
    const fs::path clips = work_.path() / "tree" / "DCIM" / "100CARD";
    fs::create_directories(clips);
    for (int i = 0; i < kClips; ++i)
      ASSERT_TRUE(testing::make_padded_clip(clips / ("C" + std::to_string(100 + i) + ".MP4"), i));
    card_ = std::make_unique<FatCardImage>(work_.path() / "tree", media_.path() / "CARDH", "160M");
    ASSERT_TRUE(card_->mounted()) << card_->why_not();
  }

  // The reader answers again before the driver is closed however the test
  // ended: a driver left waiting on the card would hold the close.
  void TearDown() override {
    if (card_) card_->resume_reader();
  }

  // Kept by the fixture, so that TearDown resumes the reader before the
  // driver is closed.
  DriverSession& start_driver(const std::string& extra_env = "") {
    driver_ = std::make_unique<DriverSession>(
        home_.path(), "CORVAK_TEST_MEDIA_ROOT='" + media_.path().string() + "' " + extra_env);
    EXPECT_TRUE(driver_->started());
    return *driver_;
  }

  void import_card(DriverSession& driver, int id) const {
    driver.send({{"id", id},
                 {"cmd", "import_batch"},
                 {"args", {{"kokler", json::array({json{{"path", card_->path().string()}}})}}}});
  }

  // Starts the import in place and stops the card's reader once 3 of the 12
  // clips are done.
  void import_until_the_reader_hangs(DriverSession& driver) {
    import_card(driver, 1);
    const auto three = driver.wait_for(
        [](const json& l) {
          return l.value("event", "") == "iceaktar-ilerleme" && l["payload"].value("done", 0) >= 3;
        },
        600s);
    ASSERT_TRUE(three) << driver.log();
    if (!card_->stop_reader()) GTEST_SKIP() << "the card is not served by fusefat here";
  }

  // The job of kind `tur` answering `request` ends half-done with the card
  // named as not answering: by the stall limit, or within 2 s of a stop (sent
  // as `stop_request`) 5 s after the hang. Its answer goes to `answer`.
  void check_the_job_ends_half_done(DriverSession& driver, int request, std::string_view tur,
                                    int stop_request, bool user_stops, Clock::time_point hung,
                                    json& answer) const {
    std::optional<Clock::time_point> stopped;
    if (user_stops) {
      std::this_thread::sleep_until(hung + 5s);
      const auto row = job_row_id(driver, tur);
      ASSERT_TRUE(row) << "no " << tur << " row in the machine state";
      stopped = Clock::now();
      EXPECT_EQ(driver.call(stop_request, "aktarma_birak", {{"id", *row}}).value("ok", json()),
                "uygulandi");
    }
    answer = driver.answer(request, 120s);
    const auto answered = Clock::now();
    ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver.log();
    if (stopped)
      EXPECT_LE(answered - *stopped, 2s)
          << ms(answered - *stopped) << " ms after the stop" << driver.log();
    else
      // The stall limit, the fresh look that confirms it, and the start's own
      // bounded looks at a card that already hangs when the job begins.
      EXPECT_LE(answered - hung, 28s) << ms(answered - hung) << " ms after the reader hung";
    EXPECT_EQ(answer["ok"]["kopan_birim"], "CARDH") << answer.dump();
    EXPECT_EQ(answer["ok"]["yanit_vermiyor"], true) << answer.dump();
  }

  // The import (request 1) ends half-done by the stall limit; the user's
  // stop (request 2) 1 s after the hang ends it within 2 s as stopped, naming
  // no card, and leaves nothing half-done.
  void check_the_import_ends(DriverSession& driver, bool user_stops, Clock::time_point hung) const {
    if (!user_stops) {
      json answer;
      check_the_job_ends_half_done(driver, 1, "ice_aktarma", 2, false, hung, answer);
      return;
    }
    // Within the stall limit: a card that any call found silent meanwhile
    // ends the import's reads at once, so a later stop may find it ended.
    std::this_thread::sleep_until(hung + 1s);
    const auto row = job_row_id(driver, "ice_aktarma");
    ASSERT_TRUE(row) << "no import row in the machine state";
    const auto stopped = Clock::now();
    EXPECT_EQ(driver.call(2, "import_durdur", {{"id", *row}}).value("ok", json()), "uygulandi");
    const json answer = driver.answer(1, 120s);
    const auto answered = Clock::now();
    ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver.log();
    EXPECT_LE(answered - stopped, 2s) << ms(answered - stopped) << " ms after the stop";
    EXPECT_EQ(answer["ok"].value("iptal", false), true) << answer.dump();
    EXPECT_EQ(answer["ok"].value("kopan_birim", json()), nullptr) << answer.dump();
    EXPECT_NE(answer["ok"].value("yanit_vermiyor", false), true) << answer.dump();
    EXPECT_EQ(driver.call(3, "yarim_aktarimlar").value("ok", json()), json::array());
  }

  // The ids of the card's clips, once an import of the whole card (request
  // 1) has ended.
  std::vector<std::int64_t> import_the_card(DriverSession& driver) const {
    import_card(driver, 1);
    const json imported = driver.answer(1, 600s);
    EXPECT_TRUE(imported.contains("ok")) << imported.dump() << driver.log();
    std::vector<std::int64_t> ids;
    for (const auto& row : card_rows(driver, 2)) ids.push_back(row["id"].get<std::int64_t>());
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kClips));
    return ids;
  }

  // Every clip was delivered under `dest`, each the card's own bytes, once
  // the export ended complete.
  void expect_every_clip_delivered(DriverSession& driver, const fs::path& dest) const {
    const auto ended = driver.wait_for(
        [](const json& l) { return l.value("event", "") == "disa-aktarma-bitti"; }, 300s);
    ASSERT_TRUE(ended) << driver.log();
    EXPECT_EQ((*ended)["payload"]["durum"], "tamamlandi") << ended->dump();
    const auto delivered = testing::final_files(dest / "Teslim");
    EXPECT_EQ(delivered.size(), static_cast<std::size_t>(kClips)) << ended->dump() << driver.log();
    for (const auto& [name, file] : delivered)
      EXPECT_EQ(read_file(file), read_file(work_.path() / "tree" / "DCIM" / "100CARD" / name))
          << name;
  }

  // The catalogue's rows of the card's clips.
  std::vector<json> card_rows(DriverSession& driver, int id) const {
    const json rows = driver.call(id, "list_videos", video_args());
    EXPECT_TRUE(rows.contains("ok")) << rows.dump();
    std::vector<json> out;
    for (const auto& row : rows.value("ok", json::array()))
      if (row["path"].get<std::string>().starts_with(card_->path().string())) out.push_back(row);
    return out;
  }

  TempDir home_, work_, media_;
  std::unique_ptr<DriverSession> driver_;
  std::unique_ptr<FatCardImage> card_;
};

TEST_P(HungCardScan, TheImportEndsAndCataloguesEveryClipOnceTheCardAnswers) {
  const HangEnd& c = GetParam();
  DriverSession* driver = &start_driver();
  import_until_the_reader_hangs(*driver);
  if (IsSkipped() || HasFatalFailure()) return;
  const auto hung = Clock::now();

  check_the_import_ends(*driver, c.user_stops, hung);
  if (HasFatalFailure()) return;

  if (!c.user_stops) {
    const json waiting = driver->call(3, "yarim_aktarimlar");
    ASSERT_TRUE(waiting.contains("ok")) << waiting.dump();
    ASSERT_EQ(waiting["ok"].size(), 1u) << waiting.dump();
    EXPECT_EQ(waiting["ok"][0]["komut"], "import_batch") << waiting.dump();
    EXPECT_EQ(waiting["ok"][0]["kopan"], "CARDH") << waiting.dump();
    EXPECT_EQ(waiting["ok"][0]["yanit_vermiyor"], true) << waiting.dump();
  }

  // The reads left in the kernel come back to a scan that has ended: the
  // catalogue keeps each clip once, and an import of the card finishes it.
  card_->resume_reader();
  import_card(*driver, 4);
  const json again = driver->answer(4, 300s);
  ASSERT_TRUE(again.contains("ok")) << again.dump() << driver->log();
  EXPECT_EQ(again["ok"]["kopan_birim"], nullptr) << again.dump();
  const auto rows = card_rows(*driver, 5);
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(kClips));
  for (const auto& row : rows) EXPECT_GT(row.value("duration_ms", 0), 0) << row.dump();
  EXPECT_EQ(driver->close(), 0);
}

// A card that already hangs when its import starts: the first look at it
// and the walk are left as any read is.
TEST_P(HungCardScan, ACardThatHangsBeforeItsImportEndsIt) {
  const HangEnd& c = GetParam();
  DriverSession* driver = &start_driver();
  ASSERT_TRUE(driver->started());
  if (!card_->stop_reader()) GTEST_SKIP() << "the card is not served by fusefat here";
  const auto hung = Clock::now();
  import_card(*driver, 1);
  if (c.user_stops) {
    // The job's first looks find a card that hangs from the start silent
    // within seconds: the job ends half-done, listed waiting for the card,
    // and the user's stop of a waiting job is its retire.
    const json answer = driver->answer(1, 60s);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver->log();
    EXPECT_LE(Clock::now() - hung, 28s);
    EXPECT_EQ(answer["ok"]["kopan_birim"], "CARDH") << answer.dump();
    const json rows = driver->call(2, "yarim_aktarimlar").value("ok", json());
    ASSERT_TRUE(rows.is_array() && rows.size() == 1) << rows.dump();
    EXPECT_TRUE(driver->call(3, "yarim_aktarim_unut", {{"id", rows[0]["id"]}}).contains("ok"));
    EXPECT_EQ(driver->call(6, "yarim_aktarimlar").value("ok", json()), json::array());
  } else {
    check_the_import_ends(*driver, false, hung);
  }
  if (HasFatalFailure()) return;

  card_->resume_reader();
  import_card(*driver, 4);
  const json again = driver->answer(4, 300s);
  ASSERT_TRUE(again.contains("ok")) << again.dump() << driver->log();
  EXPECT_EQ(card_rows(*driver, 5).size(), static_cast<std::size_t>(kClips));
  EXPECT_EQ(driver->close(), 0);
}

class HungCardExport : public HungCardScan {};

// An export of the card's clips while the card hangs: the job starts no look
// at the clips; it waits for the card, saying it stopped answering, and
// delivers every clip once the card answers.
TEST_F(HungCardExport, AnExportFromACardThatHangsWaitsForItAndGoesOnOnceItAnswers) {
  DriverSession& driver = start_driver();
  const auto ids = import_the_card(driver);
  if (HasFailure()) return;
  if (!card_->stop_reader()) GTEST_SKIP() << "the card is not served by fusefat here";
  const auto hung = Clock::now();
  const fs::path dest = work_.path() / "teslim";
  driver.send(
      {{"id", 3}, {"cmd", "export_apply"}, {"args", testing::export_apply_args(ids, dest)}});
  const json answer = driver.answer(3, 60s);
  const auto took = Clock::now() - hung;
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver.log();
  EXPECT_LE(took, 10s) << ms(took) << " ms";
  EXPECT_EQ(answer["ok"]["kopan_birim"], "CARDH") << answer.dump();
  EXPECT_EQ(answer["ok"]["yanit_vermiyor"], true) << answer.dump();
  const json waiting = driver.call(4, "yarim_aktarimlar");
  ASSERT_EQ(waiting.value("ok", json::array()).size(), 1u) << waiting.dump();
  EXPECT_EQ(waiting["ok"][0]["komut"], "export_apply") << waiting.dump();
  EXPECT_EQ(waiting["ok"][0]["yanit_vermiyor"], true) << waiting.dump();

  card_->resume_reader();
  expect_every_clip_delivered(driver, dest);
  EXPECT_EQ(driver.close(), 0);
}

class HungCardExportStart : public HungCardScan {};

// A card that stops answering while an export's start looks at its clips
// (what is there, their side files): the start is left as any read is, and
// the export ends half-done by the stall limit saying the card stopped
// answering, and delivers every clip once the card answers; the user's stop
// before then ends it within moments for good, naming no card.
TEST_P(HungCardExportStart, AnExportWhoseStartHangsOnTheCardEndsHalfDoneUnlessStopped) {
  const HangEnd& c = GetParam();
  const fs::path gate = work_.path() / "start-gate";
  DriverSession& driver = start_driver("CORVAK_TEST_EXPORT_START_GATE='" + gate.string() + "'");
  const auto ids = import_the_card(driver);
  if (HasFailure()) return;
  std::ofstream(gate).put('\n');
  const fs::path dest = work_.path() / "teslim";
  driver.send(
      {{"id", 3}, {"cmd", "export_apply"}, {"args", testing::export_apply_args(ids, dest)}});
  const bool reached =
      testing::holds_within(60s, [&] { return fs::exists(gate.native() + ".reached"); });
  const bool hangs = reached && card_->stop_reader();
  const auto hung = Clock::now();
  fs::remove(gate);
  ASSERT_TRUE(reached) << driver.log();
  if (!hangs) GTEST_SKIP() << "the card is not served by fusefat here";

  if (c.user_stops) {
    std::this_thread::sleep_until(hung + 1500ms);
    const auto row = job_row_id(driver, "disa_aktarma");
    ASSERT_TRUE(row) << "no export row in the machine state";
    const auto stopped = Clock::now();
    EXPECT_EQ(driver.call(4, "aktarma_birak", {{"id", *row}}).value("ok", json()), "uygulandi");
    const json answer = driver.answer(3, 120s);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver.log();
    EXPECT_LE(Clock::now() - stopped, 2s);
    testing::expect_stopped_for_good(driver, answer["ok"], "durduruldu", 5, dest,
                                     [&] { card_->resume_reader(); });
    EXPECT_EQ(driver.close(), 0);
    return;
  }
  json answer;
  check_the_job_ends_half_done(driver, 3, "disa_aktarma", 4, false, hung, answer);
  if (HasFatalFailure()) return;
  const json waiting = driver.call(5, "yarim_aktarimlar");
  ASSERT_EQ(waiting.value("ok", json::array()).size(), 1u) << waiting.dump();
  EXPECT_EQ(waiting["ok"][0]["komut"], "export_apply") << waiting.dump();
  EXPECT_EQ(waiting["ok"][0]["kopan"], "CARDH") << waiting.dump();

  card_->resume_reader();
  expect_every_clip_delivered(driver, dest);
  EXPECT_EQ(driver.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, HungCardExportStart,
                         ::testing::Values(HangEnd{"StallLimit", false}, HangEnd{"UserStop", true}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Ends, HungCardScan,
                         ::testing::Values(HangEnd{"StallLimit", false}, HangEnd{"UserStop", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvak
