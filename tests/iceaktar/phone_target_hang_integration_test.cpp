// A phone offload through corvak-driver whose target is our FUSE test
// server, held at one request of a chosen moment: the target's first mkdir,
// a part file's write (the helper's), the rename to a final name, the hash
// list's create. By the stall limit the job ends half-done naming the
// target and goes on by itself once it answers, every file then there once;
// the user's stop a second after the hang ends it for good within 2 s (with
// the default stall limit too), and nothing is written or renamed on the
// target after the stop's grace beyond the one request in flight. The
// window's commands answer all the while, and the count of the phone's files
// at a hung target answers that it does not answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mhl/mhl.h"
#include "support/driver_session.h"
#include "support/hang_fs.h"
#include "support/lavfi.h"
#include "support/mounts.h"
#include "support/temp_dir.h"
#include "transfer/hung_volume_checks.h"
#include "transfer/offload.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::DriverSession;
using testing::HangFs;
using testing::holds_within;
using testing::job_row_id;
using testing::ms_of;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TmpfsMount;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStall = 3s;
constexpr int kClips = 3;

// A moment of the run at which the target stops answering: the first
// request of `kind` whose name holds `name`.
struct HangMoment {
  const char* label;
  const char* kind;
  const char* name;
  bool user_stops;  // aktarma_birak a second after the hang, else the stall limit
  // The default stall limit (20 s), which the stop must not wait for.
  bool default_stall = false;
};
void PrintTo(const HangMoment& m, std::ostream* out) { *out << m.label; }

bool places_data(const std::string& kind) {
  return kind == "write" || kind == "rename" || kind == "link" || kind == "symlink" ||
         kind == "copy_file_range";
}

class PhoneTargetHang : public ::testing::TestWithParam<HangMoment> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the target is a FUSE mount: needs root";
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse";
    // Room for the margin the target's space check keeps.
    backing_ = std::make_unique<TmpfsMount>("3g");
    ASSERT_TRUE(backing_->mounted());
    nas_ = std::make_unique<HangFs>(backing_->path(), work_.path() / "NAS");
    if (!nas_->mounted()) GTEST_SKIP() << nas_->why_not();
    clips_ = testing::make_lavfi_clips(home_.path() / "fix", kClips);
    ASSERT_EQ(clips_.size(), static_cast<std::size_t>(kClips)) << "ffmpeg made no clips";
    json files = json::array();
    for (int i = 0; i < kClips; ++i)
      files.push_back({{"path", "DCIM/100APPLE/" + clip_name(i)},
                       {"source", clips_[i].string()},
                       {"type", "movie"},
                       {"duration", 0.5},
                       {"date", 1700000000 + i}});
    // A name without blanks: the server's names to hang on hold none.
    const json scenario = {{"devices", json::array({{{"key", "p1"},
                                                     {"uuid", "UUID-1"},
                                                     {"name", "SahaTelefon"},
                                                     {"kind", "iPhone"},
                                                     {"vendor", 1452},
                                                     {"files", files}}})},
                           {"events", json::array()}};
    std::ofstream(home_.path() / "scenario.json") << scenario.dump();
  }
  void TearDown() override {
    // The driver waits in the kernel for a held target: it goes on first.
    if (nas_) nas_->release();
    driver_.reset();
  }

  static std::string clip_name(int i) { return "IMG_000" + std::to_string(i + 1) + ".MOV"; }
  fs::path target() const { return nas_->path() / "Yedek"; }
  fs::path behind(const fs::path& on_nas) const {
    return backing_->path() / on_nas.lexically_relative(nas_->path());
  }
  fs::path device_folder() const {
    return backing_->path() / "Yedek" / ("SahaTelefon_" + transfer::dated_folder_label());
  }

  DriverSession& start_driver(bool default_stall = false) {
    driver_ = std::make_unique<DriverSession>(
        home_.path(),
        default_stall ? "" : "CORVAK_TEST_READER_STALL_MS=" + std::to_string(ms_of(kStall)));
    EXPECT_TRUE(driver_->started());
    return *driver_;
  }

  // Waits for the phone the driver's helper lists.
  static bool phone_listed(const DriverSession& driver) {
    const std::string line = "SahaTelefon kilitli=false video=" + std::to_string(kClips);
    return holds_within(120s, [&] { return driver.log().find(line) != std::string::npos; });
  }

  // get_tema answered within a second while the job waits on the target.
  void expect_the_window_answers(DriverSession& driver, int id) {
    const auto asked = Clock::now();
    driver.send({{"id", id}, {"cmd", "get_tema"}, {"args", json::object()}});
    const json answer = driver.answer(id, 5s);
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_LE(Clock::now() - asked, 1s) << "get_tema took " << ms_of(Clock::now() - asked) << " ms";
  }

  // Each clip once at the target, byte for byte, in exactly one hash list entry.
  void expect_every_clip_once() {
    const fs::path folder = device_folder();
    for (int i = 0; i < kClips; ++i)
      EXPECT_EQ(read_file(folder / clip_name(i)), read_file(clips_[i])) << clip_name(i);
    std::size_t parts = 0;
    for (const auto& entry : fs::recursive_directory_iterator(backing_->path() / "Yedek"))
      if (entry.path().filename().string().ends_with(".corvak-parca")) ++parts;
    EXPECT_EQ(parts, 0u) << "a part file was left";
    const auto listed = mhl::read_mhl_hashes(folder / "ascmhl");
    EXPECT_EQ(listed.size(), static_cast<std::size_t>(kClips));
    for (int i = 0; i < kClips; ++i) EXPECT_TRUE(listed.contains(clip_name(i))) << clip_name(i);
  }

  TempDir home_, work_;
  ScopedEnv simulator_{"CORVAK_TELEFON_SIMULASYON", (home_.path() / "scenario.json").string()};
  std::unique_ptr<TmpfsMount> backing_;
  std::unique_ptr<HangFs> nas_;
  std::unique_ptr<DriverSession> driver_;
  std::vector<fs::path> clips_;
};

