// A phone's result written into a migrated catalogue: one undo group, the
// clips the Mac changed left alone, repeats counted as unchanged.
#include <gtest/gtest.h>

#include "eslik_kopru/receipt.h"
#include "katalog/undo_commands.h"
#include "migrated_catalogue.h"

namespace corvak::eslik_kopru {
namespace {

using eslik::Karar;
using eslik::KlipDurumu;
using eslik::KlipSonucu;
using eslik::YeniKlasor;

// The time the package was opened. Undo rows for a clip from after it, such as 1500, can make the
// Mac's edit win; one from 500 does not.
constexpr std::int64_t kOpened = 1000;

// A test plants rows with sql(), sends a phone's result through apply() and reads the tables back
// with one() and count(). The undo table eylemler shows both what was written and how it is
// grouped.
class ReceiptApply : public MigratedCatalogueTest {
 protected:
  void SetUp() override {
    // The base class goes first: it prepares the catalogue that the inserts below need.
    MigratedCatalogueTest::SetUp();
    // Files 1 to 4 exist, each 60 seconds long; a test that needs an unknown clip uses 99.
    for (int id = 1; id <= 4; ++id)
      sql("INSERT INTO files (id, path, file_name, size, mtime, created_at, duration_ms) VALUES (" +
          std::to_string(id) + ", '/m/" + std::to_string(id) + ".mov', '" + std::to_string(id) +
          ".mov', 10, 1, 0, 60000)");
    sql("INSERT INTO collections (id, name, created_at) VALUES (7, 'Yaz', 0)");
  }
  // Gives the word "NULL" for a null column, for no row and for a failed query, so tests can
  // compare with one string.
  std::string one(const std::string& query) {
    auto v = db->query_optional_text(query);
    return v && *v ? **v : std::string("NULL");
  }
  // A failed query gives -1, which no count can equal, so it cannot pass for an expected 0.
  std::int64_t count(const std::string& query) { return db->query_int64(query).value_or(-1); }
  // Runs at 2000 unless told otherwise, which is after kOpened. A failure is recorded here and an
  // empty receipt returned.
  eslik::Makbuz apply(const std::vector<KlipSonucu>& clips,
                      const std::vector<YeniKlasor>& folders = {}, std::int64_t now = 2000) {
    auto r = apply_receipt(*db, folders, clips, kOpened, now);
    EXPECT_TRUE(r) << r.error();
    return r.value_or(eslik::Makbuz{});
  }
};

// A state with nothing but a note. A result describes the clip's whole state, so its other fields
// are empty and not "unchanged".
KlipDurumu note(std::string text) {
  KlipDurumu d;
  d.not_ = std::move(text);
  return d;
}

TEST_F(ReceiptApply, EverythingOfAResultIsOneUndoGroup) {
  KlipDurumu full;
  // Negative ids stand for folders made on the phone. Here -1 resolves to the existing folder 7,
  // so all three entries mean the same folder and leave one row.
  full.klasorler = {-1, 7, -1};
  full.baslik = " Başlık ";
  full.not_ = "not";
  // Trimming and ignoring case make " Deniz " the same tag as "deniz", and the empty one is
  // dropped: "deniz" and "kum" remain.
  full.etiketler = {"deniz", " Deniz ", "", "kum"};
  full.sahneler = {{1000, 2000, "giriş", std::nullopt}};
  KlipDurumu reject;
  reject.karar = Karar::Reddet;
  // Clip 99 does not exist and clip 3 names the unknown folder 42. Both are reported as invalid,
  // and the other two clips are still applied.
  const auto answer = apply({{1, full}, {2, reject}, {99, {}}, {3, KlipDurumu{.klasorler = {42}}}},
                            {{-1, " yaz ", std::nullopt}, {-2, "Kış", 3}});
  EXPECT_EQ(answer.uygulanan, 2u);
  EXPECT_EQ(answer.ayni, 0u);
  EXPECT_EQ(answer.gecersizler,
            (std::vector<eslik::Gecersiz>{{99, "klip_yok"}, {3, "klasor_yok"}}));
  // The new folder's id is given by the catalogue, so it is read back before the mapping is
  // compared.
  const std::int64_t kis = count("SELECT id FROM collections WHERE name = 'Kış'");
  EXPECT_EQ(answer.klasor_eslesme,
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{-1, 7}, {-2, kis}}))
      << "\"yaz\" reuses \"Yaz\"";
  EXPECT_EQ(one("SELECT yuva FROM collections WHERE name = 'Kış'"), "3");
  EXPECT_EQ(count("SELECT count(*) FROM eylemler WHERE tur = 'collection_create'"), 1)
      << "only Kış was made";
  EXPECT_EQ(one("SELECT title FROM files WHERE id = 1"), "Başlık");
  EXPECT_EQ(one("SELECT note FROM files WHERE id = 1"), "not");
  EXPECT_EQ(one("SELECT group_concat(t.name, ',') FROM file_tags ft JOIN tags t ON t.id = "
                "ft.tag_id WHERE ft.file_id = 1"),
            "deniz,kum");
  EXPECT_EQ(count("SELECT count(*) FROM collection_items WHERE file_id = 1 AND collection_id = 7"),
            1);
  EXPECT_EQ(one("SELECT value FROM decisions WHERE file_id = 2 ORDER BY id DESC LIMIT 1"),
            "reject");
  EXPECT_EQ(count("SELECT count(*) FROM clips WHERE file_id = 1 AND start_ms = 1000"), 1);
  EXPECT_EQ(count("SELECT count(DISTINCT grup) FROM eylemler"), 1);
  const std::string group = one("SELECT grup FROM eylemler LIMIT 1");
  // The group is also noted in the settings, in the list that read_phone_groups reads.
  EXPECT_EQ(one("SELECT value FROM settings WHERE key = 'eslik.telefon_gruplari'"), group);

