// An export to a delivery target that stops answering (a NAS that drops off
// the network): a FUSE view of a tmpfs whose daemon is stopped once the first
// clip has its final name. The export ends half-done by the stall limit, as
// for a pulled target, the user's stop ends it at once, and nothing the old
// copy leaves once the target answers again differs from its source.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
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

constexpr int kClips = 4;
// Each clip carries this much in a "free" box, so that a copy takes long
// enough for the daemon to be stopped between the first clip and the last.
constexpr std::uint32_t kPadBytes = 48u << 20;

class HungExportTarget : public katalog::testing::ImportedClipsTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the target is a real mount: needs root";
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: the target cannot be stopped";
    if (std::system("command -v bindfs >/dev/null") != 0)
      GTEST_SKIP() << "bindfs is missing: the target cannot be stopped";
    // Room for the clips and the margin the export's space check keeps.
    backing_ = std::make_unique<testing::TmpfsMount>("3g");
    ASSERT_TRUE(backing_->mounted());
    view_ = std::make_unique<testing::FuseView>(backing_->path(), work_.path() / "NAS");
    if (!view_->mounted()) GTEST_SKIP() << view_->why_not();
    ids_ = import_padded_clips();
    ASSERT_EQ(ids_.size(), static_cast<std::size_t>(kClips));
  }

  void TearDown() override {
    // A driver may wait in the kernel for the stopped target: it goes on first.
    if (view_) view_->resume();
    session_.reset();
  }

  std::vector<std::int64_t> import_padded_clips() {
    const fs::path card = home_.path() / "kart";
    clips_ = testing::make_exact_lavfi_clips(card, kClips);
    if (clips_.size() != static_cast<std::size_t>(kClips)) return {};
    for (std::size_t i = 0; i < clips_.size(); ++i) {
      std::ofstream out(clips_[i], std::ios::binary | std::ios::app);
      const std::uint32_t size = kPadBytes + 8;
      const char header[8] = {static_cast<char>(size >> 24),
                              static_cast<char>(size >> 16),
                              static_cast<char>(size >> 8),
                              static_cast<char>(size),
                              'f',
                              'r',
                              'e',
                              'e'};
      out.write(header, sizeof header);
      std::string pad(kPadBytes, '\0');
      for (std::size_t k = 0; k < pad.size(); k += 4093) pad[k] = static_cast<char>(k * 7 + i);
      out.write(pad.data(), static_cast<std::streamsize>(pad.size()));
    }
    const auto imported = home_.run(
        {request(1, "import_batch", {{"kokler", json::array({{{"path", card.string()}}})}})});
    EXPECT_TRUE(imported.answer(1).contains("ok")) << imported.answer(1).dump() << imported.log;
    std::vector<std::int64_t> ids;
    for (const auto& row : rows("SELECT id FROM files ORDER BY path"))
      ids.push_back(std::stoll(row));
    return ids;
  }

  fs::path dest() const { return *view_ / "teslim"; }
  // The delivered clips seen beside the view: the test's own looks never
  // wait for the stopped daemon.
  fs::path delivered_behind_view() const { return backing_->path() / "teslim" / "Teslim"; }

  // Starts the export and stops the target's daemon once the first clip has
  // its final name.
  testing::DriverSession& export_until_the_target_hangs() {
    start_export();
    bool first = false, answered = false;
    for (const auto until = Clock::now() + 600s; !first && !answered && Clock::now() < until;
         std::this_thread::sleep_for(2ms)) {
      first = !testing::final_files(delivered_behind_view()).empty();
      answered = !session_->answer(91, 0ms).is_null();
    }
    EXPECT_TRUE(first) << session_->answer(91, 0ms).dump() << session_->log();
    EXPECT_LT(testing::final_files(delivered_behind_view()).size(),
              static_cast<std::size_t>(kClips))
        << "the export ended before the target could be stopped";
    EXPECT_TRUE(view_->stop());
    stopped_at_ = Clock::now();
    return *session_;
  }

  // Asks for the export of every clip to the view (request 91).
  void start_export(std::string_view extra_env = {}) {
    session_ = std::make_unique<testing::DriverSession>(home_.path(), extra_env);
    EXPECT_TRUE(session_->started());
    session_->send(request(91, "export_apply", testing::export_apply_args(ids_, dest())));
  }

  // Whether the export (request 91) got to its end's gate before it answered.
  bool reaches_the_end_gate(const fs::path& gate) {
    const fs::path reached = gate.string() + ".reached";
    bool at_end = false;
    for (const auto until = Clock::now() + 600s; !at_end && Clock::now() < until;
         std::this_thread::sleep_for(5ms))
      at_end = fs::exists(reached) || !session_->answer(91, 0ms).is_null();
    return fs::exists(reached);
  }

  // Once the target answers again and the driver has ended, every clip at
  // its final name is its source byte for byte.
  void expect_nothing_corrupt_after_resume() {
    view_->resume();
    ASSERT_EQ(session_->close(), 0) << session_->log();
    const auto finals = testing::final_files(delivered_behind_view());
    EXPECT_FALSE(finals.empty());
    for (const auto& [name, file] : finals) {
      const auto source = std::ranges::find_if(
          clips_, [&](const fs::path& clip) { return clip.filename().string() == name; });
      ASSERT_NE(source, clips_.end()) << "unexpected file " << name;
      EXPECT_EQ(testing::read_file(file), testing::read_file(*source)) << name;
    }
  }

  // Once the target answers the waiting job goes on by itself and ends:
  // one generation naming every clip once, one row for each in the delivery
  // log and one receipt counting each clip once.
  void expect_the_job_ends_once_the_target_answers() {
    view_->resume();
    const auto ended = session_->wait_for(
        [](const json& l) { return l.value("event", "") == "disa-aktarma-bitti"; }, 300s);
    ASSERT_TRUE(ended) << session_->log();
    EXPECT_EQ(session_->call(3, "yarim_aktarimlar")["ok"], json::array());
    const fs::path root = delivered_behind_view();
    const auto generations = testing::manifests(root);
    ASSERT_EQ(generations.size(), 1u) << session_->log();
    const std::string hash_list = testing::read_file(generations.front());
    for (const auto& clip : clips_)
      EXPECT_EQ(testing::count_of(hash_list, ">" + clip.filename().string() + "<"), 1u)
          << clip.filename() << "\n"
          << hash_list;
    std::size_t logs = 0;
    for (const auto& entry : fs::directory_iterator(root / "ascmhl")) {
      if (entry.path().extension() != ".csv") continue;
      ++logs;
      std::istringstream rows(testing::read_file(entry.path()));
      std::map<std::string, int> rows_of;
      for (std::string row; std::getline(rows, row);)
        for (const auto& clip : clips_)
          if (row.find(clip.filename().string()) != std::string::npos)
            ++rows_of[clip.filename().string()];
      for (const auto& clip : clips_)
        EXPECT_EQ(rows_of[clip.filename().string()], 1) << clip.filename();
    }
    EXPECT_EQ(logs, 1u);
    const json receipts = session_->call(4, "recent_exports");
    ASSERT_TRUE(receipts.contains("ok")) << receipts.dump();
    ASSERT_EQ(receipts["ok"].size(), 1u) << receipts.dump();
    EXPECT_EQ(receipts["ok"][0]["sonuc"], "tamamlandi") << receipts.dump();
    EXPECT_EQ(receipts["ok"][0]["klip_sayisi"], kClips) << receipts.dump();
    expect_nothing_corrupt_after_resume();
  }

  // The export's answer (request 91) within `limit` of `from`: half-done,
  // waiting for the NAS, which stopped answering.
  void expect_waiting_for_the_nas(Clock::time_point from, std::chrono::milliseconds limit,
                                  json& answer) {
    answer = session_->answer(91, 60s);
    const auto took = Clock::now() - from;
    ASSERT_TRUE(answer.contains("ok")) << answer.dump() << session_->log();
    EXPECT_LT(took, limit) << testing::ms_of(took) << " ms: " << answer.dump();
    EXPECT_EQ(answer["ok"]["kopan_birim"], "NAS") << answer.dump();
    EXPECT_EQ(answer["ok"]["yanit_vermiyor"], true) << answer.dump();
  }

  testing::TempDir work_;
  std::unique_ptr<testing::TmpfsMount> backing_;
  std::unique_ptr<testing::FuseView> view_;
  std::unique_ptr<testing::DriverSession> session_;
  std::vector<fs::path> clips_;
  std::vector<std::int64_t> ids_;
  Clock::time_point stopped_at_;
};

