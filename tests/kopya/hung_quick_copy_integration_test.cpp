// The quick copy through corvak-driver with its card or its target on a
// volume that hangs (corvak-test-hangfs) and a 3 s stall limit: it answers
// within the stall limit and a little more naming the volume that does not
// answer, the synchronous commands answer meanwhile, a copy it left behind
// places nothing once the volume answers again, and then it copies again. A
// stop while the target hangs is answered within 2 s, and nothing is
// written after its grace.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "runtime/error_text.h"
#include "support/driver_session.h"
#include "support/hang_fs.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::DriverSession;
using testing::HangFs;
using testing::TempDir;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStallLimit = 3s;
const std::vector<std::string> kClips = {"a.mov", "b.mov", "c.mov"};

std::string clip_bytes(const std::string& name) { return std::string(4 << 20, name[0]); }

enum class Hung { card, target };

struct HangSite {
  const char* name;
  Hung hung;
  const char* kind;
  const char* pattern;
  // The clip whose copy the hang holds; empty: its request was the placing
  // itself, in flight when the volume hung, which may land once it answers.
  const char* held_clip;
};

// Clips on the card, the driver up with a 3 s stall limit, and a quick copy
// of the card's folder to the target sent once `hang` is armed.
class HungQuickCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(card_files_ / "DCIM");
    for (const auto& clip : kClips)
      testing::write_file(card_files_ / "DCIM" / clip, clip_bytes(clip));
    card_ = std::make_unique<HangFs>(card_files_.path(), mounts_.path() / "card");
    if (!card_->mounted()) GTEST_SKIP() << card_->why_not();
    target_ = std::make_unique<HangFs>(target_files_.path(), mounts_.path() / "nas");
    if (!target_->mounted()) GTEST_SKIP() << target_->why_not();
    driver_ = std::make_unique<DriverSession>(
        home_.path(), "CORVAK_TEST_READER_STALL_MS=" + std::to_string(kStallLimit.count() * 1000));
    ASSERT_TRUE(driver_->started());
    ASSERT_TRUE(driver_->call(1, "get_tema").contains("ok")) << driver_->log();
  }

  void TearDown() override {
    for (auto* volume : {card_.get(), target_.get()})
      if (volume) volume->release();
    if (driver_) EXPECT_EQ(driver_->close(), 0);
  }

  HangFs& volume(Hung hung) { return hung == Hung::card ? *card_ : *target_; }

  void send_copy(int id, const fs::path& into) {
    driver_->send(
        {{"id", id},
         {"cmd", "hizli_kopya"},
         {"args", {{"kaynaklar", {(*card_ / "DCIM").string()}}, {"hedef", into.string()}}}});
  }

  // The copy sent and held at the site; when it was held.
  Clock::time_point copy_until_hung(HangFs& hung) {
    send_copy(2, target_->path());
    EXPECT_TRUE(hung.wait_held(20s)) << "the site was never asked" << driver_->log();
    const auto at = Clock::now();
    EXPECT_TRUE(driver_->call(3, "get_tema").contains("ok"));
    EXPECT_LE(Clock::now() - at, 1s) << "a synchronous command waited";
    return at;
  }

  // Each clip at `folder` on the target (as served), byte for byte.
  void expect_clips_at(const fs::path& folder) {
    for (const auto& clip : kClips) {
      const fs::path copy = target_files_.path() / folder / clip;
      ASSERT_TRUE(fs::exists(copy)) << copy;
      EXPECT_EQ(testing::read_file(copy), clip_bytes(clip)) << copy;
    }
  }

  // Once the volumes answer, the command copies again (the volume counts
  // as silent until the call left behind in it has come back).
  void expect_copies_again() {
    ASSERT_TRUE(fs::create_directories(target_files_ / "again"));
    json again;
    for (int id = 10; id < 60; ++id) {
      send_copy(id, target_->path() / "again");
      again = driver_->answer(id, 30s);
      if (again.contains("ok")) break;
      std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(again.contains("ok")) << again.dump() << driver_->log();
    EXPECT_EQ(again["ok"]["kopyalanan"], kClips.size()) << again.dump();
    expect_clips_at(fs::path("again") / "DCIM");
  }

  // The names under the target's copy of the folder, as served.
  std::set<std::string> names_at_target() {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(target_files_ / "DCIM", ec))
      names.insert(entry.path().filename().string());
    return names;
  }

  TempDir home_, card_files_, target_files_, mounts_;
  // Released and unmounted before the folders go.
  std::unique_ptr<HangFs> card_, target_;
  std::unique_ptr<DriverSession> driver_;
};

class HungQuickCopySite : public HungQuickCopy, public ::testing::WithParamInterface<HangSite> {};

TEST_P(HungQuickCopySite, EndsNamingTheVolumeAndCopiesAgainOnceItAnswers) {
  const HangSite& site = GetParam();
  HangFs& hung = volume(site.hung);
  ASSERT_TRUE(hung.hang_on(site.kind, site.pattern));
  const auto held = copy_until_hung(hung);
  const json answer = driver_->answer(2, kStallLimit + 10s);
  EXPECT_LE(Clock::now() - held, kStallLimit + 3s) << answer.dump();
  const std::string name = site.hung == Hung::card ? "card" : "nas";
  EXPECT_EQ(answer.value("err", ""), error_key_message("makine.yanit_vermiyor", {{"kart", name}}))
      << answer.dump() << driver_->log();

  hung.release();
  expect_copies_again();
  // The copy given up on placed nothing once its volume answered: no clip
  // it held under its name, no temporary file left.
  for (const auto& entry : names_at_target()) {
    EXPECT_TRUE(std::ranges::find(kClips, entry) != kClips.end())
        << "left at the target: " << entry;
    if (*site.held_clip) EXPECT_NE(entry, site.held_clip) << "placed after it was given up";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sites, HungQuickCopySite,
    ::testing::Values(HangSite{"TargetAtTheFirstWrite", Hung::target, "write", "/", "a.mov"},
                      HangSite{"TargetAtThePlacing", Hung::target, "rename", "/", ""},
                      HangSite{"TargetAtTheFolderSync", Hung::target, "fsyncdir", "/", ""},
                      HangSite{"CardAtTheSecondClipsRead", Hung::card, "read", "=/DCIM/b.mov",
                               "b.mov"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HungQuickCopy, AMeasureOfACardThatHangsInItsWalkEndsNamingIt) {
  ASSERT_TRUE(card_->hang_on("readdir", "=/DCIM"));
  driver_->send({{"id", 2},
                 {"cmd", "hizli_kopya_olc"},
                 {"args", {{"kaynaklar", {(*card_ / "DCIM").string()}}}}});
  ASSERT_TRUE(card_->wait_held(20s)) << "the folder was never read" << driver_->log();
  const auto held = Clock::now();
  EXPECT_TRUE(driver_->call(3, "get_tema").contains("ok"));
  const json answer = driver_->answer(2, kStallLimit + 10s);
  EXPECT_LE(Clock::now() - held, kStallLimit + 3s) << answer.dump();
  EXPECT_EQ(answer.value("err", ""), error_key_message("makine.yanit_vermiyor", {{"kart", "card"}}))
      << answer.dump() << driver_->log();
}

TEST_F(HungQuickCopy, AStopWhileTheTargetHangsEndsWithinTwoSecondsAndWritesNoMore) {
  ASSERT_TRUE(target_->hang_on("write", "/"));
  copy_until_hung(*target_);
  std::this_thread::sleep_for(1s);
  const auto stopped = Clock::now();
  EXPECT_EQ(driver_->call(4, "hizli_kopya_durdur").value("ok", false), true);
  const json answer = driver_->answer(2, 5s);
  EXPECT_LE(Clock::now() - stopped, 2s) << answer.dump();
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver_->log();
  EXPECT_EQ(answer["ok"]["durduruldu"], true) << answer.dump();
  EXPECT_EQ(answer["ok"]["kopyalanan"], 0) << answer.dump();
  EXPECT_EQ(driver_->call(5, "hizli_kopya_durumu")["ok"]["calisiyor"], false);

  target_->release();
  std::this_thread::sleep_for(2s);
  for (const auto& r : target_->log()) {
    const bool places = r.kind == "write" || r.kind == "rename" || r.kind == "copy_file_range";
    EXPECT_FALSE(places && r.counted && r.at > stopped + 1s)
        << r.kind << " " << r.name << " after the stop's grace";
  }
  EXPECT_FALSE(names_at_target().contains("a.mov")) << "placed after the stop";
  expect_copies_again();
}

}  // namespace
}  // namespace corvak
