// The catalogue views over small catalogues.
#include "katalog/views.h"

#include <gtest/gtest.h>

#include "komut/katalog/katalog_fixture.h"

namespace corvak::katalog {
namespace {

using testing::KatalogTest;
using Ids = std::vector<std::int64_t>;

// Runs each test on the KatalogTest database and adds clip(), which gives the totals and ranking
// tests rows that differ only in what the test chooses.
class ViewsTest : public KatalogTest {
 protected:
  // Size is fixed at 10 and created_at at 1, so expected totals follow from the number of clips. A
  // removed clip gets deleted_at 9 and keeps its row. The file name stays <id>.mov even when
  // another path is given. The path is pasted into the SQL text, so it must not contain a single
  // quote.
  void clip(int id, std::optional<int> duration_ms, bool removed = false,
            const std::string& path = "") {
    const std::string i = std::to_string(id);
    sql("INSERT INTO files (id, path, file_name, size, created_at, duration_ms, deleted_at) "
        "VALUES (" +
        i + ", '" + (path.empty() ? "/m/" + i + ".mov" : path) + "', '" + i + ".mov', 10, 1, " +
        (duration_ms ? std::to_string(*duration_ms) : "NULL") + ", " + (removed ? "9" : "NULL") +
        ")");
  }
};

// The limit is exclusive: 1999 ms is short and 2000 ms is not. A clip of unknown duration and a
// removed one are not counted, which leaves clips 1 and 4. The second argument is an id the clip
// must exceed, so passing 1 leaves only clip 4.
TEST_F(ViewsTest, ShortClipsAndTheNewestId) {
  EXPECT_EQ(last_file_id(db()), 0);
  EXPECT_EQ(short_clip_count(db(), 0), 0);
  clip(1, 1999);
  clip(2, 2000);
  clip(3, std::nullopt);
  clip(4, 500);
  clip(5, 100, /*removed=*/true);
  EXPECT_EQ(short_clip_count(db(), 0), 2);
  EXPECT_EQ(short_clip_count(db(), 1), 1);
  EXPECT_EQ(short_clip_count(db(), 5), 0);
  EXPECT_EQ(last_file_id(db()), 5) << "a removed newest file still counts";
}

TEST_F(ViewsTest, DuplicateGroupsRankTheBestCopyFirst) {
  sql("INSERT INTO birimler (yol, ad, tur, son_gorulme) VALUES ('/media/u/CARD', 'CARD', 'kart', "
      "1)");
  clip(1, 1000, false, "/media/u/CARD/A001.MOV");
  clip(2, 1000, false, "/media/u/BACKUP/A001.MOV");
  clip(3, 1000);  // unique media
  clip(4, 1000, /*removed=*/true);
  // Clips 1, 2 and 4 share one content id, but 4 is removed, so the group holds 1 and 2. Clip 3 is
  // alone with its content and therefore has no group.
  sql("UPDATE files SET content_id = 'c' WHERE id IN (1, 2, 4); UPDATE files SET content_id = "
      "'u' WHERE id = 3");
  EXPECT_EQ(duplicate_group(db(), 3), Ids{});
  EXPECT_EQ(duplicate_group(db(), 4), Ids{}) << "a removed clip has no group";
  EXPECT_EQ(duplicate_group(db(), 99), Ids{});
  EXPECT_EQ(duplicate_group(db(), 1), (Ids{2, 1})) << "4 against 0";
  // A collection and a decision together raise clip 1 from 0 to 3, still below the 4 that clip 2
  // has for lying outside the card.
  sql("INSERT INTO collections (id, name, created_at) VALUES (1, 'K', 1);"
      "INSERT INTO collection_items (collection_id, file_id) VALUES (1, 1);"
      "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (1, 'state', 'keep', 1)");
  EXPECT_EQ(duplicate_group(db(), 2), (Ids{2, 1})) << "4 against 3";
  // A card whose folder name is a prefix of another's does not claim it.
  sql("UPDATE birimler SET yol = '/media/u/BACK'");
  // With the card's folder changed, clip 1 no longer lies on a card and gains those 4 points as
  // well: 3 + 4 = 7.
  EXPECT_EQ(duplicate_group(db(), 2), (Ids{1, 2})) << "7 against 4, ties by lower id";
}

TEST_F(ViewsTest, LibraryTotalsCountLiveFilesOnly) {
  auto empty = library_totals(db());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, LibraryTotals{});
  nlohmann::ordered_json j = *empty;
  // The dump is compared as text, so the order of the keys is checked along with their names.
  EXPECT_EQ(j.dump(),
            R"({"count":0,"total_size":0,"total_duration_ms":0,"thumbs":0,"acilamayan":0,)"
            R"("klasorlenen":0,"teslim":0,"kararsiz":0,"reddedilen":0,"sirada":0,"noted":0,)"
            R"("tagged":0})");

