// The closing view's summary through corvak-driver: its groups, pictures and
// shot-list counts, and the clips on disks that are pulled out, on real mounts.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <fstream>

#include "recall_fixture.h"
#include "support/temp_dir.h"

namespace corvak::testing {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

// Makes an SQL string literal: the text goes between single quotes and each quote inside it is
// doubled, so Bob's Disk becomes 'Bob''s Disk'. Paths are pasted into the statement text here, so
// an apostrophe left single would end the literal early.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Seeds the catalogue with plain INSERTs and leaves all counting to the closing_summary command.
// The driver is given media_root() at construction, and the tests build their disks and pictures
// beneath that same directory.
class ClosingSummary : public RecallDriver {
 protected:
  ClosingSummary() : RecallDriver("CORVAK_TEST_MEDIA_ROOT=" + media_root().string()) {}
  // Static because the constructor calls it while still preparing the argument for its base class.
  // The directory is made on the first call and shared by the tests of one process, so a folder
  // may already exist; create_directories accepts that.
  static fs::path media_root() {
    static TempDir dir;
    return dir.path();
  }
  // With a null state no decisions row is written, which leaves the clip undecided. The foldered
  // flag is independent of the state, so a clip can be both a maybe and in a folder.
  void clip(std::int64_t id_, const fs::path& path, const char* state = nullptr,
            bool foldered = false) {
    sql("INSERT INTO files (id, path, file_name, size, created_at) VALUES (" + std::to_string(id_) +
        ", " + quoted(path.string()) + ", 'x.mov', 1, 1)");
    if (state)
      sql("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (" +
          std::to_string(id_) + ", 'state', '" + state + "', 1)");
    if (foldered) {
      // OR IGNORE lets later foldered clips reuse collection 1 from the first call.
      sql("INSERT OR IGNORE INTO collections (id, name, created_at) VALUES (1, 'Teslim', 1)");
      sql("INSERT INTO collection_items (collection_id, file_id) VALUES (1, " +
          std::to_string(id_) + ")");
    }
  }
  void source(const fs::path& root) {
    sql("INSERT INTO sources (path, last_scan_at) VALUES (" + quoted(root.string()) + ", 1)");
  }
};

// The whole text is compared, so this pins the key order as well as the zeros: empty groups stay
// in the answer with a count of 0 and an empty list.
TEST_F(ClosingSummary, AnEmptyCatalogueIsAllZeros) {
  EXPECT_EQ(
      ok("closing_summary").dump(),
      R"({"foldered":{"count":0,"thumbs":[]},"rejected":{"count":0,"thumbs":[]},"maybe":{"count":0,"thumbs":[]},)"
      R"("listede_sirada":0,"listede_maybe":0,"ulasilamayan":{"foldered":0,"rejected":0,"maybe":0,"sirada":0,)"
      R"("listede_sirada":0,"listede_maybe":0,"birimler":[]}})");
}

TEST_F(ClosingSummary, GroupsCountEveryClipAndShowTheLatestDecided) {
  // The pictures are real files: the start-up pass forgets paths to missing ones.
  const fs::path pictures = media_root() / "pictures";
  fs::create_directories(pictures);
  auto picture = [&](const std::string& name) {
    const fs::path path = pictures / name;
    std::ofstream(path) << "jpg";
    return path.string();
  };
  // One picture for each rejected clip, 101 to 110, so a clip absent from the thumbs was left out
  // by the limit and not for want of a picture.
  for (int i = 101; i <= 110; ++i) picture(std::to_string(i) + ".jpg");
  const std::string atlas = picture("atlas-123.jpg");
  // Ten rejected clips with pictures, decided in the order 110, 101, 102, ...
  const std::string ids =
      "WITH RECURSIVE n(value) AS (SELECT 101 UNION ALL SELECT value + 1 FROM n WHERE value < "
      "109) ";
  // The slash belongs inside the literal because SQL appends only the number and the ending: 101
  // gives pictures/101.jpg.
  const std::string folder = quoted(pictures.string() + "/");
  sql("INSERT INTO files (id, path, file_name, size, created_at, thumb_path) " + ids +
      "SELECT value, '/v/r' || value || '.mov', 'r.mov', 1, 1, " + folder +
      " || value || '.jpg' FROM n UNION ALL SELECT 110, '/v/r110.mov', 'r.mov', 1, 1, " +
      quoted((pictures / "110.jpg").string()));
  sql("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (110, 'state', 'reject', "
      "1)");
  // All ten decisions carry created_at 1, so time cannot rank them. Clip 110 was inserted first
  // and must count as the oldest, although it has the highest file id.
  sql("INSERT INTO decisions (file_id, kind, value, created_at) " + ids +
      "SELECT value, 'state', 'reject', 1 FROM n");
  clip(120, "/v/folder.mov", nullptr, true);  // in a folder, never decided
  clip(121, "/v/folder-keep.mov", "keep", true);
  clip(122, "/v/folder-maybe.mov", "maybe", true);  // maybe, not foldered
  clip(123, "/v/maybe-sheet.mov", "maybe");
  // Clip 123 gets a sheet but no thumb_path. It is the one maybe clip with any picture, so the
  // expected list has a single entry with a null thumb_path.
  sql("UPDATE files SET atlas_path = " + quoted(atlas) +
      ", atlas_hucre_w = 160, atlas_hucre_h = 90, atlas_sutun = 5, atlas_hucre_sayisi = 20 "
      "WHERE id = 123");
  clip(124, "/v/maybe-in-list.mov", "maybe");
  sql("INSERT INTO cekim_listeleri (id, ad, created_at) VALUES (1, 'Liste', 1);"
      "INSERT INTO cekim_kutucuklari (liste_id, sira, ad, file_id) VALUES (1, 0, 'Açılış', 124)");
  clip(125, "/v/gone.mov", "reject");
  // Clip 125 is rejected but deleted, so the rejected count must stay at 10.
  sql("UPDATE files SET deleted_at = 5 WHERE id = 125");

  const ojson s = ok("closing_summary");
  EXPECT_EQ(s["rejected"]["count"], 10);
  std::vector<std::string> thumbs;
  for (const auto& t : s["rejected"]["thumbs"]) thumbs.push_back(t["thumb_path"]);
  std::vector<std::string> latest;
  // Eight pictures, newest decision first: 109 down to 102. The two oldest decisions, 110 and then
  // 101, drop out while the count still says 10.
  for (int i = 109; i >= 102; --i)
    latest.push_back((pictures / (std::to_string(i) + ".jpg")).string());
  EXPECT_EQ(thumbs, latest);
  EXPECT_EQ(s["foldered"]["count"], 2)
      << s.dump();  // 120 and 121; the maybe ones in a folder or slot are not
  EXPECT_EQ(s["foldered"]["thumbs"], ojson::array());
  // Clips 122, 123 and 124: being in a folder or in a shot-list slot does not take a maybe out of
  // its group.
  EXPECT_EQ(s["maybe"]["count"], 3);
  EXPECT_EQ(
      s["maybe"]["thumbs"].dump(),
      R"([{"thumb_path":null,"atlas_path":")" + atlas +
          R"(","atlas_hucre_w":160,"atlas_hucre_h":90,"atlas_sutun":5,"atlas_hucre_sayisi":20}])");
  EXPECT_EQ(s["listede_maybe"], 1);
  EXPECT_EQ(s["listede_sirada"], 0);
  EXPECT_EQ(s["ulasilamayan"]["birimler"], ojson::array());
}

// Card A is plugged in; other roots whose text looks like it are not: none of
// them may take in Card A's clips.
TEST_F(ClosingSummary, LookalikeRootsDoNotCountAnotherDisk) {
  const fs::path card = media_root() / "Card A";
  fs::create_directories(card);
  // The tmpfs turns the plain folder into a mount point, which stands for a disk that is plugged
  // in. Without root the test is skipped, not failed.
  if (::geteuid() != 0 || ::mount("tmpfs", card.c_str(), "tmpfs", 0, "size=1M") != 0)
    GTEST_SKIP() << "mounting a tmpfs needs root";
  for (int i = 1; i <= 3; ++i)
    clip(i, card / "clips" / ("C" + std::to_string(i) + ".mov"), "keep", true);
  source(card);
  // Each name would match under a careless comparison: "Card" is a bare prefix, "card a" differs
  // only in case, and the _ and % in the last two are wildcards in LIKE.
  for (const char* lookalike : {"Card", "card a", "Car_ A", "Ca%"})
    source(media_root() / lookalike);
  // Asked while the card is still mounted. The clip files were never created on it, yet none may
  // be reported as unreachable.
  const ojson s = ok("closing_summary");
  ::umount2(card.c_str(), MNT_DETACH);
  EXPECT_EQ(s["foldered"]["count"], 3);
  EXPECT_EQ(
      s["ulasilamayan"].dump(),
      R"({"foldered":0,"rejected":0,"maybe":0,"sirada":0,"listede_sirada":0,"listede_maybe":0,"birimler":[]})");
}

TEST_F(ClosingSummary, ClipsOnAPulledDiskAreCountedWithItsName) {
  const fs::path card = media_root() / "Card A";
  fs::create_directories(card);
  if (::geteuid() != 0 || ::mount("tmpfs", card.c_str(), "tmpfs", 0, "size=1M") != 0)
    GTEST_SKIP() << "mounting a tmpfs needs root";
  // Both folders live on the tmpfs and vanish with it. Only the empty mount folder Card A stays
  // behind, and that must not pass for a disk that is present.
  fs::create_directories(card / "day1");
  fs::create_directories(card / "day2");
  ::umount2(card.c_str(), MNT_DETACH);  // pulled out before anyone asks
  for (int i = 1; i <= 3; ++i)
    clip(i, card / (i == 3 ? "day2" : "day1") / ("C" + std::to_string(i) + ".mov"), nullptr, true);
  clip(4, card / "day2" / "R.mov", "reject");
  clip(5, card / "elsewhere" / "Q.mov");  // on the disk, but under no source folder
  // This folder is never created, so a root with no trace left is covered too, along with an
  // apostrophe in a disk's name.
  const fs::path quote = media_root() / "Bob's Disk";
  clip(6, quote / "M.mov", "maybe");
  // Under no source: it counts among the two maybes but not among the unreachable ones, where only
  // clip 6 remains.
  clip(7, "/home/u/local.mov", "maybe");
  // Two sources on one disk must give its name once, as "Card A" and not as day1 and day2.
  source(card / "day1");
  source(card / "day2");
  source(quote);
  const ojson s = ok("closing_summary");
  EXPECT_EQ(s["foldered"]["count"], 3);
  EXPECT_EQ(s["maybe"]["count"], 2);
  EXPECT_EQ(
      s["ulasilamayan"].dump(),
      R"({"foldered":3,"rejected":1,"maybe":1,"sirada":0,"listede_sirada":0,"listede_maybe":0,)"
      R"("birimler":["Bob's Disk","Card A"]})");
}

}  // namespace
}  // namespace corvak::testing
