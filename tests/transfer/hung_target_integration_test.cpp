// An offload target that stops answering (a FUSE view of a folder whose
// daemon is stopped, so every write, flush, rename and read-back waits in the
// kernel, as on a NAS that dropped off the network) through corvak-driver:
// the offload is ended by the stall limit, by the user's stop or by the quit,
// the job is kept half-done waiting for the target, and once the target
// answers again it finishes with every file copied once. Of a copy to two
// targets, only the one that stops answering fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "karma/karma.h"
#include "platform/volume_answers.h"
#include "support/driver_session.h"
#include "support/fuse_view.h"
#include "support/mounts.h"
#include "support/offload_tree.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "transfer/dual_copy.h"
#include "transfer/hung_volume_checks.h"
#include "transfer/verified_copy.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::DriverSession;
using testing::expect_whole_copy;
using testing::final_files;
using testing::FuseView;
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
constexpr std::size_t kFileBytes = 24 << 20;
constexpr std::size_t kFinalAtStop = 5;

long long ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

class HungTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "sources and targets are real mounts: needs root";
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: the target cannot be stopped";
    if (std::system("command -v bindfs >/dev/null") != 0)
      GTEST_SKIP() << "bindfs is missing: the target cannot be stopped";
    source_ = std::make_unique<TmpfsMount>("400m");
    // Room for the copy and the margin the target's space check keeps.
    backing_ = std::make_unique<TmpfsMount>("3g");
    ASSERT_TRUE(source_->mounted() && backing_->mounted());
    for (std::size_t i = 0; i < kFiles; ++i) {
      std::string bytes(kFileBytes, '\0');
      for (std::size_t k = 0; k < bytes.size(); k += 509) bytes[k] = static_cast<char>(k * 13 + i);
      const fs::path file = tree() / "DCIM" / "100CARD" / ("F" + std::to_string(100 + i) + ".BIN");
      fs::create_directories(file.parent_path());
      testing::write_file(file, bytes);
    }
    view_ = std::make_unique<FuseView>(backing_->path(), work_.path() / "NAS");
    if (!view_->mounted()) GTEST_SKIP() << view_->why_not();
  }

  void TearDown() override {
    // A driver waits in the kernel for a stopped target: it goes on first.
    if (view_) view_->resume();
    drivers_.clear();
  }

  fs::path tree() const { return *source_ / "Kart"; }
  fs::path folder() const { return *view_ / "Yedek"; }
  // The target's files seen beside the view, so that the test's own looks
  // never wait for the stopped daemon.
  fs::path behind_view(const fs::path& on_view) const {
    return backing_->path() / on_view.lexically_relative(view_->path());
  }

  DriverSession& start_driver(std::chrono::milliseconds stall = 20s,
                              const std::string& name = "session") {
    drivers_.push_back(std::make_unique<DriverSession>(
        home_.path(), "CORVAK_TEST_READER_STALL_MS=" + std::to_string(stall.count()), fs::path(),
        name));
    EXPECT_TRUE(drivers_.back()->started());
    return *drivers_.back();
  }

  pid_t pid_of(const std::string& name = "session") const {
    const std::string text = read_file(home_.path() / (name + ".pid"));
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
  }

  // Starts the offload and stops the target's daemon once 5 of the 12 files
  // have their final names.
  void offload_until_the_target_hangs(DriverSession& driver,
                                      const std::string& command = "offload_apply") {
    driver.send({{"id", 1},
                 {"cmd", command},
                 {"args",
                  {{"kokler", json::array({json{{"path", tree().string()}}})},
                   {"hedef", folder().string()}}}});
    bool five = false, answered = false;
    for (const auto until = Clock::now() + 600s; !five && !answered && Clock::now() < until;
         std::this_thread::sleep_for(2ms)) {
      five = final_files(behind_view(folder())).size() >= kFinalAtStop;
      answered = !driver.answer(1, 0ms).is_null();
    }
    ASSERT_TRUE(five) << driver.answer(1, 0ms).dump() << driver.log();
    ASSERT_TRUE(view_->stop());
    stopped_at_ = Clock::now();
  }

  // Starts the offload and stops the target's daemon while a copy's
  // temporary file grows, a third of it written.
  void offload_until_the_target_hangs_mid_copy(DriverSession& driver) {
    driver.send({{"id", 1},
                 {"cmd", "offload_apply"},
                 {"args",
                  {{"kokler", json::array({json{{"path", tree().string()}}})},
                   {"hedef", folder().string()}}}});
    const auto writing = [&] {
      std::error_code ec;
      for (fs::recursive_directory_iterator it(behind_view(folder()), ec), end; !ec && it != end;
           it.increment(ec))
        if (testing::is_temporary_copy(it->path()) && it->file_size(ec) >= kFileBytes / 3 && !ec)
          return true;
      return !driver.answer(1, 0ms).is_null();
    };
    ASSERT_TRUE(holds_within(600s, writing)) << driver.log();
    ASSERT_TRUE(driver.answer(1, 0ms).is_null()) << driver.answer(1, 0ms).dump();
    ASSERT_TRUE(view_->stop());
    stopped_at_ = Clock::now();
  }

  // The job listed half-done, waiting for the target that stopped answering.
  static void expect_waiting_for_the_target(const json& listed,
                                            const std::string& command = "offload_apply") {
    ASSERT_TRUE(listed.contains("ok")) << listed.dump();
    ASSERT_EQ(listed["ok"].size(), 1u) << listed.dump();
    const json& job = listed["ok"][0];
    EXPECT_EQ(job["komut"], command) << job.dump();
    EXPECT_EQ(job["kopan"], "NAS") << job.dump();
    EXPECT_EQ(job["eksik"], json::array({"NAS"})) << job.dump();
    EXPECT_EQ(job["eksik_hedef"], true) << job.dump();
  }

  // The resumed job's end, then the copy as a whole (in `sub`, else where
  // the resumed job says it copied to).
  void expect_finished_by(const DriverSession& driver, std::optional<fs::path> sub = {}) {
    const auto finished = driver.wait_for(
        [](const json& l) { return l.value("event", "") == "aktarim-surdu-bitti"; }, 600s);
    ASSERT_TRUE(finished) << driver.log();
    const json& result = (*finished)["payload"]["sonuc"];
    EXPECT_EQ((*finished)["payload"]["hata"], nullptr) << finished->dump();
    EXPECT_EQ(result["basarisiz"], json::array()) << finished->dump();
    EXPECT_EQ(result["kopan_birim"], nullptr) << finished->dump();
    if (!sub) {
      ASSERT_EQ(result["hedefler"].size(), 1u) << finished->dump();
      sub = result["hedefler"][0].get<std::string>();
    }
    expect_whole_copy(tree(), behind_view(*sub), kFiles);
  }

  TempDir home_, work_;
  std::unique_ptr<TmpfsMount> source_, backing_;
  std::unique_ptr<FuseView> view_;
  std::vector<std::unique_ptr<DriverSession>> drivers_;
  Clock::time_point stopped_at_;
};

// A target that hangs before the offload starts: the job's start does not
// wait for it, the look at the target ends the job by the stall limit, half-done,
// and it goes on once the target answers.
TEST_F(HungTarget, AnOffloadToATargetThatAlreadyHangsWaitsForIt) {
  DriverSession& driver = start_driver(3s);
  ASSERT_TRUE(driver.call(1, "yarim_aktarimlar").contains("ok"));  // the driver is up
  ASSERT_TRUE(view_->stop());
  const auto asked = Clock::now();
  driver.send({{"id", 2},
               {"cmd", "offload_apply"},
               {"args",
                {{"kokler", json::array({json{{"path", tree().string()}}})},
                 {"hedef", folder().string()}}}});
  const json cut = driver.answer(2, 60s);
  const auto took = Clock::now() - asked;
  RecordProperty("answered_ms", std::to_string(ms(took)));
  ASSERT_TRUE(cut.contains("ok")) << cut.dump() << thread_waits(pid_of()) << driver.log();
  // A moment's look at the target at the start, the stall limit, a look.
  EXPECT_LE(took, 12s) << ms(took) << " ms";
  EXPECT_EQ(cut["ok"]["kopan_birim"], "NAS") << cut.dump();
  EXPECT_EQ(cut["ok"]["yanit_vermiyor"], true) << cut.dump();
  EXPECT_EQ(cut["ok"]["kopyalandi"], 0) << cut.dump();
  expect_waiting_for_the_target(driver.call(3, "yarim_aktarimlar"));

  view_->resume();
  expect_finished_by(driver);
  EXPECT_EQ(driver.call(4, "yarim_aktarimlar")["ok"], json::array());
  EXPECT_EQ(driver.close(), 0);
}

// How the hang ends the job: the stall limit alone, or the user's stop.
struct TargetHangEnd {
  const char* name;
  std::optional<std::chrono::milliseconds> user_stops_after;
  // Bounds with room for a loaded sanitizer build: the stall limit (20 s)
  // and a look at the target, or the user's stop within 2 s.
  std::chrono::milliseconds answered_within;
};

class HungTargetEnd : public HungTarget, public ::testing::WithParamInterface<TargetHangEnd> {};

// By the stall limit the job ends half-done for the target that stopped
// answering, listed with the target missing, and goes on by itself once the
// target answers again. The user's stop before then ends it for good: no file
// takes its final name once the target answers.
TEST_P(HungTargetEnd, TheJobWaitsForTheTargetUnlessTheUserStopsIt) {
  const TargetHangEnd& c = GetParam();
  DriverSession& driver = start_driver();
  offload_until_the_target_hangs(driver);
  Clock::time_point from = stopped_at_;
  if (c.user_stops_after) {
    std::this_thread::sleep_for(*c.user_stops_after);
    const auto row = job_row_id(driver, "diske_alma");
    ASSERT_TRUE(row) << "no offload row in the machine state";
    from = Clock::now();
    EXPECT_EQ(driver.call(2, "aktarma_birak", {{"id", *row}}).value("ok", json()), "uygulandi");
  }
  const json cut = driver.answer(1, c.answered_within + 60s);
  const auto took = Clock::now() - from;
  RecordProperty("answered_ms", std::to_string(ms(took)));
  ASSERT_TRUE(cut.contains("ok")) << cut.dump() << thread_waits(pid_of()) << driver.log();
  EXPECT_LE(took, c.answered_within) << "the offload answered " << ms(took) << " ms after "
                                     << (c.user_stops_after ? "the stop" : "the target hung");
  const json& offload = cut["ok"];
  EXPECT_EQ(offload["basarisiz"], json::array()) << offload.dump();
  if (c.user_stops_after) {
    ASSERT_EQ(offload["hedefler"].size(), 1u) << offload.dump();
    // One block of a copy may have been inside the kernel when it hung.
    testing::expect_stopped_for_good(
        driver, offload, "durduruldu", 3, behind_view(offload["hedefler"][0].get<std::string>()),
        [&] { view_->resume(); }, 2 * transfer::kCopyBlockBytes);
    EXPECT_EQ(driver.close(), 0);
    return;
  }
  EXPECT_EQ(offload["kopan_birim"], "NAS") << offload.dump();
  EXPECT_EQ(offload["yanit_vermiyor"], true) << offload.dump();
  // Named as the target it is, not as a card (the page's words follow it).
  EXPECT_EQ(offload.value("kopan_hedef", false), true) << offload.dump();
  EXPECT_EQ(offload["durduruldu"], false) << offload.dump();
  const std::uint64_t copied = offload["kopyalandi"];
  EXPECT_GE(copied, kFinalAtStop - 1);
  EXPECT_LT(copied, kFiles);
  EXPECT_NE(driver.log().find("offload durduruldu: NAS birimi yanıt vermiyor ("), std::string::npos)
      << driver.log();
  expect_waiting_for_the_target(driver.call(3, "yarim_aktarimlar"));

  view_->resume();
  ASSERT_EQ(offload["hedefler"].size(), 1u);
  expect_finished_by(driver, offload["hedefler"][0].get<std::string>());
  EXPECT_EQ(driver.call(4, "yarim_aktarimlar")["ok"], json::array());
  EXPECT_EQ(driver.close(), 0);
}