  clip(1, 1000);
  clip(2, 3000);
  clip(3, 5000, /*removed=*/true);
  // Clip 1 has a real note inside its spaces, while the blank note of clip 2 does not count. A
  // yetenek_onizleme of 0 counts as acilamayan, NULL does not. Clip 3 would raise several counts
  // if removed files were included.
  sql("UPDATE files SET thumb_path = '/t', yetenek_onizleme = 0, note = ' x ' WHERE id = 1;"
      "UPDATE files SET note = '   ', yetenek_onizleme = NULL WHERE id = 2;"
      "UPDATE files SET thumb_path = '/t', note = 'y', yetenek_onizleme = 0 WHERE id = 3;"
      "INSERT INTO tags (id, name) VALUES (1, 't');"
      "INSERT INTO file_tags (file_id, tag_id) VALUES (1, 1), (3, 1);"
      "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (2, 'state', 'reject', 1)");
  auto totals = library_totals(db());
  ASSERT_TRUE(totals);
  // Two live clips of size 10 give 20, and 1000 + 3000 ms give 4000. The fields not named here are
  // expected to keep their defaults.
  EXPECT_EQ(*totals, (LibraryTotals{.count = 2,
                                    .total_size = 20,
                                    .total_duration_ms = 4000,
                                    .thumbs = 1,
                                    .acilamayan = 1,
                                    .reddedilen = 1,
                                    .sirada = 1,
                                    .noted = 1,
                                    .tagged = 1}));
}

TEST_F(ViewsTest, LibraryTotalsAnswerNoPartOfAFailedCount) {
  clip(1, 1000);
  for (const char* broken : {"DROP TABLE file_tags", "DROP TABLE export_items"}) {
    // Each table is dropped inside a savepoint, so the second round starts from a whole schema
    // again.
    sql("SAVEPOINT s");
    sql(broken);
    auto totals = library_totals(db());
    // The message is evaluated only when the expectation fails, which is when totals does hold a
    // value to print.
    EXPECT_FALSE(totals) << broken << " left " << nlohmann::ordered_json(*totals).dump();
    // ROLLBACK TO undoes the drop but leaves the savepoint open; RELEASE then closes it.
    sql("ROLLBACK TO s; RELEASE s");
  }
  EXPECT_TRUE(library_totals(db()));
}

TEST_F(ViewsTest, DateGroupsAreDaysNewestFirst) {
  EXPECT_EQ(date_groups(db()).value(), std::vector<GroupRow>{});
  clip(1, 1000);
  clip(2, 1000);
  clip(3, 1000);
  // Day 10 counted from 1970-01-01 is 1970-01-11, and the extra 3600 seconds stay within that day.
  // Day 20 is 1970-01-21.
  sql("UPDATE files SET captured_at = 86400 * 10 + 3600, cekim_saat_dilimi = 0 WHERE id IN (1, 2);"
      "UPDATE files SET captured_at = 86400 * 20, cekim_saat_dilimi = 0 WHERE id = 3");
  auto groups = date_groups(db());
  ASSERT_TRUE(groups);
  nlohmann::ordered_json j = *groups;
  EXPECT_EQ(j.dump(), R"([{"id":0,"name":"1970-01-21","label":"","count":1},)"
                      R"({"id":0,"name":"1970-01-11","label":"","count":2}])");
}

}  // namespace
}  // namespace corvak::katalog