TEST_F(HungExportTarget, TheExportEndsHalfDoneByTheStallLimitSayingTheTargetStoppedAnswering) {
  auto& session = export_until_the_target_hangs();
  json answer;
  ASSERT_NO_FATAL_FAILURE(expect_waiting_for_the_nas(stopped_at_, 25s, answer));
  EXPECT_NE(session.log().find("NAS birimi yanıt vermiyor"), std::string::npos) << session.log();
  EXPECT_NE(session.log().find("Dışa aktarma yarıda kaldı"), std::string::npos) << session.log();
  EXPECT_TRUE(session.events("disa-aktarma-bitti").empty());
  expect_the_job_ends_once_the_target_answers();
}

// The stop comes before the stall limit found the target silent: it is the
// user's, so the export ends as stopped and waits for nothing.
TEST_F(HungExportTarget, TheUsersStopEndsTheExportAtOnceWhileTheTargetHangs) {
  auto& session = export_until_the_target_hangs();
  std::this_thread::sleep_for(3s);
  const auto row = testing::job_row_id(session, "disa_aktarma");
  ASSERT_TRUE(row) << "no export row in the machine state";
  const auto asked = Clock::now();
  EXPECT_EQ(session.call(1, "aktarma_birak", {{"id", *row}}).value("ok", json()), "uygulandi");
  const json answer = session.answer(91, 60s);
  const auto took = Clock::now() - asked;
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << session.log();
  // The stop is to take effect within 2 s; room for a loaded sanitizer build.
  EXPECT_LT(took, 3s) << testing::ms_of(took) << " ms: " << answer.dump();
  EXPECT_EQ(answer["ok"]["durduruldu"], true) << answer.dump();
  EXPECT_EQ(answer["ok"].value("kopan_birim", json()), nullptr) << answer.dump();
  EXPECT_NE(answer["ok"].value("yanit_vermiyor", json()), true) << answer.dump();
  EXPECT_EQ(session.call(2, "yarim_aktarimlar")["ok"], json::array());
  expect_nothing_corrupt_after_resume();
}

// A target that stops answering once the last clip is delivered, while the
// job's end writes the hash list and the delivery log: the job waits for it
// as for one that hangs mid-copy, and goes on by itself once it answers,
// writing one generation with every clip once, and one receipt.
TEST_F(HungExportTarget, ATargetThatHangsAtTheEndWaitsAndTheJobEndsOnceItAnswers) {
  const fs::path gate = work_.path() / "son";
  std::ofstream(gate).put('\n');
  start_export("CORVAK_TEST_EXPORT_END_GATE='" + gate.string() + "'");
  ASSERT_TRUE(reaches_the_end_gate(gate)) << session_->answer(91, 0ms).dump() << session_->log();
  ASSERT_EQ(testing::final_files(delivered_behind_view()).size(), static_cast<std::size_t>(kClips));
  ASSERT_TRUE(view_->stop());
  const auto stopped = Clock::now();
  fs::remove(gate);

  json answer;
  ASSERT_NO_FATAL_FAILURE(expect_waiting_for_the_nas(stopped, 25s, answer));
  EXPECT_NE(session_->log().find("dışa aktarma sonu yazılamadı: NAS birimi yanıt vermiyor"),
            std::string::npos)
      << session_->log();
  EXPECT_TRUE(session_->events("disa-aktarma-bitti").empty());
  const json waiting = session_->call(2, "yarim_aktarimlar");
  ASSERT_EQ(waiting["ok"].size(), 1u) << waiting.dump();
  EXPECT_EQ(waiting["ok"][0]["yanit_vermiyor"], true) << waiting.dump();

  expect_the_job_ends_once_the_target_answers();
}

// A backup that stops answering once the last clip is delivered: only its
// own hash list fails, said in the answer and the log; the job ends within
// the stall limit with the target's hash list, delivery log and receipt, and
// the backup's copies equal their sources once it answers again.
TEST_F(HungExportTarget, ABackupThatHangsAtTheEndFailsOnlyItsOwnHashList) {
  testing::TmpfsMount target("3g");
  ASSERT_TRUE(target.mounted());
  const fs::path gate = work_.path() / "son";
  std::ofstream(gate).put('\n');
  session_ = std::make_unique<testing::DriverSession>(
      home_.path(), "CORVAK_TEST_EXPORT_END_GATE='" + gate.string() + "'");
  ASSERT_TRUE(session_->started());
  session_->send(request(91, "export_apply",
                         testing::export_apply_args(ids_, target / "teslim",
                                                    testing::export_rules(), dest().string())));
  ASSERT_TRUE(reaches_the_end_gate(gate)) << session_->answer(91, 0ms).dump() << session_->log();
  ASSERT_TRUE(view_->stop());
  const auto stopped = Clock::now();
  fs::remove(gate);

  const json answer = session_->answer(91, 60s);
  const auto took = Clock::now() - stopped;
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << session_->log();
  EXPECT_LT(took, 25s) << testing::ms_of(took) << " ms: " << answer.dump();
  const json& result = answer["ok"];
  EXPECT_EQ(result.value("kopan_birim", json()), nullptr) << result.dump();
  EXPECT_EQ(result["moved"], kClips) << result.dump();
  EXPECT_EQ(result["yedek_yazildi"], kClips) << result.dump();
  EXPECT_EQ(result["mhl_hatasi"], nullptr) << result.dump();
  EXPECT_EQ(result["yedek_mhl_hatasi"], "NAS birimi yanıt vermiyor") << result.dump();
  EXPECT_NE(session_->log().find("yedek diske ASC MHL yazılamadı: NAS birimi yanıt vermiyor"),
            std::string::npos)
      << session_->log();
  EXPECT_EQ(session_->call(2, "yarim_aktarimlar")["ok"], json::array());
  const fs::path root = target / "teslim" / "Teslim";
  const auto generations = testing::manifests(root);
  ASSERT_EQ(generations.size(), 1u) << session_->log();
  const std::string hash_list = testing::read_file(generations.front());
  for (const auto& clip : clips_)
    EXPECT_EQ(testing::count_of(hash_list, ">" + clip.filename().string() + "<"), 1u)
        << clip.filename();
  EXPECT_TRUE(fs::exists(root / "ascmhl" / "_Corvak_Teslim.csv"));
  const json receipts = session_->call(3, "recent_exports");
  ASSERT_EQ(receipts.value("ok", json::array()).size(), 1u) << receipts.dump();
  EXPECT_EQ(receipts["ok"][0]["sonuc"], "tamamlandi") << receipts.dump();

  // The hash list left waiting on the backup writes no generation of its own
  // once the backup answers: the answer said it failed.
  expect_nothing_corrupt_after_resume();
  EXPECT_EQ(testing::final_files(delivered_behind_view()).size(), static_cast<std::size_t>(kClips));
  EXPECT_TRUE(testing::manifests(delivered_behind_view()).empty());
}

// A target that already hangs when the export starts is not planned
// against: the job waits for it, half-done with nothing delivered.
TEST_F(HungExportTarget, AnExportToATargetThatAlreadyHangsWaitsForIt) {
  ASSERT_TRUE(view_->stop());
  const auto stopped = Clock::now();
  start_export();
  json answer;
  ASSERT_NO_FATAL_FAILURE(expect_waiting_for_the_nas(stopped, 10s, answer));
  const json waiting = session_->call(2, "yarim_aktarimlar");
  ASSERT_TRUE(waiting.contains("ok")) << waiting.dump();
  ASSERT_EQ(waiting["ok"].size(), 1u) << waiting.dump();
  EXPECT_EQ(waiting["ok"][0]["komut"], "export_apply") << waiting.dump();
  EXPECT_EQ(waiting["ok"][0]["yanit_vermiyor"], true) << waiting.dump();
  EXPECT_TRUE(testing::final_files(delivered_behind_view()).empty());
  view_->resume();
  EXPECT_EQ(session_->close(), 0) << session_->log();
}

}  // namespace
}  // namespace corvak
