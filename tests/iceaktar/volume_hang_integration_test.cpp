// The volume lists through corvak-driver while a volume hangs (its FUSE
// daemon stopped, as a dead share or a hung drive looks): the import
// screen's sources (`mounted_volumes`) and the footer's disks
// (`takili_diskler`) still answer at once, the volumes that answer keep
// their figures, and the hung one comes back once its daemon runs again.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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

// Room for a loaded sanitizer build: a list gives up on a volume after 1 s.
constexpr auto kAnswersWithin = 3s;
constexpr std::uint64_t kMiB = 1024 * 1024;

struct Space {
  std::uint64_t total = 0, available = 0;
};
Space space_of(const fs::path& p) {
  struct statvfs sv {};
  if (::statvfs(p.c_str(), &sv) != 0) return {};
  return {static_cast<std::uint64_t>(sv.f_frsize) * sv.f_blocks,
          static_cast<std::uint64_t>(sv.f_frsize) * sv.f_bavail};
}

json row_of(const json& rows, const std::string& key, const std::string& value) {
  for (const auto& r : rows)
    if (r.value(key, json()) == value) return r;
  return nullptr;
}

json startup_row(const json& rows) {
  for (const auto& r : rows)
    if (r.value("acilis", false)) return r;
  return nullptr;
}

// Capacity equal to the volume's own statistics, free space within 64 MiB
// of what they said before the command and after it: other tests write to
// the start-up disk meanwhile, hundreds of MiB a second on a busy machine.
void expect_space_of(const json& row, const fs::path& volume, const Space& before) {
  ASSERT_TRUE(row.is_object()) << volume;
  const Space now = space_of(volume);
  ASSERT_GT(now.total, 0u) << volume;
  EXPECT_EQ(row["kapasite"].get<std::uint64_t>(), now.total) << row.dump();
  const std::uint64_t free = row["bos"].get<std::uint64_t>();
  const std::uint64_t low = std::min(before.available, now.available);
  const std::uint64_t high = std::max(before.available, now.available);
  const std::uint64_t off = free < low ? low - free : free > high ? free - high : 0;
  EXPECT_LE(off, 64 * kMiB) << row.dump() << " against " << before.available << " before and "
                            << now.available << " after";
}

class VolumeHang : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "volumes are real mounts: needs root";
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: no volume can be made to hang";
    fs::create_directories(tree_.path() / "DCIM/100CARD");
    testing::write_file(tree_.path() / "DCIM/100CARD/A001.MOV", std::string(1000, 'a'));
    testing::write_file(tree_.path() / "DCIM/100CARD/A002.MP4", std::string(3000, 'b'));
    disk_ = std::make_unique<TmpfsMount>("64m", media_.path() / "DISK");
    ASSERT_TRUE(disk_->mounted());
  }

  // A card image served by fusefat at `at`; skips where no reader can be stopped.
  void mount_card(const fs::path& at) {
    card_ = std::make_unique<FatCardImage>(tree_.path(), at, "8M");
    ASSERT_TRUE(card_->mounted()) << card_->why_not();
  }

  void start_driver() {
    driver_ = std::make_unique<DriverSession>(
        home_.path(), "CORVAK_TEST_MEDIA_ROOT='" + media_.path().string() + "'");
    ASSERT_TRUE(driver_->started());
    // The driver is up before anything is timed: a sanitizer build starts slowly.
    ASSERT_TRUE(call("takili_diskler").is_array());
  }

  // The answer of a command sent now; `took` how long it took.
  json call(const std::string& cmd, Clock::duration* took = nullptr) {
    const int id = ++id_;
    const auto sent = Clock::now();
    driver_->send({{"id", id}, {"cmd", cmd}, {"args", json::object()}});
    const json answer = driver_->answer(id, 120s);
    if (took != nullptr) *took = Clock::now() - sent;
    EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer.dump() << driver_->log();
    return answer.value("ok", json());
  }

  // The command's rows, answered within the bound.
  json call_in_time(const std::string& cmd) {
    Clock::duration took{};
    json rows = call(cmd, &took);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    EXPECT_LE(took, kAnswersWithin) << cmd << " answered after " << ms << " ms";
    return rows;
  }

  fs::path disk() const { return disk_->path(); }

  TempDir home_, media_, outside_, tree_;
  std::unique_ptr<TmpfsMount> disk_;
  std::unique_ptr<FatCardImage> card_;  // destroyed before the folders: resumed and unmounted
  std::unique_ptr<DriverSession> driver_;
  int id_ = 0;
};

TEST_F(VolumeHang, AHungMountElsewhereLeavesTheListedVolumesTheirSpace) {
  mount_card(outside_.path() / "SHARE");
  if (IsSkipped() || HasFatalFailure()) return;
  start_driver();
  if (HasFatalFailure()) return;
  if (!card_->stop_reader()) GTEST_SKIP() << "the mount is not served by fusefat here";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const Space disk_before = space_of(disk()), root_before = space_of("/");
    const json rows = call_in_time("mounted_volumes");
    expect_space_of(row_of(rows, "yol", disk().string()), disk(), disk_before);
    expect_space_of(startup_row(rows), "/", root_before);
  }
  EXPECT_EQ(driver_->close(), 0);
}

TEST_F(VolumeHang, AHungCardKeepsItsRowAndComesBackWhenItAnswers) {
  mount_card(media_.path() / "CARD");
  if (IsSkipped() || HasFatalFailure()) return;
  start_driver();
  if (HasFatalFailure()) return;
  if (!card_->stop_reader()) GTEST_SKIP() << "the card is not served by fusefat here";
  const std::string card = card_->path().string();

  // Asked twice each: the second time the card is not waited for again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const Space disk_before = space_of(disk()), root_before = space_of("/");
    const json rows = call_in_time("mounted_volumes");
    const json hung = row_of(rows, "yol", card);
    ASSERT_TRUE(hung.is_object()) << rows.dump();
    EXPECT_EQ(hung["ad"], "CARD");
    EXPECT_EQ(hung["bagli"], true);
    EXPECT_EQ(hung.value("yanit_vermiyor", false), true) << hung.dump();
    for (const char* unread : {"kapasite", "bos", "video", "video_bayt", "klasor"})
      EXPECT_EQ(hung[unread], 0) << unread << ": " << hung.dump();
    expect_space_of(row_of(rows, "yol", disk().string()), disk(), disk_before);
    expect_space_of(startup_row(rows), "/", root_before);

    const json disks = call_in_time("takili_diskler");
    const json listed = row_of(disks, "yol", card);
    ASSERT_TRUE(listed.is_object()) << disks.dump();
    EXPECT_EQ(listed["ad"], "CARD");
    EXPECT_EQ(listed["kapasite"], 0);
    EXPECT_EQ(listed["bos"], 0);
    EXPECT_EQ(listed["kart"], false);
    expect_space_of(row_of(disks, "yol", disk().string()), disk(), disk_before);
  }

  // Once the card answers, its space is back within 30 s, its counts with it.
  card_->resume_reader();
  const auto resumed = Clock::now();
  json back;
  while (Clock::now() - resumed < 30s) {
    back = row_of(call("mounted_volumes"), "yol", card);
    ASSERT_TRUE(back.is_object());
    if (back["kapasite"].get<std::uint64_t>() > 0) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_GT(back["kapasite"].get<std::uint64_t>(), 0u) << back.dump();
  EXPECT_EQ(back["kapasite"].get<std::uint64_t>(), space_of(card).total) << back.dump();
  EXPECT_EQ(back["tur"], "kart") << back.dump();
  EXPECT_EQ(back["video"], 2) << back.dump();
  EXPECT_EQ(back["video_bayt"], 4000) << back.dump();
  EXPECT_EQ(back["dosya_sistemi"], "FAT32") << back.dump();
  EXPECT_FALSE(back.contains("yanit_vermiyor")) << back.dump();

  json listed = row_of(call_in_time("takili_diskler"), "yol", card);
  ASSERT_TRUE(listed.is_object());
  EXPECT_EQ(listed["kapasite"].get<std::uint64_t>(), space_of(card).total);
  EXPECT_EQ(listed["kart"], true);

  // The disk list keeps its own bound when it is the first to find the card hung.
  ASSERT_TRUE(card_->stop_reader());
  listed = row_of(call_in_time("takili_diskler"), "yol", card);
  ASSERT_TRUE(listed.is_object());
  EXPECT_EQ(listed["kapasite"], 0);
  EXPECT_EQ(listed["kart"], false);
  card_->resume_reader();
  EXPECT_EQ(driver_->close(), 0);
}

}  // namespace
}  // namespace corvak
