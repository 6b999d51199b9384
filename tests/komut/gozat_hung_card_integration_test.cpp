// The import screen's looks through corvak-driver while one card's reader
// hangs (a FAT card served by fusefat whose daemon is stopped): clicks on
// the hung card, however many, hold up neither the healthy card's contents
// nor any other command; the hung card answers within the stall limit that
// it does not answer, and at once after that; once it answers its contents
// load again. And a reset runs while commands are left waiting on the card.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/driver_session.h"
#include "support/mounts.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::DriverSession;
using testing::FatCardImage;
using testing::TempDir;
using testing::TmpfsMount;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The healthy card's contents and the other commands: room for a loaded
// sanitizer build, far below the stall limit that a wait behind the hung card
// would take.
constexpr auto kPrompt = 3s;
// The stall limit (20 s) and room for the answer.
constexpr auto kSilentWithin = 25s;

bool says_not_answering(const json& answer, const std::string& card) {
  if (!answer.contains("err")) return false;
  const std::string text = answer["err"].get<std::string>();
  return text.find("makine.yanit_vermiyor") != std::string::npos &&
         text.find(card) != std::string::npos;
}

class HungCardLooks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "cards are real mounts: needs root";
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: no card can be made to hang";
    fs::create_directories(tree_.path() / "DCIM/100CARD");
    testing::write_file(tree_.path() / "DCIM/100CARD/A001.MOV", std::string(1000, 'a'));
    testing::write_file(tree_.path() / "DCIM/100CARD/A002.MP4", std::string(3000, 'b'));
    hung_ = std::make_unique<FatCardImage>(tree_.path(), media_.path() / "HUNG", "8M");
    if (!hung_->mounted()) GTEST_SKIP() << hung_->why_not();
    good_ = std::make_unique<TmpfsMount>("16m", media_.path() / "GOOD");
    ASSERT_TRUE(good_->mounted());
    fs::create_directories(good_->path() / "DCIM/100GOOD");
    testing::write_file(good_->path() / "DCIM/100GOOD/B001.MOV", std::string(2000, 'c'));
  }

  void start_driver(const std::string& extra_env = {}) {
    driver_ = std::make_unique<DriverSession>(
        home_.path(), "CORVAK_TEST_MEDIA_ROOT='" + media_.path().string() + "' " + extra_env);
    ASSERT_TRUE(driver_->started());
    // Up before anything is timed: a sanitizer build starts slowly.
    ASSERT_TRUE(driver_->call(++id_, "takili_diskler").contains("ok"));
  }

  int send(const std::string& cmd, const json& args) {
    const int id = ++id_;
    driver_->send({{"id", id}, {"cmd", cmd}, {"args", args}});
    return id;
  }

  // The answer of a command sent now, and that it came within the bound.
  json call_promptly(const std::string& cmd, const json& args) {
    const auto sent = Clock::now();
    json answer = driver_->answer(send(cmd, args), kPrompt);
    EXPECT_FALSE(answer.is_null()) << cmd << " " << args.dump() << " gave no answer within "
                                   << kPrompt.count() << " s" << driver_->log();
    EXPECT_LE(Clock::now() - sent, kPrompt) << cmd;
    return answer;
  }

  std::string hung_path() const { return hung_->path().string(); }

  TempDir home_, media_, tree_;
  std::unique_ptr<FatCardImage> hung_;  // destroyed before the folders: resumed and unmounted
  std::unique_ptr<TmpfsMount> good_;
  std::unique_ptr<DriverSession> driver_;
  int id_ = 0;
};

TEST_F(HungCardLooks, ClicksOnAHungCardHoldUpNoOtherLookAndItLoadsOnceItAnswers) {
  start_driver();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(driver_->call(++id_, "browse_path", {{"path", hung_path()}}).contains("ok"));
  if (!hung_->stop_reader()) GTEST_SKIP() << "the card is not served by fusefat here";

  // Five clicks on the hung card, each left after 3 s unanswered.
  const auto first_sent = Clock::now();
  std::vector<int> clicks;
  for (int i = 0; i < 5; ++i) {
    clicks.push_back(send("browse_path", {{"path", hung_path() + "/DCIM"}}));
    (void)driver_->answer(clicks.back(), 3s);
  }

  // The healthy card's contents, its cameras and another command answer at once.
  const json good = call_promptly("browse_path", {{"path", good_->path().string()}});
  ASSERT_TRUE(good.contains("ok")) << good.dump();
  ASSERT_EQ(good["ok"].size(), 1u) << good.dump();
  EXPECT_EQ(good["ok"][0]["video"], 1) << good.dump();
  EXPECT_EQ(good["ok"][0]["bayt"], 2000) << good.dump();
  EXPECT_TRUE(call_promptly("folder_cameras", {{"paths", {good["ok"][0]["yol"]}}}).contains("ok"));
  EXPECT_TRUE(call_promptly("library_stats", json::object()).contains("ok"));

  // The first click answers within the stall limit that the card does not
  // answer, and so do the ones queued behind it.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      kSilentWithin - (Clock::now() - first_sent));
  const json first = driver_->answer(clicks.front(), std::max(left, 1ms));
  EXPECT_TRUE(says_not_answering(first, "HUNG")) << first.dump() << driver_->log();
  EXPECT_LE(Clock::now() - first_sent, kSilentWithin);
  for (int id : clicks) {
    const json answer = driver_->answer(id, 5s);
    EXPECT_TRUE(says_not_answering(answer, "HUNG")) << id << ": " << answer.dump();
  }

  // While it does not answer it is not looked at: a click and a cover answer at once.
  EXPECT_TRUE(says_not_answering(call_promptly("browse_path", {{"path", hung_path()}}), "HUNG"));
  EXPECT_TRUE(says_not_answering(
      call_promptly("iceaktar_kapak", {{"yol", hung_path() + "/DCIM/100CARD/A001.MOV"}}), "HUNG"));
  const json rows = call_promptly("mounted_volumes", json::object());
  bool row_says_so = false;
  for (const auto& row : rows.value("ok", json::array()))
    if (row["yol"] == hung_path()) row_says_so = row.value("yanit_vermiyor", false);
  EXPECT_TRUE(row_says_so) << rows.dump();

  // Back: its contents load.
  hung_->resume_reader();
  const auto resumed = Clock::now();
  json back;
  while (Clock::now() - resumed < 30s) {
    back = driver_->call(++id_, "browse_path", {{"path", hung_path()}});
    if (back.contains("ok")) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(back.contains("ok")) << back.dump();
  ASSERT_EQ(back["ok"].size(), 1u) << back.dump();
  EXPECT_EQ(back["ok"][0]["video"], 2) << back.dump();
  EXPECT_EQ(back["ok"][0]["bayt"], 4000) << back.dump();
  EXPECT_EQ(driver_->close(), 0);
}

// Commands left waiting in the kernel on the hung card's clips (the clip
// states the window asks for) take every command thread and every blocking
// thread; a reset still runs at once.
TEST_F(HungCardLooks, AResetRunsWhileCommandsWaitOnAHungCard) {
  start_driver("CORVAK_DRIVER_SQL=1");
  if (HasFatalFailure()) return;
  const std::string clip = hung_path() + "/DCIM/100CARD/A001.MOV";
  driver_->send({{"id", ++id_},
                 {"sql",
                  "INSERT INTO files (id, path, file_name, size, mtime, signature, "
                  "created_at) VALUES (1, '" +
                      clip + "', 'A001.MOV', 1000, 1, 'x', 1)"}});
  const json inserted = driver_->answer(id_);
  ASSERT_FALSE(inserted.contains("err")) << inserted.dump();
  // The clip is not read before the hang: the kernel would answer its
  // status from the attributes it keeps for a while.
  if (!hung_->stop_reader()) GTEST_SKIP() << "the card is not served by fusefat here";

  // More than the four command threads and the eight blocking ones.
  std::vector<int> waiting;
  for (int i = 0; i < 14; ++i) waiting.push_back(send("dosya_hali", {{"ids", {1}}}));
  std::this_thread::sleep_for(1s);

  const auto sent = Clock::now();
  const json reset = driver_->answer(send("fabrika_ayarlarina_don", json::object()), 5s);
  EXPECT_TRUE(reset.contains("ok")) << reset.dump() << driver_->log();
  EXPECT_LE(Clock::now() - sent, 5s);
  EXPECT_NE(driver_->log().find("fabrika ayarlarına dönüldü, uygulama yeniden başlıyor"),
            std::string::npos)
      << driver_->log();

  // The card answers again: the waiting commands end and the driver leaves.
  hung_->resume_reader();
  for (int id : waiting) EXPECT_FALSE(driver_->answer(id, 60s).is_null()) << id;
  driver_->close();
}

}  // namespace
}  // namespace corvak
