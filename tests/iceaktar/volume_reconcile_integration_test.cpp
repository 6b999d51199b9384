// Cards of one label share a mount path: each keeps its catalogue paths.
#include <gtest/gtest.h>

#include <fstream>

#include "iceaktar/volume_reconcile.h"
#include "platform/volumes.h"
#include "support/catalogue_state.h"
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
  std::int64_t reconcile(const char* uuid, std::int64_t seen) {
    return iceaktar::reconcile_volume_identity(db(), mount_, "X", std::string(uuid), "kart", seen);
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
  EXPECT_EQ(
      iceaktar::reconcile_volume_identity(db(), other, "X 1", std::string(kFirstUuid), "kart", 5),
      1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE path = '" + other + "/DCIM/a.mov'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM birimler"), 1);
  EXPECT_EQ(text("SELECT yol FROM birimler"), other);
}

TEST(VolumeIdentityText, SeparationPathTakesEightAlphanumerics) {
  EXPECT_EQ(iceaktar::separation_path("/media/u/CAM", "1A2B3C4D-0000-1111"),
            "/media/u/CAM (1A2B3C4D)");
  EXPECT_EQ(iceaktar::separation_path("/media/u/CAM", "AB-12-cd-3"), "/media/u/CAM (AB12cd3)");
}

}  // namespace
}  // namespace corvak