  // One undo brings all of it back.
  auto undone = katalog::undo_last(*db, 3000);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(one("SELECT title FROM files WHERE id = 1"), "NULL");
  EXPECT_EQ(one("SELECT note FROM files WHERE id = 1"), "NULL");
  EXPECT_EQ(count("SELECT count(*) FROM file_tags WHERE file_id = 1"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM collection_items"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM clips WHERE file_id = 1 AND start_ms = 1000"), 0);
  // The undo took the folder's creation along with the clips' changes; a second group would still
  // show up here.
  EXPECT_EQ(katalog::undo_peek(*db), std::nullopt) << "nothing else is left to undo";
}

TEST_F(ReceiptApply, TheMacsOwnEditsSinceOpeningStay) {
  // A note edited on the Mac after the package opened.
  sql("UPDATE files SET note = 'Mac notu' WHERE id = 1");
  // The undo row is what marks the note as an edit on the Mac: its time, 1500, is later than
  // kOpened.
  sql("INSERT INTO eylemler (grup, tur, onceki, sonraki, file_id, created_at) VALUES (1, 'note', "
      "NULL, 'Mac notu', 1, 1500)");
  // And one made before it opened, which does not count.
  sql("UPDATE files SET note = 'eski' WHERE id = 3");
  sql("INSERT INTO eylemler (grup, tur, onceki, sonraki, file_id, created_at) VALUES (2, 'note', "
      "NULL, 'eski', 3, 500)");
  const auto answer = apply({{1, note("telefon notu")}, {3, note("telefon")}});
  EXPECT_EQ(answer.mac_tuttu, std::vector<std::int64_t>{1});
  EXPECT_EQ(answer.uygulanan, 1u);
  EXPECT_EQ(one("SELECT note FROM files WHERE id = 1"), "Mac notu");
  EXPECT_EQ(one("SELECT note FROM files WHERE id = 3"), "telefon");
  // The one row is the one inserted above.
  EXPECT_EQ(count("SELECT count(*) FROM eylemler WHERE file_id = 1"), 1)
      << "no undo row for the kept clip";

  // The same values as the Mac's count as unchanged, not as kept.
  const auto same = apply({{1, note(" Mac notu ")}});
  // " Mac notu " is trimmed before it is compared, so it equals the stored note even though the
  // Mac's edit is newer than the package.
  EXPECT_TRUE(same.mac_tuttu.empty());
  EXPECT_EQ(same.ayni, 1u);
  // The phone's own earlier result is no Mac edit: clip 3 takes a new note.
  const auto again = apply({{3, note("ikinci")}});
  // Clip 3 was changed at 2000, after kOpened, but by the phone's own result, so the new note is
  // accepted.
  EXPECT_EQ(again.uygulanan, 1u);
  EXPECT_TRUE(again.mac_tuttu.empty());
}

