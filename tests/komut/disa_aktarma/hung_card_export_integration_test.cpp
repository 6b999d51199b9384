// Exports of clips imported in place from a card whose reader hangs: a FUSE
// view of the card's files whose daemon is stopped once two clips have their
// final names, with one target and with a backup. The stall limit ends the
// export half-done naming the card, and it goes on once the card answers;
// the user's stop before that ends it as stopped, and nothing more lands on
// the targets once the card answers again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "komut/katalog/imported_clips.h"
#include "support/driver_session.h"
#include "support/export_args.h"
#include "support/fuse_view.h"
#include "support/lavfi.h"
#include "support/mounts.h"
#include "support/offload_tree.h"
#include "support/temp_dir.h"
#include "transfer/hung_volume_checks.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using katalog::testing::request;
using namespace std::chrono_literals;

constexpr int kClips = 8;
constexpr std::size_t kPadBytes = 24u << 20;
constexpr const char* kCard = "KART1";

struct HangRun {
  const char* name;
  bool backup;      // a second target beside the first
  bool user_stops;  // aktarma_birak 5 s after the card stops, else the stall limit
};

class HungCardExport : public katalog::testing::ImportedClipsTest,
                       public ::testing::WithParamInterface<HangRun> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the card and the targets are real mounts: needs root";
    card_files_ = std::make_unique<testing::TmpfsMount>("400m");
    ASSERT_TRUE(card_files_->mounted());
    view_ = std::make_unique<testing::FuseView>(card_files_->path(), work_.path() / kCard);
    if (!view_->mounted()) GTEST_SKIP() << view_->why_not();
    const fs::path folder = card_files_->path() / "DCIM";
    fs::create_directories(folder);
    for (int i = 0; i < kClips; ++i) {
      const fs::path clip = folder / ("C10" + std::to_string(i) + ".MP4");
      ASSERT_TRUE(testing::make_padded_clip(clip, i, kPadBytes));
      clips_.push_back(clip);
    }
    const auto imported = home_.run({request(
        1, "import_batch", {{"kokler", json::array({{{"path", (*view_ / "DCIM").string()}}})}})});
    ASSERT_TRUE(imported.answer(1).contains("ok")) << imported.answer(1).dump() << imported.log;
    for (const auto& row : rows("SELECT id FROM files ORDER BY path"))
      ids_.push_back(std::stoll(row));
    ASSERT_EQ(ids_.size(), static_cast<std::size_t>(kClips));
    // Room for the clips and the margin the export's space check keeps; both
    // under one folder that the checks of a stopped export look at.
    target_ = std::make_unique<testing::TmpfsMount>("3g", targets() / "asil");
    backup_ = std::make_unique<testing::TmpfsMount>("3g", targets() / "yedek");
    ASSERT_TRUE(target_->mounted() && backup_->mounted());
  }

  void TearDown() override {
    // A driver may wait in the kernel for the stopped card: it goes on first.
    if (view_) view_->resume();
    session_.reset();
  }

  fs::path targets() const { return work_.path() / "hedefler"; }

  // The folders the clips are delivered into, the backup's when it has one.
  std::vector<fs::path> delivered_folders() const {
    std::vector<fs::path> folders{*target_ / "teslim" / "Teslim"};
    if (GetParam().backup) folders.push_back(*backup_ / "teslim" / "Teslim");
    return folders;
  }

  // Starts the export and stops the card's daemon once two clips have their
  // final names at the target.
  void export_until_the_card_hangs() {
    // A short stall limit keeps the run short; a healthy card read never
    // waits that long.
    session_ =
        std::make_unique<testing::DriverSession>(home_.path(), "CORVAK_TEST_READER_STALL_MS=8000");
    ASSERT_TRUE(session_->started());
    const json dest2 = GetParam().backup ? json((*backup_ / "teslim").string()) : json(nullptr);
    session_->send(request(
        91, "export_apply",
        testing::export_apply_args(ids_, *target_ / "teslim", testing::export_rules(), dest2)));
    const fs::path first = delivered_folders().front();
    ASSERT_TRUE(testing::holds_within(600s, [&] {
      return testing::final_files(first).size() >= 2 || !session_->answer(91, 0ms).is_null();
    }));
    ASSERT_TRUE(session_->answer(91, 0ms).is_null())
        << "the export ended before the card could be stopped: "
        << session_->answer(91, 0ms).dump();
    ASSERT_TRUE(view_->stop());
    hung_ = Clock::now();
  }

  // Every clip once in each folder, byte for byte its source, and once in
  // that folder's hash lists.
  void expect_every_clip_once_in_each_folder() {
    for (const auto& folder : delivered_folders()) {
      const auto files = testing::final_files(folder);
      EXPECT_EQ(files.size(), static_cast<std::size_t>(kClips)) << folder;
      std::string lists;
      for (const auto& generation : testing::manifests(folder))
        lists += testing::read_file(generation);
      for (const auto& clip : clips_) {
        const std::string name = clip.filename().string();
        ASSERT_TRUE(files.contains(name)) << folder << ": " << name;
        EXPECT_EQ(testing::read_file(files.at(name)), testing::read_file(clip)) << name;
        EXPECT_EQ(testing::count_of(lists, ">" + name + "<"), 1u) << folder << ": " << name;
      }
    }
  }

  testing::TempDir work_;
  std::unique_ptr<testing::TmpfsMount> card_files_, target_, backup_;
  std::unique_ptr<testing::FuseView> view_;
  std::unique_ptr<testing::DriverSession> session_;
  std::vector<fs::path> clips_;
  std::vector<std::int64_t> ids_;
  Clock::time_point hung_;
};

TEST_P(HungCardExport, ACardThatHangsEndsTheExportHalfDoneUnlessTheUserStopsItFirst) {
  const HangRun& run = GetParam();
  ASSERT_NO_FATAL_FAILURE(export_until_the_card_hangs());
  testing::DriverSession& session = *session_;
  std::optional<Clock::time_point> asked;
  if (run.user_stops) {
    std::this_thread::sleep_until(hung_ + 5s);
    const auto row = testing::job_row_id(session, "disa_aktarma");
    ASSERT_TRUE(row) << "no export row in the machine state";
    asked = Clock::now();
    EXPECT_EQ(session.call(1, "aktarma_birak", {{"id", *row}}).value("ok", json()), "uygulandi");
  }
  const json answer = session.answer(91, 120s);
  const auto answered = Clock::now();
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << session.log();
  const json& result = answer["ok"];
  if (run.user_stops) {
    // The stop is to take effect within 2 s; room for a loaded sanitizer build.
    EXPECT_LT(answered - *asked, 3s) << testing::ms_of(answered - *asked) << " ms after the stop";
    // Once the card answers again the stopped export places nothing more.
    testing::expect_stopped_for_good(session, result, "durduruldu", 3, targets(),
                                     [&] { view_->resume(); });
    EXPECT_EQ(session.call(4, "yarim_aktarimlar")["ok"], json::array());
    EXPECT_EQ(session_->close(), 0) << session_->log();
    return;
  }

  EXPECT_LT(answered - hung_, 30s)
      << testing::ms_of(answered - hung_) << " ms after the card stopped";
  EXPECT_EQ(result["kopan_birim"], kCard) << result.dump();
  EXPECT_EQ(result["yanit_vermiyor"], true) << result.dump();
  EXPECT_NE(session.log().find(std::string(kCard) + " birimi yanıt vermiyor"), std::string::npos)
      << session.log();
  const json waiting = session.call(2, "yarim_aktarimlar");
  ASSERT_EQ(waiting["ok"].size(), 1u) << waiting.dump();
  EXPECT_EQ(waiting["ok"][0]["komut"], "export_apply") << waiting.dump();
  EXPECT_EQ(waiting["ok"][0]["kopan"], kCard) << waiting.dump();
  EXPECT_EQ(waiting["ok"][0]["yanit_vermiyor"], true) << waiting.dump();
  EXPECT_TRUE(session.events("disa-aktarma-bitti").empty());

  // Once the card answers the waiting job goes on by itself and ends whole.
  view_->resume();
  const auto ended = session.wait_for(
      [](const json& l) { return l.value("event", "") == "disa-aktarma-bitti"; }, 300s);
  ASSERT_TRUE(ended) << session.log();
  EXPECT_EQ(session.call(4, "yarim_aktarimlar")["ok"], json::array());
  EXPECT_EQ(session_->close(), 0) << session_->log();
  expect_every_clip_once_in_each_folder();
}

INSTANTIATE_TEST_SUITE_P(Ends, HungCardExport,
                         ::testing::Values(HangRun{"OneTargetStallLimit", false, false},
                                           HangRun{"WithBackupStallLimit", true, false},
                                           HangRun{"OneTargetUserStop", false, true},
                                           HangRun{"WithBackupUserStop", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvak
