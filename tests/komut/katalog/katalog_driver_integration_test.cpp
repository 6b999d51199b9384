// The organisation commands through corvak-driver, as the page calls them, on
// clips imported from real files: every edit read back from the catalogue
// with its undo group.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "imported_clips.h"
#include "support/driver_run.h"
#include "support/lavfi.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

using katalog::testing::request;

// Adds nothing to its base, which supplies the driver's home, the clip import and the catalogue
// reader. The test sends its edits in one driver run and reads the tables after that run has
// ended.
class KatalogDriverTest : public katalog::testing::ImportedClipsTest {};

TEST_F(KatalogDriverTest, EveryEditIsStoredWithItsUndoGroup) {
  const auto ids = import_clips();
  // The next line indexes three ids, so a short import must stop the test here.
  ASSERT_GE(ids.size(), 3u);
  const std::int64_t a = ids[0], b = ids[1], c = ids[2];
  // The order matters, since later requests build on earlier ones. Collections 1 and 2 are known
  // by the ids their creation returns, the rename in 13 collides only while collection 1 still
  // exists, and the swap in 15 must come before the deletion in 16. The last three requests are
  // refused and must leave nothing behind.
  const auto run = home_.run({
      request(1, "create_collection", {{"name", "Sahil"}, {"yuva", 3}}),
      request(2, "create_collection", {{"name", " Gece "}}),
      request(3, "create_collection", {{"name", "SAHİL"}}),
      request(4, "set_in_collection", {{"collection", 1}, {"ids", {a, b}}, {"member", true}}),
      request(5, "set_in_collection", {{"collection", 2}, {"ids", {a, c}}, {"member", true}}),
      request(6, "set_state", {{"ids", {a}}, {"value", "reject"}}),
      request(7, "set_state", {{"ids", {b}}, {"value", nullptr}}),
      request(8, "set_rating", {{"ids", {b, c}}, {"value", 4}}),
      request(9, "set_note", {{"ids", {c}}, {"note", "\u00a0Kıyı çekimi "}}),
      request(10, "set_title", {{"ids", {b}}, {"title", "Gün batımı"}}),
      request(11, "add_tag", {{"ids", {b, c}}, {"name", "Drone"}}),
      request(12, "remove_tag", {{"ids", {c}}, {"name", "drone"}}),
      request(13, "rename_collection", {{"id", 2}, {"name", "sahil"}}),
      request(14, "rename_collection", {{"id", 2}, {"name", "Gece Çekimi"}}),
      request(15, "klasor_yuva_takas", {{"a", 1}, {"b", 2}}),
      request(16, "delete_collection", {{"id", 1}}),
      request(17, "set_state", {{"ids", {a, 999}}, {"value", "keep"}}),
      request(18, "set_in_collection", {{"collection", 2}, {"ids", {a}}}),
      request(19, "set_rating", {{"ids", {a}}, {"value", "4"}}),
  });
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(run.answer(1)["ok"], 1);
  EXPECT_EQ(run.answer(2)["ok"], 2);
  EXPECT_EQ(run.answer(3)["ok"], 1);  // folds to the existing one
  for (int id = 4; id <= 16; ++id) {
    if (id == 13) continue;
    // The whole answer is compared, so a successful edit returns null and no further member.
    EXPECT_EQ(run.answer(id), (json{{"id", id}, {"ok", nullptr}})) << id;
  }
  // "sahil" folds to the name of collection 1, so collection 2 cannot take it.
  EXPECT_EQ(run.answer(13)["err"],
            R"(corvak:error:{"key":"error.backend.duplicate_collection_name"})");
  // Clip 999 does not exist, and that fails the whole request. The valid clip a, although listed
  // first, must not get its "keep" either, as the next query shows.
  EXPECT_EQ(run.answer(17)["err"], "FOREIGN KEY constraint failed");
  EXPECT_EQ(run.answer(18)["err"],
            "invalid args `member` for command `set_in_collection`: command set_in_collection "
            "missing required key member");
  EXPECT_EQ(run.answer(19)["err"],
            "invalid args `value` for command `set_rating`: invalid type: string \"4\", expected "
            "i64");

  const std::string A = std::to_string(a), B = std::to_string(b), C = std::to_string(c);
  // Clearing a state is stored as a row with a null value, shown as "-". Clip a still has "reject"
  // from request 6.
  EXPECT_EQ(rows("SELECT file_id, kind, value FROM decisions ORDER BY id"),
            (std::vector<std::string>{A + " state reject", B + " state -", B + " rating 4",
                                      C + " rating 4"}));
  // Requests that change several rows share one group. Rejecting clip a (group 5) also takes it
  // out of both collections. Deleting collection 1 (group 13) adds a row for its one remaining
  // member, b. The repeated creation, the refused rename and the swap write no group, so the
  // numbers run without gaps. An entry without a clip shows its collection as "k" and the id.
  EXPECT_EQ(rows("SELECT grup, tur, COALESCE(file_id, 'k' || koleksiyon_id), onceki, sonraki "
                 "FROM eylemler ORDER BY id"),
            (std::vector<std::string>{
                "1 collection_create k1 - Sahil",  "2 collection_create k2 - Gece",
                "3 collection " + A + " 1 1",      "3 collection " + B + " 1 1",
                "4 collection " + A + " 2 1",      "4 collection " + C + " 2 1",
                "5 state " + A + " - reject",      "5 collection " + A + " 1 0",
                "5 collection " + A + " 2 0",      "6 state " + B + " - -",
                "7 rating " + B + " - 4",          "7 rating " + C + " - 4",
                "8 note " + C + " - Kıyı çekimi",  "9 title " + B + " - Gün batımı",
                "10 tag " + B + " Drone 1",        "10 tag " + C + " Drone 1",
                "11 tag " + C + " drone 0:manual", "12 collection_rename k2 Gece Gece Çekimi",
                "13 collection_delete k1 Sahil -", "13 collection_delete_member " + B + " 1 -",
            }));
  // The rejection removed a from both collections and the deletion removed b with collection 1, so
  // c is the one member left.
  EXPECT_EQ(rows("SELECT collection_id, file_id FROM collection_items"),
            (std::vector<std::string>{"2 " + C}));
  // Collection 1 was created with yuva 3. The swap gave that value to collection 2, which keeps it
  // after the deletion.
  EXPECT_EQ(rows("SELECT id, name, yuva FROM collections"),
            (std::vector<std::string>{"2 Gece Çekimi 3"}));
  // Removing "drone" from c matched the tag stored as "Drone", so tag names are compared without
  // regard to case. Clip b keeps the first spelling.
  EXPECT_EQ(rows("SELECT ft.file_id, t.name, ft.source FROM file_tags ft JOIN tags t ON t.id = "
                 "ft.tag_id"),
            (std::vector<std::string>{B + " Drone manual"}));
  // The note was sent with a no-break space in front and a space behind, and both are gone.
  EXPECT_EQ(
      rows("SELECT id, note, title FROM files WHERE id IN (" + B + ", " + C + ") ORDER BY path"),
      (std::vector<std::string>{B + " - Gün batımı", C + " Kıyı çekimi -"}));
  // The searchable texts follow: the tag, the note and the remaining collection.
  auto found = [&](const std::string& word) {
    // The word is pasted into the SQL text, so it must not contain a quote.
    return rows("SELECT file_id FROM search_fts WHERE search_fts MATCH '" + word +
                "' ORDER BY file_id");
  };
  EXPECT_EQ(found("drone"), (std::vector<std::string>{B}));
  // Clip b was in this collection until it was deleted. A stale index entry would still find it.
  EXPECT_EQ(found("sahil"), (std::vector<std::string>{}));
  // The plain spelling matches "çekimi", so the index ignores the cedilla. Both c's note and its
  // collection's new name contain the word.
  EXPECT_EQ(found("cekimi"), (std::vector<std::string>{C}));
}

}  // namespace
}  // namespace corvak