// The same through "offload and import": the offload's side ends half-done
// for the target, and the job goes on once the target answers.
TEST_F(HungTarget, OffloadAndImportWaitsForTheTargetAndGoesOnWhenItAnswers) {
  DriverSession& driver = start_driver();
  offload_until_the_target_hangs(driver, "offload_ve_aktar");
  if (HasFatalFailure()) return;
  const json cut = driver.answer(1, 85s);
  const auto took = Clock::now() - stopped_at_;
  ASSERT_TRUE(cut.contains("ok")) << cut.dump() << thread_waits(pid_of()) << driver.log();
  EXPECT_LE(took, 25s) << "answered " << ms(took) << " ms after the target hung";
  const json& offload = cut["ok"]["offload"];
  EXPECT_EQ(offload["kopan_birim"], "NAS") << cut.dump();
  EXPECT_EQ(offload["yanit_vermiyor"], true) << cut.dump();
  EXPECT_EQ(offload["basarisiz"], json::array()) << cut.dump();
  expect_waiting_for_the_target(driver.call(3, "yarim_aktarimlar"), "offload_ve_aktar");

  view_->resume();
  ASSERT_EQ(offload["hedefler"].size(), 1u) << cut.dump();
  const auto finished = driver.wait_for(
      [](const json& l) { return l.value("event", "") == "aktarim-surdu-bitti"; }, 600s);
  ASSERT_TRUE(finished) << driver.log();
  EXPECT_EQ((*finished)["payload"]["hata"], nullptr) << finished->dump();
  expect_whole_copy(tree(), behind_view(offload["hedefler"][0].get<std::string>()), kFiles);
  EXPECT_EQ(driver.call(4, "yarim_aktarimlar")["ok"], json::array());
  EXPECT_EQ(driver.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, HungTargetEnd,
                         ::testing::Values(TargetHangEnd{"StallLimit", std::nullopt, 25s},
                                           TargetHangEnd{"UserStop", 5s, 2s},
                                           TargetHangEnd{"UserStopAtOnce", 1s, 3s}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop a second after the target hung in the middle of a copy, with the
// default stall limit: a stop within 2 s that blames no volume, and nothing
// more reaches the target once it answers.
TEST_F(HungTarget, AStopSoonAfterTheTargetHangsMidCopyAnswersWithinTheStopsGrace) {
  DriverSession& driver = start_driver();
  offload_until_the_target_hangs_mid_copy(driver);
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(1s);
  const auto row = job_row_id(driver, "diske_alma");
  ASSERT_TRUE(row) << "no offload row in the machine state";
  const auto asked = Clock::now();
  EXPECT_EQ(driver.call(2, "aktarma_birak", {{"id", *row}}).value("ok", json()), "uygulandi");
  const json cut = driver.answer(1, 60s);
  const auto took = Clock::now() - asked;
  RecordProperty("answered_ms", std::to_string(ms(took)));
  ASSERT_TRUE(cut.contains("ok")) << cut.dump() << thread_waits(pid_of()) << driver.log();
  // The stop is to take effect within 2 s; room for a loaded sanitizer build.
  EXPECT_LT(took, 3s) << ms(took) << " ms after the stop";
  const json& offload = cut["ok"];
  EXPECT_EQ(offload["basarisiz"], json::array()) << offload.dump();
  ASSERT_EQ(offload["hedefler"].size(), 1u) << offload.dump();
  testing::expect_stopped_for_good(
      driver, offload, "durduruldu", 3, behind_view(offload["hedefler"][0].get<std::string>()),
      [&] { view_->resume(); }, 2 * transfer::kCopyBlockBytes);
  EXPECT_EQ(driver.close(), 0);
}

// A quit confirmed despite the transfer ends the process although writes of
// the target are still stuck in the kernel, and frees what the next start
// needs: a new start on the same library answers at once and lists the job;
// once the target answers the old process ends, and the new start finishes
// the job.
TEST_F(HungTarget, AQuitWithAHungTargetFreesTheLibraryForTheNextStart) {
  DriverSession& driver = start_driver();
  offload_until_the_target_hangs(driver);
  const pid_t pid = pid_of();
  ASSERT_GT(pid, 0);
  const auto asked = Clock::now();
  driver.send({{"id", 2}, {"cmd", "aktarima_ragmen_kapat"}});
  const bool ended = holds_within(60s, [&] { return process_ended(pid); });
  const auto took = Clock::now() - asked;
  RecordProperty("main_thread_ended_ms", std::to_string(ms(took)));
  ASSERT_TRUE(ended) << thread_waits(pid) << driver.log();
  EXPECT_LE(took, 5s) << ms(took) << " ms";

  // The target still hangs: the old process may still wait in the kernel.
  const auto second_start = Clock::now();
  DriverSession& next = start_driver(20s, "next");
  next.send({{"id", 1}, {"cmd", "yarim_aktarimlar"}});
  const json waiting = next.answer(1, 60s);
  const auto answered_after = Clock::now() - second_start;
  RecordProperty("next_start_answered_ms", std::to_string(ms(answered_after)));
  ASSERT_TRUE(waiting.contains("ok")) << waiting.dump() << next.log();
  EXPECT_LE(answered_after, 10s) << ms(answered_after) << " ms";
  expect_waiting_for_the_target(waiting);

  view_->resume();
  const auto resumed = Clock::now();
  EXPECT_TRUE(holds_within(60s, [&] { return process_gone(pid); })) << thread_waits(pid);
  RecordProperty("old_process_gone_ms", std::to_string(ms(Clock::now() - resumed)));
  EXPECT_LE(Clock::now() - resumed, 15s);
  EXPECT_EQ(driver.close(), 0);
  // The old process's last line; the new one writes on after it.
  const std::string log = driver.log();
  EXPECT_NE(log.find("düzgün kapatıldı"), std::string::npos) << log;
  const json cut = driver.answer(1, 1s);
  ASSERT_TRUE(cut.contains("ok")) << cut.dump() << log;
  ASSERT_EQ(cut["ok"]["hedefler"].size(), 1u) << cut.dump();

  expect_finished_by(next, cut["ok"]["hedefler"][0].get<std::string>());
  EXPECT_EQ(next.call(2, "yarim_aktarimlar")["ok"], json::array());
  EXPECT_EQ(next.close(), 0);
  EXPECT_EQ(integrity_of(home_.path() / "data" / "com.nalvoworks.corvak" / "corvak.db"), "ok");
}

// Which target of a copy to two stops answering while the copy writes it.
struct HungSide {
  const char* name;
  bool backup_hangs;
};

class HungTargetOfTwo : public ::testing::TestWithParam<HungSide> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the targets are real mounts: needs root";
    if (std::system("command -v bindfs >/dev/null") != 0 || !fs::exists("/dev/fuse"))
      GTEST_SKIP() << "bindfs and /dev/fuse are needed to stop a target";
    ASSERT_TRUE(source_.mounted() && healthy_.mounted() && backing_.mounted());
    view_ = std::make_unique<FuseView>(backing_.path(), work_.path() / "NAS");
    if (!view_->mounted()) GTEST_SKIP() << view_->why_not();
    set_reader_stall_limit(2s);
  }
  void TearDown() override {
    if (view_) view_->resume();
    set_reader_stall_limit(kReaderStallLimit);
  }

  TempDir work_;
  TmpfsMount source_{"300m"}, healthy_{"300m"}, backing_{"300m"};
  std::unique_ptr<FuseView> view_;
};

// The copy's other target gets its verified copy when the backup hangs; a
// primary that hangs abandons the backup as a failing primary does. The hung
// side's thread, once the target answers, leaves neither a temporary nor a
// final file behind.
TEST_P(HungTargetOfTwo, OnlyTheTargetThatStopsAnsweringFails) {
  const HungSide& c = GetParam();
  std::string bytes(256 << 20, '\0');
  for (std::size_t k = 0; k < bytes.size(); k += 4093) bytes[k] = static_cast<char>(k * 7);
  testing::write_file(source_ / "A.MOV", bytes);
  const fs::path on_view = *view_ / "A.MOV", on_healthy = healthy_ / "A.MOV";
  const fs::path primary = c.backup_hangs ? on_healthy : on_view;
  const fs::path backup = c.backup_hangs ? on_view : on_healthy;

  auto copy = std::async(std::launch::async, [&] {
    return transfer::copy_to_two_targets(source_ / "A.MOV", primary, backup, nullptr);
  });
  // However the test ends, the daemon goes on before the copy is waited for.
  struct ResumedFirst {
    FuseView& view;
    ~ResumedFirst() { view.resume(); }
  } resumed_first{*view_};
  // Stopped while its temporary copy grows, seen beside the view.
  const auto writing = [&] {
    for (const auto& entry : fs::directory_iterator(backing_.path()))
      if (testing::is_temporary_copy(entry.path()) && fs::file_size(entry.path()) >= (16u << 20))
        return true;
    return false;
  };
  ASSERT_TRUE(holds_within(120s, writing));
  ASSERT_TRUE(view_->stop());
  const auto stopped = Clock::now();
  ASSERT_EQ(copy.wait_for(60s), std::future_status::ready) << "the copy waits for the hung target";
  const auto took = Clock::now() - stopped;
  RecordProperty("answered_ms", std::to_string(ms(took)));
  const auto results = copy.get();
  // The stall limit, a look at the target, and room for a loaded machine.
  EXPECT_LE(took, 15s) << ms(took) << " ms";
  ASSERT_TRUE(results);
  const std::string not_answering = "kopyalanamadı: hedef yanıt vermiyor";
  if (c.backup_hangs) {
    ASSERT_TRUE(results->primary) << results->primary.error();
    EXPECT_EQ(results->primary->value(), xxh64_of(bytes));
    EXPECT_EQ(read_file(on_healthy), bytes);
    ASSERT_FALSE(results->backup);
    EXPECT_EQ(results->backup.error().message(), not_answering);
  } else {
    ASSERT_FALSE(results->primary);
    EXPECT_EQ(results->primary.error().message(), not_answering);
    ASSERT_FALSE(results->backup);
    EXPECT_EQ(results->backup.error().message(), "asıl kopya yazılamadı: " + not_answering);
    EXPECT_FALSE(fs::exists(on_healthy));
  }
  EXPECT_TRUE(final_files(healthy_.path()).size() == (c.backup_hangs ? 1u : 0u));

  view_->resume();
  const auto nothing_left = [&] {
    return fs::is_empty(backing_.path()) && final_files(healthy_.path()).size() <= 1 &&
           std::ranges::none_of(fs::directory_iterator(healthy_.path()),
                                [](const auto& e) { return testing::is_temporary_copy(e.path()); });
  };
  EXPECT_TRUE(holds_within(30s, nothing_left));
}

INSTANTIATE_TEST_SUITE_P(Sides, HungTargetOfTwo,
                         ::testing::Values(HungSide{"BackupHangs", true},
                                           HungSide{"PrimaryHangs", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvak
