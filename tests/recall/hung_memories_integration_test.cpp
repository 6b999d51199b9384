// Memory copies of a catalogued clip on a card into a folder on a share,
// each volume served by corvak-test-hangfs, through corvak-driver with a 3 s
// stall limit: whichever call of the copy the card or the share hangs at
// (the folder's making, the name's look, the clip's look, the probes, the
// encoder's read and write, the rename), the command answers within the
// stall limit and a little more that the volume does not answer, the
// synchronous commands answer meanwhile, nothing left behind writes or
// renames once the volume answers again, and then the copy goes through.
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
#include "support/lavfi.h"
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

struct HungCall {
  const char* name;
  bool on_card;  // else the share holding the memories' folder
  const char* kind;
  const char* pattern;
  const char* thread = "";  // glob of the requesting thread's name
};

// The error an answer carries; empty for none (a missing answer too).
std::string error_of(const json& answer) {
  return answer.is_object() ? answer.value("err", "") : "";
}

void PrintTo(const HungCall& call, std::ostream* out) { *out << call.name; }

class HungMemories : public ::testing::TestWithParam<HungCall> {
 protected:
  void SetUp() override {
    fs::create_directories(card_files_.path() / "DCIM");
    ASSERT_TRUE(testing::make_lavfi_clip(card_files_.path() / "DCIM" / "C100.MOV", "testsrc2", 2));
    card_ = std::make_unique<HangFs>(card_files_.path(), mounts_.path() / "card");
    if (!card_->mounted()) GTEST_SKIP() << card_->why_not();
    share_ = std::make_unique<HangFs>(share_files_.path(), mounts_.path() / "share");
    if (!share_->mounted()) GTEST_SKIP() << share_->why_not();
    driver_ = std::make_unique<DriverSession>(home_.path(),
                                              "CORVAK_DRIVER_SQL=1 CORVAK_TEST_READER_STALL_MS=" +
                                                  std::to_string(kStallLimit.count() * 1000));
    ASSERT_TRUE(driver_->started());
    ASSERT_TRUE(driver_->call(next_++, "get_tema").contains("ok")) << driver_->log();
    const int id = next_++;
    driver_->send(
        {{"id", id},
         {"sql", "INSERT INTO files (id, path, file_name, size, created_at) VALUES (1, '" +
                     clip().string() + "', 'C100.MOV', 1, 1)"}});
    ASSERT_TRUE(driver_->answer(id).contains("ok")) << driver_->log();
  }

  void TearDown() override {
    if (card_) card_->release();
    if (share_) share_->release();
    if (driver_) EXPECT_EQ(driver_->close(), 0);
  }

  fs::path clip() const { return *card_ / "DCIM/C100.MOV"; }
  HangFs& hung() const { return GetParam().on_card ? *card_ : *share_; }

  // The copy's answer, sent with its next id.
  int send_copy() {
    const int id = next_++;
    driver_->send({{"id", id},
                   {"cmd", "recall_ani_cop"},
                   {"args",
                    {{"ids", {1}},
                     {"kok", share_->path().string()},
                     {"klasor", "Anilar"},
                     {"kalite", "540"}}}});
    return id;
  }

  // A write, rename or link that reached either volume at `from` or later.
  std::string placed_since(Clock::time_point from) const {
    static const std::set<std::string> placing{"write", "rename", "link", "copy_file_range"};
    std::string found;
    for (const HangFs* volume : {card_.get(), share_.get()})
      for (const auto& r : volume->log())
        if (r.at >= from && placing.contains(r.kind))
          found += r.kind + " " + r.name + " (" + r.thread_name + ") ";
    return found;
  }

  TempDir home_, card_files_, share_files_, mounts_;
  std::unique_ptr<HangFs> card_, share_;  // released and unmounted before the folders go
  std::unique_ptr<DriverSession> driver_;
  int next_ = 1;
};

TEST_P(HungMemories, TheHungVolumeIsNamedInTimeAndTheCopyGoesThroughOnceItAnswers) {
  const HungCall& call = GetParam();
  ASSERT_TRUE(hung().hang_on(call.kind, call.pattern, call.thread));
  const int copy = send_copy();
  ASSERT_TRUE(hung().wait_held(30s)) << "the call was never made" << driver_->log();
  const auto held = Clock::now();
  EXPECT_TRUE(driver_->call(next_++, "get_tema").contains("ok"));
  EXPECT_LE(Clock::now() - held, 1s) << "a synchronous command waited";
  const json answer = driver_->answer(copy, kStallLimit + 10s);
  const auto answered = Clock::now();
  EXPECT_LE(answered - held, kStallLimit + 3s) << answer.dump();
  EXPECT_EQ(error_of(answer),
            error_key_message("makine.yanit_vermiyor", {{"kart", call.on_card ? "card" : "share"}}))
      << answer.dump() << driver_->log();

  // While it still hangs, the volume is known not to answer: a copy asked
  // again says so at once, with no thread more left on it.
  const auto asked = Clock::now();
  EXPECT_EQ(error_of(driver_->answer(send_copy(), 5s)), error_of(answer));
  EXPECT_LE(Clock::now() - asked, 1s);

  // What was left waiting comes back once the volume answers, and places
  // nothing then: the encoder was ended, the rename not made.
  ASSERT_TRUE(hung().release());
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(placed_since(answered + 1s), "");

  json again;
  for (const auto until = Clock::now() + 20s; Clock::now() < until;
       std::this_thread::sleep_for(200ms)) {
    again = driver_->answer(send_copy(), 60s);
    if (again.contains("ok")) break;
  }
  ASSERT_TRUE(again.contains("ok")) << again.dump() << driver_->log();
  EXPECT_EQ(again["ok"]["yazilan"], 1) << again.dump();
  EXPECT_EQ(again["ok"]["haric"], json::array()) << again.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, HungMemories,
    ::testing::Values(HungCall{"FolderMade", false, "mkdir", "=/Anilar"},
                      HungCall{"NameLooked", false, "getattr", "=/Anilar/C100.mp4"},
                      HungCall{"ClipLooked", true, "getattr", "=/DCIM/C100.MOV"},
                      HungCall{"ClipProbed", true, "read", "=/DCIM/C100.MOV", "ffprobe"},
                      HungCall{"ClipEncoded", true, "read", "=/DCIM/C100.MOV", "ffmpeg"},
                      HungCall{"CopyWritten", false, "write", "*.corvak-yarim", "ffmpeg"},
                      HungCall{"CopyProbed", false, "read", "*.corvak-yarim", "ffprobe"},
                      HungCall{"CopyRenamed", false, "rename", "*.corvak-yarim"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvak
