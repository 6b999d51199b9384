// Cards of one label share a mount path: each keeps its catalogue paths.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "iceaktar/volume_reconcile.h"
#include "iceaktar/volume_watcher.h"
#include "platform/volumes.h"
#include "support/catalogue_state.h"
#include "support/fuse_view.h"
#include "support/mounts.h"

namespace corvak {
namespace {
namespace fs = std::filesystem;

constexpr const char* kFirstUuid = "1a2b3c4d-0000-4000-8000-000000000001";
constexpr const char* kSecondUuid = "99999999-0000-4000-8000-000000000002";

class VolumeReconcileTest : public testing::CatalogueStateTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting card images needs root";
    CatalogueStateTest::SetUp();
    set_test_media_root(media_.path());
    mount_ = (media_.path() / "X").string();
  }
  void TearDown() override { set_test_media_root({}); }

  static void write_bytes(const fs::path& p, std::size_t n) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(n, 'v');
  }
  // A sighting recorded as the volume list does: the files to compare read,
  // looked at without the lock, then the record.
  std::int64_t reconcile(const char* uuid, std::int64_t seen, const std::string& at = {},
                         const std::string& name = "X") {
    const auto moved = iceaktar::record_sightings(
        state_->catalogue, {{at.empty() ? mount_ : at, name, std::string(uuid), "kart"}}, seen);
    EXPECT_TRUE(moved) << moved.error();
    return moved.value_or(-1);
  }
  std::string text(const std::string& sql) {
    return db().query_optional_text(sql).value_or(std::nullopt).value_or("<none>");
  }

  testing::TempDir media_;
  std::string mount_;
};

TEST_F(VolumeReconcileTest, AnotherCardAtTheSamePathSetsTheFirstAsideUntilItReturns) {
  testing::ImageMount first("ext4", std::string("-q -U ") + kFirstUuid, media_.path() / "X");
  ASSERT_TRUE(first.mounted()) << first.why_not();
  write_bytes(first.path() / "DCIM/a.mov", 3000);
  write_bytes(first.path() / "DCIM/b.mov", 2000);
  const std::int64_t a = add_file(mount_ + "/DCIM/a.mov", 3000);
  add_file(mount_ + "/DCIM/b.mov", 2000);
  add_file(mount_ + "2/a.mov", 10);  // X2 only shares the first characters
  must(db().execute("INSERT INTO sources (path, last_scan_at) VALUES (?1, 0)", mount_ + "/DCIM"));
  must(db().execute(
      "INSERT INTO trashed (file_id, original_path, trash_path, size, trashed_at) VALUES (?1, ?2, "
      "?3, 1, 0)",
      a, mount_ + "/DCIM/c.mov", mount_ + "/.Trash-0/files/c.mov"));

  // First sighting: one row, nothing moves; again: only the sighting time.
  EXPECT_EQ(reconcile(kFirstUuid, 100), 0);
  EXPECT_EQ(reconcile(kFirstUuid, 150), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM birimler"), 1);
  EXPECT_EQ(count("SELECT son_gorulme FROM birimler"), 150);

  // Another card (its files absent) at the same path.
  first.pull();
  testing::ImageMount second("ext4", std::string("-q -U ") + kSecondUuid, media_.path() / "X");
  ASSERT_TRUE(second.mounted()) << second.why_not();
  EXPECT_EQ(reconcile(kSecondUuid, 200), 2);
  const std::string aside = mount_ + " (1a2b3c4d)";
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE path LIKE '%(1a2b3c4d)/DCIM/_.mov'"), 2);
  EXPECT_EQ(text("SELECT path FROM sources"), aside + "/DCIM");
  EXPECT_EQ(text("SELECT original_path FROM trashed"), aside + "/DCIM/c.mov");
  EXPECT_EQ(text("SELECT trash_path FROM trashed"), aside + "/.Trash-0/files/c.mov");
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE path = '" + mount_ + "2/a.mov'"), 1);
  EXPECT_EQ(text("SELECT uuid || ',' || ad || ',' || tur || ',' || son_gorulme FROM birimler "
                 "WHERE yol = '" +
                 aside + "'"),
            std::string(kFirstUuid) + ",X,kart,150");
  EXPECT_EQ(text("SELECT uuid FROM birimler WHERE yol = '" + mount_ + "'"), kSecondUuid);

  // The first card comes back: its paths return and its separation row goes.
  second.pull();
  ASSERT_TRUE(first.insert()) << first.why_not();
  EXPECT_EQ(reconcile(kFirstUuid, 300), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE path LIKE '%/X/DCIM/_.mov'"), 2);
  EXPECT_EQ(text("SELECT path FROM sources"), mount_ + "/DCIM");
  EXPECT_EQ(text("SELECT trash_path FROM trashed"), mount_ + "/.Trash-0/files/c.mov");
  EXPECT_EQ(count("SELECT COUNT(*) FROM birimler WHERE yol = '" + aside + "'"), 0);
  EXPECT_EQ(text("SELECT uuid FROM birimler WHERE yol = '" + mount_ + "'"), kFirstUuid);
  EXPECT_NE(log_text().find("önceki kartın 2 klibi"), std::string::npos);
}

TEST_F(VolumeReconcileTest, SameContentUnderANewUuidAndNoUuidAtAll) {
  testing::ImageMount card("ext4", std::string("-q -U ") + kSecondUuid, media_.path() / "X");
  ASSERT_TRUE(card.mounted()) << card.why_not();
  write_bytes(card.path() / "a.mov", 500);
  add_file(mount_ + "/a.mov", 500);
  must(
      db().execute("INSERT INTO birimler (yol, ad, uuid, tur, son_gorulme) VALUES (?1, 'X', ?2, "
                   "'kart', 1)",
                   mount_, std::string(kFirstUuid)));
  EXPECT_EQ(reconcile(kSecondUuid, 10), 0);  // the files are there: the same disk
  EXPECT_EQ(text("SELECT uuid FROM birimler WHERE yol = '" + mount_ + "'"), kSecondUuid);
  // A blank uuid counts as none and keeps the stored one.
  EXPECT_EQ(reconcile("  ", 20), 0);
  EXPECT_EQ(text("SELECT uuid FROM birimler WHERE yol = '" + mount_ + "'"), kSecondUuid);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE path = '" + mount_ + "/a.mov'"), 1);
}

TEST_F(VolumeReconcileTest, TheSameCardUnderAnotherPathTakesItsRowsAlong) {
  const std::string other = (media_.path() / "X 1").string();
  must(
      db().execute("INSERT INTO birimler (yol, ad, uuid, tur, son_gorulme) VALUES (?1, 'X', ?2, "
                   "'kart', 1)",
                   mount_, std::string(kFirstUuid)));
  add_file(mount_ + "/DCIM/a.mov", 10);
  testing::ImageMount card("ext4", std::string("-q -U ") + kFirstUuid, other);
  ASSERT_TRUE(card.mounted()) << card.why_not();
  // X is not mounted now: its rows follow the card, and its row goes.
  EXPECT_EQ(reconcile(kFirstUuid, 5, other, "X 1"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE path = '" + other + "/DCIM/a.mov'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM birimler"), 1);
  EXPECT_EQ(text("SELECT yol FROM birimler"), other);
}

// A card set aside comes back on a reader that hangs at that moment (a bindfs
// view whose daemon is stopped): its files are compared without the catalogue
// lock, the comparison gives up within moments, the rows stay aside (and a
// caller holding the lock leaves the sighting for later), and once the
// reader answers the next sighting brings them back.
TEST_F(VolumeReconcileTest, AVolumeThatHangsIsComparedWithoutTheCatalogueLock) {
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: no reader can be made to hang";
  testing::TempDir files;
  write_bytes(files.path() / "DCIM/a.mov", 3000);
  testing::FuseView view(files.path(), media_.path() / "X", {"attr_timeout=0", "entry_timeout=0"});
  if (!view.mounted()) GTEST_SKIP() << view.why_not();
  const std::string aside = mount_ + " (1a2b3c4d)";
  add_file(aside + "/DCIM/a.mov", 3000);
  must(
      db().execute("INSERT INTO birimler (yol, ad, uuid, tur, son_gorulme) VALUES (?1, 'X', "
                   "?2, 'kart', 1)",
                   aside, std::string(kFirstUuid)));
  ASSERT_TRUE(view.stop());

  const auto began = std::chrono::steady_clock::now();
  auto recorded = std::async(std::launch::async, [&] {
    return iceaktar::record_sightings(state_->catalogue, {{mount_, "X", std::nullopt, "kart"}}, 10);
  });
  // While the reader is asked, the catalogue is free.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto locked =
      std::async(std::launch::async, [&] { return state_->catalogue.lock().has_value(); });
  EXPECT_EQ(locked.wait_for(std::chrono::milliseconds(500)), std::future_status::ready)
      << "the catalogue lock is held while the hung reader is asked";
  ASSERT_EQ(recorded.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(recorded.get().value_or(-1), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE path = '" + aside + "/DCIM/a.mov'"), 1);
  // A caller holding the lock (the catalogue swap) leaves that sighting for
  // the next one instead of asking the reader.
  auto under_lock = std::async(std::launch::async, [&] {
    auto held = state_->catalogue.lock();
    return held ? iceaktar::refresh_mounted_volume_identities(**held, {fs::path(mount_)}) : -1;
  });
  ASSERT_EQ(under_lock.wait_for(std::chrono::milliseconds(500)), std::future_status::ready);
  EXPECT_EQ(under_lock.get(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE path = '" + aside + "/DCIM/a.mov'"), 1);

  view.resume();
  std::int64_t moved = 0;
  for (int i = 0; i < 30 && moved == 0; ++i) {
    moved = reconcile("", 20);
    if (moved == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE path = '" + mount_ + "/DCIM/a.mov'"), 1);
  (void)locked.get();
}

TEST(VolumeIdentityText, SeparationPathTakesEightAlphanumerics) {
  EXPECT_EQ(iceaktar::separation_path("/media/u/CAM", "1A2B3C4D-0000-1111"),
            "/media/u/CAM (1A2B3C4D)");
  EXPECT_EQ(iceaktar::separation_path("/media/u/CAM", "AB-12-cd-3"), "/media/u/CAM (AB12cd3)");
}

}  // namespace
}  // namespace corvak