TEST_F(ReceiptApply, RepeatsAndClearing) {
  // Clip 2 starts rejected and clip 3 in a folder, so that an empty state has something to clear
  // in each.
  sql("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (2, 'state', 'reject', 1)");
  sql("INSERT INTO collection_items (collection_id, file_id) VALUES (7, 3)");
  KlipDurumu hold;
  hold.karar = Karar::Askida;
  KlipDurumu titled;
  titled.baslik = "t";
  titled.etiketler = {"a"};
  // Each clip changes in its own way: 1 gets a title and a tag, 2 loses its rejection and 4 is put
  // on hold, which makes three applied.
  const std::vector<KlipSonucu> result = {{1, titled}, {2, {}}, {4, hold}};
  const auto first = apply(result);
  EXPECT_EQ(first.uygulanan, 3u);
  EXPECT_EQ(one("SELECT value FROM decisions WHERE file_id = 2 ORDER BY id DESC LIMIT 1"), "NULL")
      << "rejection cleared";
  const auto second = apply(result, {}, 2500);
  // The same result a second time finds each clip already in that state, the cleared decision
  // included.
  EXPECT_EQ(second.uygulanan, 0u);
  EXPECT_EQ(second.ayni, 3u);
  // An empty folder list takes the clip out of its collections.
  EXPECT_EQ(apply({{3, {}}}).uygulanan, 1u);
  EXPECT_EQ(count("SELECT count(*) FROM collection_items WHERE file_id = 3"), 0);
}

TEST_F(ReceiptApply, AFolderAloneIsAGroupAndFiftyGroupsAreKept) {
  std::string fifty;
  // Builds "1001,1002,...,1050", a list that is already full.
  for (int i = 1; i <= 50; ++i) fifty += (i > 1 ? "," : "") + std::to_string(1000 + i);
  sql("INSERT INTO settings (key, value) VALUES ('eslik.telefon_gruplari', '" + fifty + "')");
  // No clips at all: creating the folder is enough to open a group.
  const auto answer = apply({}, {{-1, "Yeni", std::nullopt}});
  ASSERT_EQ(answer.klasor_eslesme.size(), 1u);
  const std::string group = one("SELECT grup FROM eylemler WHERE tur = 'collection_create'");
  const auto groups = read_phone_groups(*db);
  ASSERT_EQ(groups.size(), 50u);
  // The new group is added at the end and the oldest, 1001, drops out, so the count stays at 50.
  EXPECT_EQ(groups.front(), 1002);
  EXPECT_EQ(std::to_string(groups.back()), group);
  // Pieces that are no numbers are skipped.
  sql("UPDATE settings SET value = '5,x,,7' WHERE key = 'eslik.telefon_gruplari'");
  EXPECT_EQ(read_phone_groups(*db), (std::vector<std::int64_t>{5, 7}));
}

TEST_F(ReceiptApply, ACatalogueErrorKeepsNothing) {
  // Makes the catalogue refuse the title of clip 2, after a new folder and the note of clip 1 have
  // come earlier in the same result.
  sql("CREATE TRIGGER no_titles BEFORE UPDATE OF title ON files BEGIN SELECT RAISE(ABORT, 'başlık "
      "yazılamaz'); END");
  KlipDurumu titled;
  titled.baslik = "t";
  auto r = apply_receipt(*db, {{-1, "Yeni", std::nullopt}}, {{1, note("n")}, {2, titled}}, kOpened,
                         2000);
  ASSERT_FALSE(r);
  // The error carries the database's own message, possibly with text around it.
  EXPECT_NE(r.error().find("başlık yazılamaz"), std::string::npos) << r.error();
  EXPECT_EQ(one("SELECT note FROM files WHERE id = 1"), "NULL");
  EXPECT_EQ(count("SELECT count(*) FROM collections WHERE name = 'Yeni'"), 0);
  // Folder, note and undo rows are all gone: the result is written as a whole or not at all.
  EXPECT_EQ(count("SELECT count(*) FROM eylemler"), 0);
}

}  // namespace
}  // namespace corvak::eslik_kopru
