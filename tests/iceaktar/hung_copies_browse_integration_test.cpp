// The import screen's folder listing through corvak-driver while the share
// holding earlier copies of a card's clips hangs (a bindfs view whose daemon
// is stopped): the card still lists within moments, its clips counted as new
// because their copies cannot be found; a healthy card on another volume
// lists too, and a command that needs the catalogue answers meanwhile. Once
// the share answers again the copies count as taken again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "mhl/mhl.h"
#include "support/driver_session.h"
#include "support/fuse_view.h"
#include "support/mounts.h"
#include "support/temp_dir.h"
#include "transfer/taken_cards.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::DriverSession;
using testing::FuseView;
using testing::TempDir;
using testing::TmpfsMount;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::int64_t kClipTime = 1700000000;

struct Clip {
  const char* name;
  std::size_t bytes;
  char fill;
};
constexpr Clip kClips[] = {{"A001.MOV", 1000, 'a'}, {"A002.MP4", 3000, 'b'}};

void write_clip(const fs::path& file, std::size_t bytes, char fill) {
  fs::create_directories(file.parent_path());
  testing::write_file(file, std::string(bytes, fill));
  const std::string command = "touch -d @" + std::to_string(kClipTime) + " '" + file.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// Card A's two clips were copied to the share before, known either by the
// offload's record and the copies' hash list or by catalogue rows of the
// copies. Card B holds one clip of its own.
struct KnownBy {
  const char* name;
  bool offload_record;
  bool catalogue_rows;
};
void PrintTo(const KnownBy& known, std::ostream* out) { *out << known.name; }

class HungCopiesBrowse : public ::testing::TestWithParam<KnownBy> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "cards and share are real mounts: needs root";
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: the share cannot be stopped";
    card_a_ = std::make_unique<TmpfsMount>("16m", media_.path() / "CARDA");
    card_b_ = std::make_unique<TmpfsMount>("16m", media_.path() / "CARDB");
    backing_ = std::make_unique<TmpfsMount>("16m");
    ASSERT_TRUE(card_a_->mounted() && card_b_->mounted() && backing_->mounted());
    const fs::path offloaded = backing_->path() / "Shoot";
    for (const auto& [name, bytes, fill] : kClips) {
      write_clip(card_a_->path() / "DCIM/100CARD" / name, bytes, fill);
      write_clip(offloaded / "DCIM/100CARD" / name, bytes, fill);
    }
    write_clip(card_b_->path() / "DCIM/100GOOD/B001.MOV", 2000, 'c');
    std::vector<mhl::MhlRecord> records;
    for (const auto& [name, bytes, fill] : kClips)
      records.push_back({kClipTime, std::string("DCIM/100CARD/") + name, "0123456789abcdef",
                         static_cast<std::int64_t>(bytes)});
    ASSERT_TRUE(
        mhl::write_mhl_manifest(offloaded, records, kClipTime + 100, std::nullopt, {}).has_value());
    // Every status of a copy reaches the daemon, none is answered by the kernel.
    view_ =
        std::make_unique<FuseView>(backing_->path(), work_.path() / "NAS",
                                   std::vector<std::string>{"attr_timeout=0", "entry_timeout=0"});
    if (!view_->mounted()) GTEST_SKIP() << view_->why_not();
    if (GetParam().offload_record) {
      const fs::path data = home_.path() / "data/com.nalvoworks.corvak";
      fs::create_directories(data);
      transfer::record_taken_root(
          data, {card_a_->path().string(), (*view_ / "Shoot").string(), kClipTime + 100});
    }
  }

  fs::path copies() const { return *view_ / "Shoot/DCIM/100CARD"; }

  void TearDown() override {
    // The driver's looks left waiting on the share end first.
    if (view_) view_->resume();
    driver_.reset();
  }

  void start_driver() {
    driver_ =
        std::make_unique<DriverSession>(home_.path(),
                                        "CORVAK_TEST_READER_STALL_MS=3000 CORVAK_DRIVER_SQL=1 "
                                        "CORVAK_TEST_MEDIA_ROOT='" +
                                            media_.path().string() + "'");
    ASSERT_TRUE(driver_->started());
    // Up before anything is timed: a sanitizer build starts slowly.
    ASSERT_TRUE(driver_->call(++id_, "get_tema").contains("ok"));
    if (!GetParam().catalogue_rows) return;
    for (const auto& [name, bytes, fill] : kClips) {
      driver_->send({{"id", ++id_},
                     {"sql",
                      "INSERT INTO files (path, file_name, size, mtime, signature, "
                      "created_at) VALUES ('" +
                          (copies() / name).string() + "', '" + name + "', " +
                          std::to_string(bytes) + ", " + std::to_string(kClipTime) + ", 'x', 1)"}});
      const json inserted = driver_->answer(id_);
      ASSERT_FALSE(inserted.contains("err")) << inserted.dump();
    }
  }

  int send(const std::string& cmd, const json& args) {
    driver_->send({{"id", ++id_}, {"cmd", cmd}, {"args", args}});
    return id_;
  }

  // The one row of a card's listing, answered within `within` of `sent`.
  json card_row(int id, Clock::time_point sent, std::chrono::milliseconds within) {
    const json answer = driver_->answer(id, within + 5s);
    EXPECT_LE(Clock::now() - sent, within) << answer.dump();
    EXPECT_TRUE(answer.contains("ok")) << answer.dump() << driver_->log();
    if (!answer.contains("ok") || answer["ok"].size() != 1) return json::object();
    return answer["ok"][0];
  }

  TempDir home_, media_, work_;
  std::unique_ptr<TmpfsMount> card_a_, card_b_, backing_;
  std::unique_ptr<FuseView> view_;  // resumed and unmounted however the test ends
  std::unique_ptr<DriverSession> driver_;
  int id_ = 0;
};

TEST_P(HungCopiesBrowse, ACardWhoseCopiesLieOnAHungShareListsAndSoDoesAHealthyCard) {
  start_driver();
  if (HasFatalFailure()) return;
  const std::string card_a = card_a_->path().string();
  // Answering, both copies stand: nothing of card A is new.
  json row = card_row(send("browse_path", {{"path", card_a}}), Clock::now(), 10s);
  EXPECT_EQ(row.value("alinan", 0), 2) << row.dump();
  EXPECT_EQ(row.value("yeni", -1), 0) << row.dump();

  ASSERT_TRUE(view_->stop());
  const auto sent = Clock::now();
  const int listing = send("browse_path", {{"path", card_a}});
  // A command needing the catalogue lock answers while card A's listing looks
  // at its copies.
  const auto asked = Clock::now();
  const json tema = driver_->answer(send("get_tema", json::object()), 5s);
  EXPECT_TRUE(tema.contains("ok")) << tema.dump();
  EXPECT_LE(Clock::now() - asked, 1s);
  row = card_row(listing, sent, 3s);
  EXPECT_EQ(row.value("video", 0), 2) << row.dump();
  EXPECT_EQ(row.value("yeni", 0), 2) << row.dump();  // their copies cannot be found
  EXPECT_EQ(row.value("yeni_bayt", 0), 4000) << row.dump();
  EXPECT_FALSE(row.contains("alinan")) << row.dump();

  const auto healthy_sent = Clock::now();
  const int healthy = send("browse_path", {{"path", card_b_->path().string()}});
  const auto asked_again = Clock::now();
  EXPECT_TRUE(driver_->answer(send("get_tema", json::object()), 5s).contains("ok"));
  EXPECT_LE(Clock::now() - asked_again, 1s);
  row = card_row(healthy, healthy_sent, 3s);
  EXPECT_EQ(row.value("video", 0), 1) << row.dump();
  EXPECT_EQ(row.value("yeni", 0), 1) << row.dump();
  EXPECT_EQ(row.value("bayt", 0), 2000) << row.dump();

  // The share answers: its copies are looked at again and count as taken.
  view_->resume();
  const auto resumed = Clock::now();
  do {
    std::this_thread::sleep_for(300ms);
    row = card_row(send("browse_path", {{"path", card_a}}), Clock::now(), 10s);
  } while (row.value("alinan", 0) != 2 && Clock::now() - resumed < 20s);
  EXPECT_EQ(row.value("alinan", 0), 2) << row.dump();
  EXPECT_EQ(row.value("yeni", -1), 0) << row.dump();
  EXPECT_EQ(row.value("hedef", ""), copies().string()) << row.dump();
  EXPECT_EQ(driver_->close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Copies, HungCopiesBrowse,
                         ::testing::Values(KnownBy{"ByOffloadRecord", true, false},
                                           KnownBy{"ByCatalogueRows", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvak
