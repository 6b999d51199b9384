/*
 * Checks the report of files that lie in the source folders but are not in the catalogue, and the
 * report of clips that failed a capability. For the first, tests register folders as sources, put
 * files in them and compare totals, groups by kind and samples. A folder that cannot be read sets
 * a flag while the others are still counted. The second report is built from the rows of the files
 * table alone, so its test needs no files on disk.
 */
#include "katalog/remaining.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/catalogue_state.h"

namespace corvak::katalog {
namespace {

namespace fs = std::filesystem;

class Remaining : public testing::CatalogueStateTest {
 protected:
  // Creates the folder and registers it as a source. The counter gives each source a later scan
  // time than the one before. The folder may exist already, so files can be written before or
  // after this call.
  fs::path source(const std::string& name) {
    const fs::path folder = root() / name;
    fs::create_directories(folder);
    must(db().execute("INSERT INTO sources (path, last_scan_at) VALUES (?1, ?2)", folder.string(),
                      ++scans_));
    return folder;
  }
  std::expected<RemainingFiles, std::string> report() { return remaining_files(state_->catalogue); }
  int scans_ = 0;
};

TEST_F(Remaining, FilesLeftOutAreGroupedByKind) {
  const fs::path card = source("kart");
  const fs::path clip = write_file("kart/A001.MP4", "0123456789");
  // The clip is in the catalogue and drops out. That leaves 5 + 3 + 1 bytes in three files, since
  // the hidden file and the video in the hidden folder are not counted either.
  add_file(clip.string(), 10);
  write_file("kart/A001.LRV", "12345");
  write_file("kart/A001.THM", "123");
  write_file("kart/.DS_Store", "hidden");
  write_file("kart/notes.TXT", "1");
  write_file("kart/.gizli/x.mov", "hidden folder");
  auto got = report();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->toplam, 3u);
  EXPECT_EQ(got->bayt, 9u);
  EXPECT_FALSE(got->okunamadi);
  ASSERT_EQ(got->kumeler.size(), 2u);
  EXPECT_EQ(got->kumeler[0].tur, "kamera_onizlemesi");
  EXPECT_EQ(got->kumeler[0].adet, 2u);
  EXPECT_EQ(got->kumeler[0].bayt, 8u);
  EXPECT_EQ(got->kumeler[1], (RemainingGroup{"metadata", 1, 1, {"notes.TXT"}}));
}

TEST_F(Remaining, KindsFollowTheExtensionInAnyLetterCase) {
  const struct {
    std::string name;
    std::string_view kind;
  } cases[] = {{"a.lrv", "kamera_onizlemesi"},
               {"a.SEC", "kamera_onizlemesi"},
               {"a.Json", "metadata"},
               {"clip.MOV", "video"},
               {"a.braw", "video"},
               {"a.HEIC", "fotograf"},
               {"a.jpe", "bilinmeyen"},
               {"README", "bilinmeyen"},
               {"a.", "bilinmeyen"},
               {"a.CR3", "ham_fotograf"},
               {"a.\xff", "bilinmeyen"},
               {"a.tar.gz", "bilinmeyen"}};
  // Only the part after the last dot counts, so a.tar.gz is judged by gz. No extension, an empty
  // one and a byte that is not valid UTF-8 all give the unknown kind instead of an error.
  for (const auto& c : cases) EXPECT_EQ(remaining_kind(c.name), c.kind) << c.name;
}

TEST_F(Remaining, SixSamplesAndEveryFileCounted) {
  source("fotolar");
  for (int i = 0; i < 8; ++i) write_file("fotolar/p" + std::to_string(i) + ".jpg", "jj");
  auto got = report();
  ASSERT_TRUE(got);
  ASSERT_EQ(got->kumeler.size(), 1u);
  EXPECT_EQ(got->kumeler[0].tur, "fotograf");
  EXPECT_EQ(got->kumeler[0].adet, 8u);
  EXPECT_EQ(got->kumeler[0].bayt, 16u);
  // Only the samples stop at six; the count and the bytes above cover all eight files.
  EXPECT_EQ(got->kumeler[0].ornekler.size(), 6u);
}

TEST_F(Remaining, NoSourceAndAnUnpluggedSource) {
  auto empty = report();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->toplam, 0u);
  EXPECT_TRUE(empty->kumeler.empty());
  EXPECT_FALSE(empty->okunamadi);
  const fs::path gone = source("kart");
  // The folder is still registered but gone from disk, as when a card is pulled. fs::remove takes
  // only an empty folder, so nothing may be written into it first.
  fs::remove(gone);
  write_file("kalan/a.mov", "x");
  source("kalan");
  auto partial = report();
  ASSERT_TRUE(partial);
  // The flag marks the total as incomplete; the file in the other source is still counted.
  EXPECT_TRUE(partial->okunamadi);
  EXPECT_EQ(partial->toplam, 1u);
}

// A link back up the tree would walk the same folders until the cap.
TEST_F(Remaining, ALinkCycleIsWalkedOnce) {
  const fs::path top = source("dongu");
  write_file("dongu/a/x.mov", "x");
  fs::create_directory_symlink(top, top / "a" / "geri");
  fs::create_directory_symlink(top / "a", top / "a2");  // a second way into a
  auto got = report();
  ASSERT_TRUE(got);
  // x.mov can be reached through a, through a2 and again through geri, but counts once. The loop
  // does not mark the report as incomplete either.
  EXPECT_EQ(got->toplam, 1u);
  EXPECT_FALSE(got->okunamadi);
}

TEST_F(Remaining, CapabilityRowsByReasonLargestFirst) {
  // Inserts a row whose capability column `failed` is 0, with the reason in the matching _neden
  // column. The column name is joined into the SQL because a name cannot be bound as a parameter.
  // A null reason is stored as NULL.
  auto clip = [&](const std::string& name, std::int64_t size, const char* failed,
                  const char* reason) {
    must(db().execute(std::string("INSERT INTO files (path, file_name, size, created_at, ") +
                          failed + ", " + failed + "_neden) VALUES (?1, ?2, ?3, 0, 0, ?4)",
                      "/v/" + name, name, size,
                      reason ? std::optional<std::string>(reason) : std::nullopt));
  };
  for (int i = 0; i < 6; ++i)
    clip("k" + std::to_string(i) + ".mov", 5, "yetenek_katalog", "kodek_desteklenmiyor");
  // The size of 0 decides before the stored reason: this row is reported as bos_dosya, not as
  // atlas_dusdu.
  clip("bos.mov", 0, "yetenek_onizleme", "atlas_dusdu");  // empty first
  clip("arac.mov", 5, "yetenek_cozumleme", "arac_yok");
  clip("neden-yok.mov", 5, "yetenek_onizleme", nullptr);
  clip("iyi.mov", 5, "yetenek_katalog", nullptr);
  // With the capability set to 1 the clip is no failure, so the nine rows give four reasons, not a
  // fifth.
  must(db().exec("UPDATE files SET yetenek_katalog = 1 WHERE file_name = 'iyi.mov'"));
  auto rows = capability_report(db());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 4u);
  EXPECT_EQ((*rows)[0].neden, "kodek_desteklenmiyor");
  EXPECT_EQ((*rows)[0].adet, 6);
  EXPECT_TRUE((*rows)[0].kalici);
  // Samples stop at five here, while the count is the full six.
  EXPECT_EQ((*rows)[0].ornekler.size(), 5u);
  // The other three reasons have one clip each, so their order among themselves is left open. Only
  // arac_yok is not permanent, and a NULL reason appears as bilinmiyor.
  for (std::size_t i = 1; i < rows->size(); ++i) {
    const auto& r = (*rows)[i];
    EXPECT_EQ(r.adet, 1);
    EXPECT_EQ(r.kalici, r.neden != "arac_yok") << r.neden;
    if (r.neden == "bos_dosya") {
      EXPECT_EQ(r.ornekler, std::vector<std::string>{"bos.mov"});
    } else if (r.neden == "bilinmiyor") {
      EXPECT_EQ(r.ornekler, std::vector<std::string>{"neden-yok.mov"});
    } else {
      EXPECT_EQ(r.neden, "arac_yok");
    }
  }
  must(db().exec("DELETE FROM files"));
  EXPECT_EQ(capability_report(db()), std::vector<CapabilityRow>{});
}

}  // namespace
}  // namespace corvak::katalog
