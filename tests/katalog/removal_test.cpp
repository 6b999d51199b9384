// Taking clips out of the library: the catalogue rows, the undo group, and the
// preview copies that go with them, on real files in a private data folder.
#include "katalog/removal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cekim_listesi/cekim_listesi.h"
#include "komut/katalog/katalog_fixture.h"

namespace corvak::katalog {
namespace {

namespace fs = std::filesystem;
using testing::KatalogTest;
using Lines = std::vector<std::string>;

// Starts each test with six clips, used below by the ids 1 to 6, and two folders for preview
// copies. The name proxies-eski begins with proxies on purpose: comparing the paths as plain text
// would take the outer folder for the inner one.
class RemovalTest : public KatalogTest {
 protected:
  void SetUp() override {
    KatalogTest::SetUp();
    fs::create_directories(proxies_);
    fs::create_directories(outside_);
    add_clips(6);
  }
  fs::path copy(const std::string& name, const fs::path& folder) {
    const fs::path p = folder / name;
    std::ofstream(p) << "mp4";
    return p;
  }
  // Writes only the row. The path need not exist, which lets a test name a copy that is already
  // gone.
  void set_proxy(int id, const fs::path& p) {
    sql("UPDATE files SET proxy_path = '" + p.string() + "' WHERE id = " + std::to_string(id));
  }
  // Removes in two steps: first the rows and the undo group, then the files, taken from what the
  // first step returned. On failure the test is marked failed and no copy is touched.
  LibraryRemoval remove(const Ids& ids, std::int64_t now) {
    auto removed = remove_from_library(db(), ids, now);
    EXPECT_TRUE(removed) << removed.error();
    if (!removed) return {};
    delete_preview_copies(*removed, proxies_);
    return *removed;
  }

  // Must stay above the two paths, whose initialisers read it: members are initialised in the
  // order they are declared.
  corvak::testing::TempDir data_;
  fs::path proxies_ = data_.path() / "proxies";
  fs::path outside_ = data_.path() / "proxies-eski";
};

TEST_F(RemovalTest, AClipInASlotLeavesItWithOneGroup) {
  sql("INSERT INTO cekim_listeleri (id, ad, sira, created_at) VALUES (3, 'L', 1, 77);"
      "INSERT INTO cekim_kutucuklari (id, liste_id, sira, ad, file_id) VALUES (12, 3, 1, 'a', 1);"
      "INSERT INTO collections (id, name, created_at) VALUES (4, 'K', 1);"
      "INSERT INTO collection_items (collection_id, file_id) VALUES (4, 1);"
      "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (1, 'state', 'keep', 1);"
      "UPDATE files SET deleted_at = 50 WHERE id = 3;");
  // Clip 1 is named twice, 3 was removed earlier and 999 does not exist, so only 1 and 2 are
  // removed.
  const auto removed = remove({1, 1, 3, 999, 2}, 900);
  EXPECT_EQ(removed.ids, (Ids{1, 2}));
  EXPECT_EQ(removed.grup, 1);
  // The slot's undo row keeps slot id 12, list id 3 and the list's creation time 77 as 12:3:77. It
  // shares group 1 with the removals, so one undo covers both.
  EXPECT_EQ(undo_rows(), (Lines{"1 kutuphaneden_cikar 1 - 900", "1 kutuphaneden_cikar 2 - 900",
                                "1 kutucuk 1 12:3:77 -"}));
  // Clip 3 keeps its earlier removal time of 50; the new time of 900 must not overwrite it.
  EXPECT_EQ(rows("SELECT id, COALESCE(deleted_at, '-') FROM files WHERE id <= 3 ORDER BY id"),
            (Lines{"1 900", "2 900", "3 50"}));
  EXPECT_EQ(one("SELECT COALESCE(file_id, '-') FROM cekim_kutucuklari"), "-");
  // Everything else of the clip stays for the undo.
  EXPECT_EQ(one("SELECT COUNT(*) FROM collection_items"), "1");
  EXPECT_EQ(one("SELECT COUNT(*) FROM decisions"), "1");
}

TEST_F(RemovalTest, NothingLiveWritesNothing) {
  sql("UPDATE files SET deleted_at = 50 WHERE id = 1");
  const auto removed = remove({1, 404}, 900);
  EXPECT_EQ(removed.ids, Ids{});
  // Group 0 means that no undo group was opened. The log line is still written, with zeros.
  EXPECT_EQ(removed.grup, 0);
  EXPECT_TRUE(undo_rows().empty());
  const auto info = log_lines("bilgi");
  ASSERT_FALSE(info.empty());
  EXPECT_NE(info.back().find("kütüphaneden çıkarıldı: 0 klip, 0 önizleme kopyası"),
            std::string::npos);
}

TEST_F(RemovalTest, OnlyCopiesNoLiveClipNamesGoAndOnlyInsideTheProxiesFolder) {
  const auto shared = copy("ortak.mp4", proxies_);
  const auto kept = copy("kalan.mp4", proxies_);
  const auto foreign = copy("yabanci.mp4", outside_);
  // As text this path begins with the proxies folder, but the `..` leads out of it. It has to be
  // resolved before it is judged, or the foreign file would be deleted.
  const auto escaping = proxies_ / ".." / "proxies-eski" / "yabanci.mp4";
  set_proxy(1, shared);
  set_proxy(2, shared);  // shared by two removed clips
  set_proxy(3, kept);
  set_proxy(4, kept);                        // 4 stays in the library
  set_proxy(5, proxies_ / "zaten-yok.mp4");  // already gone from disk
  set_proxy(6, escaping);                    // a row naming a file outside the cache
  const auto removed = remove({1, 2, 3, 5, 6}, 900);
  EXPECT_EQ(removed.copies.size(), 4u);  // shared twice, the missing one and the foreign one
  EXPECT_FALSE(fs::exists(shared));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(foreign));
  // Only clip 4 still names a copy. Clip 3's path was cleared as well, although the file stays
  // because clip 4 uses it.
  EXPECT_EQ(one("SELECT COUNT(*) FROM files WHERE proxy_path IS NOT NULL"), "1");
  const auto warnings = log_lines("uyarı");
  ASSERT_EQ(warnings.size(), 1u);  // only the foreign path, never the missing copy
  EXPECT_NE(warnings[0].find("yabanci.mp4"), std::string::npos);
  // The logged number is the size of the copies list, not the number of files deleted: only
  // ortak.mp4 left the disk.
  EXPECT_NE(log_lines("bilgi").back().find("kütüphaneden çıkarıldı: 5 klip, 4 önizleme kopyası"),
            std::string::npos);
}

TEST_F(RemovalTest, AFailedRecordingRemovesNothing) {
  const auto p = copy("a.mp4", proxies_);
  set_proxy(1, p);
  break_undo_log();
  // Called directly, since remove() would mark the expected failure as a failed test.
  auto removed = remove_from_library(db(), {1}, 900);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "eylemler bozuk");
  // Both columns are as before, so a removal that cannot be recorded for undo leaves no part of
  // itself in the row.
  EXPECT_EQ(one("SELECT COALESCE(deleted_at, '-') || ' ' || proxy_path FROM files WHERE id = 1"),
            "- " + p.string());
  EXPECT_TRUE(fs::exists(p));
}

}  // namespace
}  // namespace corvak::katalog
