// An offload cut by its card (the card hung at a clip's read, the job
// half-done), whose card hangs again at its root's status as the job is to
// resume (the test volume of support/hang_fs, through the sweep's world of
// volumes). The resume starts nothing on a card that does not answer: within
// the stall limit plus 3 s the job is listed half-done naming the card as not
// answering, and it goes on by itself once the card answers. The user's stop
// of a job that waits (it runs nothing: its forget) retires it: nothing
// starts once the card answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/offload_tree.h"
#include "support/temp_dir.h"
#include "sweep/sweep_world.h"
#include "transfer/hung_volume_checks.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::DriverSession;
using testing::holds_within;
using testing::ms_of;
using testing::SweepWorld;
using testing::Vol;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStall = 3s;
constexpr std::size_t kClips = 3;

class ResumedCardHang : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the volumes are FUSE mounts: needs root";
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse";
    for (std::size_t i = 0; i < kClips; ++i) {
      const fs::path clip = card_tree() / "DCIM" / "100CARD" / ("C10" + std::to_string(i) + ".MP4");
      fs::create_directories(clip.parent_path());
      std::string bytes(2 << 20, '\0');
      for (std::size_t k = 0; k < bytes.size(); k += 509) bytes[k] = static_cast<char>(k * 7 + i);
      testing::write_file(clip, bytes);
    }
    std::string why;
    if (!world_.make(card_tree(), {}, {}, why)) GTEST_SKIP() << why;
    driver_ = &world_.start_driver(kStall);
    ASSERT_TRUE(driver_->started());
    cut_by_the_card();
  }
  void TearDown() override { world_.end(); }

  fs::path card_tree() const { return base_.path() / "card"; }
  fs::path target() const { return world_.at(Vol::nas) / "Yedek"; }

  // The offload, cut half-done by the card hung at its first clip's read;
  // then the card answers again and at once hangs at its root's status.
  void cut_by_the_card() {
    testing::HangFs& card = world_.volume(Vol::card);
    ASSERT_TRUE(card.hang_on("read", "*.MP4"));
    driver_->send(
        {{"id", 1},
         {"cmd", "offload_apply"},
         {"args",
          {{"kokler", json::array({json{{"path", (world_.at(Vol::card) / "DCIM").string()}}})},
           {"hedef", target().string()}}}});
    const json cut = driver_->answer(1, 60s);
    ASSERT_TRUE(cut.contains("ok")) << cut.dump() << driver_->log();
    ASSERT_EQ(cut["ok"].value("kopan_birim", json()), "KART") << cut.dump();
    resumes_before_ = driver_->events("aktarim-surdu").size();
    ASSERT_TRUE(card.release());
    ASSERT_TRUE(card.hang_on("getattr", "=/"));
    ASSERT_TRUE(card.wait_held(30s)) << "the card's root was not looked at";
    hung_at_ = Clock::now();
  }

  // The half-done rows the list answers, null when it gives no answer.
  json waiting(int id) {
    const json answer = driver_->call(id, "yarim_aktarimlar");
    return answer.value("ok", json());
  }

  testing::TempDir base_;
  SweepWorld world_{base_.path() / "run"};
  DriverSession* driver_ = nullptr;
  std::size_t resumes_before_ = 0;
  Clock::time_point hung_at_;
};

TEST_F(ResumedCardHang, TheJobWaitsHalfDoneNamingTheCardAndGoesOnOnceItAnswers) {
  // Listed as waiting for the card, which does not answer, within the bound;
  // the window's commands answer all the while.
  json rows;
  const bool listed = holds_within(kStall + 3s, [&] {
    rows = waiting(100);
    return rows.is_array() && rows.size() == 1 && rows[0].value("yanit_vermiyor", false);
  });
  EXPECT_TRUE(listed) << ms_of(Clock::now() - hung_at_) << " ms: " << rows.dump();
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(rows[0]["kopan"], "KART");
  EXPECT_EQ(rows[0]["eksik"], json::array({"KART"}));
  const auto asked = Clock::now();
  EXPECT_TRUE(driver_->call(101, "get_tema").contains("ok"));
  EXPECT_LE(Clock::now() - asked, 1s);
  // Nothing is started on the card while it hangs.
  std::this_thread::sleep_for(kStall);
  EXPECT_EQ(driver_->events("aktarim-surdu").size(), resumes_before_) << driver_->log();

  ASSERT_TRUE(world_.volume(Vol::card).release());
  const auto finished = driver_->wait_for(
      [](const json& l) { return l.value("event", "") == "aktarim-surdu-bitti"; }, 120s);
  ASSERT_TRUE(finished) << driver_->log();
  const json& result = (*finished)["payload"]["sonuc"];
  EXPECT_EQ((*finished)["payload"]["hata"], nullptr) << finished->dump();
  EXPECT_EQ(result.value("kopan_birim", json()), nullptr) << result.dump();
  EXPECT_EQ(result["basarisiz"], json::array()) << result.dump();
  ASSERT_EQ(result["hedefler"].size(), 1u) << result.dump();
  testing::expect_whole_copy(card_tree() / "DCIM",
                             world_.behind(fs::path(result["hedefler"][0].get<std::string>())),
                             kClips);
  EXPECT_EQ(waiting(102), json::array());
}