TEST_P(PhoneTargetHang, TheJobEndsByTheStallLimitOrTheStop) {
  const HangMoment& m = GetParam();
  DriverSession& driver = start_driver(m.default_stall);
  ASSERT_TRUE(phone_listed(driver)) << driver.log();
  ASSERT_TRUE(nas_->hang_on(m.kind, m.name));
  driver.send({{"id", 1},
               {"cmd", "offload_apply"},
               {"args",
                {{"kokler", json::array({json{{"path", "iphone:UUID-1"}, {"only", nullptr}}})},
                 {"hedef", target().string()}}}});
  ASSERT_TRUE(nas_->wait_held(120s)) << "the target was never held at " << m.label << driver.log();
  const auto hung = Clock::now();
  ASSERT_TRUE(driver.answer(1, 0ms).is_null()) << driver.answer(1, 0ms).dump();
  expect_the_window_answers(driver, 2);

  std::optional<Clock::time_point> stopped;
  if (m.user_stops) {
    std::this_thread::sleep_until(hung + 1s);
    stopped = Clock::now();
    const auto row = job_row_id(driver, "diske_alma");
    ASSERT_TRUE(row) << "no offload row in the machine state";
    EXPECT_EQ(driver.call(3, "aktarma_birak", {{"id", *row}}).value("ok", json()), "uygulandi");
  }
  const json answer = driver.answer(1, 60s);
  const auto from = stopped.value_or(hung);
  const auto took = Clock::now() - from;
  RecordProperty("answered_ms", std::to_string(ms_of(took)));
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver.log();
  const json& result = answer["ok"];
  EXPECT_EQ(result["basarisiz"], json::array()) << result.dump();
  expect_the_window_answers(driver, 4);

  if (m.user_stops) {
    EXPECT_LE(took, 2s) << ms_of(took) << " ms after the stop";
    EXPECT_EQ(result["durduruldu"], true) << result.dump();
    EXPECT_EQ(result["kopan_birim"], nullptr) << result.dump();
    EXPECT_EQ(driver.call(5, "yarim_aktarimlar").value("ok", json()), json::array());
    const std::size_t starts = driver.events("aktarim-surdu").size();
    nas_->release();
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(driver.events("aktarim-surdu").size(), starts) << "the stopped job started again";
    std::vector<std::string> late;
    for (const auto& r : nas_->log())
      if (r.counted && r.at > *stopped + 1s && places_data(r.kind))
        late.push_back(r.kind + " " + r.name + " " + r.thread_name);
    EXPECT_LE(late.size(), 1u) << late.size() << " writes or renames after the grace, first "
                               << late[0] << (late.size() > 1 ? ", then " + late[1] : "");
  } else {
    EXPECT_LE(took, kStall + 3s) << ms_of(took) << " ms after the hang";
    EXPECT_EQ(result["kopan_birim"], "NAS") << result.dump();
    EXPECT_EQ(result["yanit_vermiyor"], true) << result.dump();
    EXPECT_EQ(result["kopan_hedef"], true) << result.dump();
    EXPECT_EQ(result["durduruldu"], false) << result.dump();
    nas_->release();
    const auto finished = driver.wait_for(
        [](const json& l) { return l.value("event", "") == "aktarim-surdu-bitti"; }, 180s);
    ASSERT_TRUE(finished) << "the half-done job did not go on by itself\n" << driver.log();
    const json& resumed = (*finished)["payload"]["sonuc"];
    EXPECT_EQ((*finished)["payload"]["hata"], nullptr) << finished->dump();
    EXPECT_EQ(resumed["basarisiz"], json::array()) << finished->dump();
    EXPECT_EQ(resumed["kopan_birim"], nullptr) << finished->dump();
    expect_every_clip_once();
    EXPECT_EQ(driver.call(5, "yarim_aktarimlar").value("ok", json()), json::array());
  }
  EXPECT_EQ(driver.close(), 0);
}

// The count of a phone's files already at a target that hangs reads the
// target on a watched call, outside the phones' lock: it answers that the
// target does not answer within the stall limit, and the window meanwhile.
TEST_F(PhoneTargetHang, TheCountAtAHungTargetAnswersThatItDoesNotAnswer) {
  DriverSession& driver = start_driver();
  ASSERT_TRUE(phone_listed(driver)) << driver.log();
  fs::create_directories(behind(target()));
  ASSERT_TRUE(nas_->hang_now());
  const auto asked = Clock::now();
  driver.send({{"id", 1},
               {"cmd", "telefon_hedefte"},
               {"args",
                {{"kokler", json::array({json{{"path", "iphone:UUID-1"}, {"only", nullptr}}})},
                 {"hedef", target().string()}}}});
  expect_the_window_answers(driver, 2);
  const json answer = driver.answer(1, 60s);
  const auto took = Clock::now() - asked;
  EXPECT_LE(took, kStall + 3s) << ms_of(took) << " ms";
  ASSERT_TRUE(answer.contains("err")) << answer.dump();
  EXPECT_NE(answer["err"].get<std::string>().find("NAS"), std::string::npos) << answer.dump();
  nas_->release();
  EXPECT_EQ(driver
                .call(3, "telefon_hedefte",
                      {{"kokler", json::array({json{{"path", "iphone:UUID-1"}}})},
                       {"hedef", target().string()}})
                .value("ok", json()),
            json::parse(R"({"toplam":3,"zaten":0})"));
  EXPECT_EQ(driver.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, PhoneTargetHang,
    ::testing::Values(HangMoment{"FirstMkdirStallLimit", "mkdir", "Yedek", false},
                      HangMoment{"FirstMkdirStop", "mkdir", "Yedek", true},
                      HangMoment{"PartWriteStallLimit", "write", "corvak-parca", false},
                      HangMoment{"PartWriteStop", "write", "corvak-parca", true},
                      HangMoment{"PartWriteStopDefaultStall", "write", "corvak-parca", true, true},
                      HangMoment{"RenameStallLimit", "rename", "corvak-parca", false},
                      HangMoment{"RenameStop", "rename", "corvak-parca", true},
                      HangMoment{"HashListCreateStallLimit", "create", "ascmhl", false},
                      HangMoment{"HashListCreateStop", "create", "ascmhl", true}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace corvak