TEST_F(ResumedCardHang, TheUsersStopOfTheWaitingJobRetiresItAndNothingStartsOnceTheCardAnswers) {
  std::this_thread::sleep_for(1s);
  // Nothing runs to be stopped (the cut run's row is gone): the stop of a
  // waiting job is its forget.
  const json row = waiting(100);
  ASSERT_TRUE(row.is_array() && row.size() == 1) << row.dump();
  const auto cut_row = testing::job_row_id(*driver_, "diske_alma");
  ASSERT_TRUE(cut_row) << "no offload row in the machine state";
  EXPECT_EQ(driver_->call(101, "aktarma_birak", {{"id", *cut_row}}).value("ok", json()),
            "calismiyor");
  const auto stopped = Clock::now();
  const json forgot = driver_->call(102, "yarim_aktarim_unut", {{"id", row[0]["id"]}});
  EXPECT_TRUE(forgot.contains("ok")) << forgot.dump();
  EXPECT_LE(Clock::now() - stopped, 2s);
  EXPECT_EQ(waiting(103), json::array());

  const auto files = testing::final_files(world_.behind(Vol::nas));
  ASSERT_TRUE(world_.volume(Vol::card).release());
  const auto released = Clock::now();
  // Longer than two of the resume's rounds.
  std::this_thread::sleep_for(8s);
  EXPECT_EQ(driver_->events("aktarim-surdu").size(), resumes_before_) << driver_->log();
  EXPECT_EQ(testing::final_files(world_.behind(Vol::nas)), files);
  for (const auto& r : world_.volume(Vol::nas).log())
    EXPECT_FALSE(r.counted && r.at > released && (r.kind == "write" || r.kind == "rename"))
        << r.kind << " " << r.name;
}

// A FAT image on a read-only loop device, never mounted itself: a test volume
// naming it as its source has its file-system identity, as a real card has.
class IdentityDevice {
 public:
  IdentityDevice() {
    const fs::path image = dir_.path() / "card.img";
    const fs::path loop_file = dir_.path() / "loop";
    const std::string make = "truncate -s 8M '" + image.string() + "' && mkfs.vfat -i 1234ABCD '" +
                             image.string() + "' >/dev/null 2>&1 && losetup -f -r --show '" +
                             image.string() + "' > '" + loop_file.string() + "'";
    if (std::system(make.c_str()) != 0) return;
    loop_ = testing::read_file(loop_file);
    while (!loop_.empty() && loop_.back() == '\n') loop_.pop_back();
  }
  ~IdentityDevice() {
    if (!loop_.empty()) (void)std::system(("losetup -d '" + loop_ + "' 2>/dev/null").c_str());
  }
  IdentityDevice(const IdentityDevice&) = delete;
  IdentityDevice& operator=(const IdentityDevice&) = delete;
  const std::string& path() const { return loop_; }

 private:
  testing::TempDir dir_;
  std::string loop_;
};

// A card with an identity, in the media root, so that the resume compares it
// with the one its job recorded: that look at the card's root is a call of
// its own. With the card hanging at any status of its root asked by the
// resume's own threads, the job still resumes and finishes.
TEST(ResumedIdentifiedCard, TheResumesThreadsNeverWaitOnTheCardsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "the volumes are FUSE mounts: needs root";
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse";
  testing::TempDir base;
  const fs::path tree = base.path() / "card";
  for (std::size_t i = 0; i < kClips; ++i) {
    const fs::path clip = tree / "DCIM" / "100CARD" / ("C10" + std::to_string(i) + ".MP4");
    fs::create_directories(clip.parent_path());
    testing::write_file(clip, std::string(1 << 20, static_cast<char>('a' + i)));
  }
  SweepWorld world(base.path() / "run");
  std::string why;
  if (!world.make({}, {}, {}, why)) GTEST_SKIP() << why;
  IdentityDevice device;
  if (device.path().empty()) GTEST_SKIP() << "no FAT image on a loop device (dosfstools, losetup)";
  testing::HangFs::Options options;
  options.mount_options = {"fsname=" + device.path()};
  testing::HangFs card(tree, world.media() / "KIMLIK", options);
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  DriverSession& driver = world.start_driver(kStall);
  ASSERT_TRUE(driver.started());

  ASSERT_TRUE(card.hang_on("read", "*.MP4"));
  driver.send({{"id", 1},
               {"cmd", "offload_apply"},
               {"args",
                {{"kokler", json::array({json{{"path", (card.path() / "DCIM").string()}}})},
                 {"hedef", (world.at(Vol::nas) / "Yedek").string()}}}});
  const json cut = driver.answer(1, 60s);
  ASSERT_EQ(cut.value("ok", json()).value("kopan_birim", json()), "KIMLIK") << cut.dump();
  ASSERT_TRUE(card.release());
  // The resume's rounds and the restarted job run on its threads.
  ASSERT_TRUE(card.hang_on("getattr", "=/", "corvak-devam*"));
  const auto finished = driver.wait_for(
      [](const json& l) { return l.value("event", "") == "aktarim-surdu-bitti"; }, 60s);
  EXPECT_EQ(card.held(), 0) << testing::thread_waits(world.driver_pid());
  ASSERT_TRUE(card.release());
  ASSERT_TRUE(finished) << driver.log();
  const json& result = (*finished)["payload"]["sonuc"];
  EXPECT_EQ(result.value("kopan_birim", json()), nullptr) << result.dump();
  EXPECT_EQ(result.value("kopyalandi", 0), kClips) << result.dump();
  world.end();
}

}  // namespace
}  // namespace corvak
