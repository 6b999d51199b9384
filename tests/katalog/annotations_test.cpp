// Notes, titles and tags on a real catalogue: the stored forms, the reuse of
// a tag that folds alike, the undo rows of each change and what stays when a
// change fails.
#include "katalog/annotations.h"

#include <gtest/gtest.h>

#include "komut/katalog/katalog_fixture.h"

namespace corvak::katalog {
namespace {

class AnnotationsTest : public testing::KatalogTest {
 protected:
  void SetUp() override {
    KatalogTest::SetUp();
    add_clips(3);
  }
};

TEST(FoldTagName, MapsTheDottedAndDotlessIAndLowersEverythingElse) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"ISTANBUL", "istanbul"},
      {"İstanbul", "istanbul"},
      {"ıstanbul", "istanbul"},
      {" istanbul\u00a0", "istanbul"},
      {"\u3000Drone\t", "drone"},
      {"ÇAĞRI ŞÖLEN", "çağri şölen"},  // "I" is always "i"
      {"ẞ", "ß"},
      {"ΣΟΦΙΑ", "σοφια"},  // context-free: every capital sigma is a small sigma
      {"Ǆ", "ǆ"},
      {"ŉ", "ŉ"},
      {"µ-ª", "µ-ª"},  // below U+00C0 only A-Z change
      {"", ""},
      {"   ", ""},
  };
  for (const auto& [name, folded] : cases) EXPECT_EQ(fold_tag_name(name), folded) << name;
}

TEST_F(AnnotationsTest, NotesAndTitlesAreTrimmedOfUnicodeWhiteSpace) {
  sql("UPDATE files SET note = 'eski', title = 'Başlık' WHERE id = 1");
  ASSERT_TRUE(set_note(db(), {1, 2, 1}, "\u00a0 note \u3000", 10));
  ASSERT_TRUE(set_note(db(), {2}, " \u2003\n ", 11));
  ASSERT_TRUE(set_title(db(), {1, 2}, "\u2002Röportaj ", 12));
  ASSERT_TRUE(set_title(db(), {1}, "\t", 13));
  EXPECT_EQ(rows("SELECT id, note, title FROM files ORDER BY id"),
            (std::vector<std::string>{"1 note -", "2 - Röportaj", "3 - -"}));
  // The same id twice gives two rows; each with the value before the edit.
  EXPECT_EQ(undo_rows(),
            (std::vector<std::string>{"1 note 1 eski note", "1 note 2 - note", "1 note 1 eski note",
                                      "2 note 2 note -", "3 title 1 Başlık Röportaj",
                                      "3 title 2 - Röportaj", "4 title 1 Röportaj -"}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM search_fts WHERE search_fts MATCH 'roportaj'"), "1");
  EXPECT_EQ(set_file_title(db(), {1, 2, 99}, " X ").value(), 2);
  EXPECT_EQ(set_file_title(db(), {}, "X").value(), 0);
}

TEST_F(AnnotationsTest, ANewTagReusesTheOneThatFoldsAlike) {
  sql("INSERT INTO tags (id, name) VALUES (1, 'istanbul'), (2, 'drone')");
  for (const char* name : {"ISTANBUL", "İstanbul", "ıstanbul", " istanbul "})
    ASSERT_TRUE(add_tag(db(), {1}, name, 10)) << name;
  ASSERT_TRUE(add_tag(db(), {2}, "Drone", 11));
  EXPECT_EQ(rows("SELECT id, name FROM tags ORDER BY id"),
            (std::vector<std::string>{"1 istanbul", "2 drone"}));
  EXPECT_EQ(rows("SELECT file_id, tag_id, source FROM file_tags ORDER BY 1, 2"),
            (std::vector<std::string>{"1 1 manual", "2 2 manual"}));
  // Only the first add changed anything; the others found the clip tagged.
  EXPECT_EQ(undo_rows(), (std::vector<std::string>{"1 tag 1 istanbul 1", "2 tag 2 drone 1"}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM search_fts WHERE search_fts MATCH 'istanbul'"), "1");

  // A blank name writes nothing.
  ASSERT_TRUE(add_tag(db(), {1}, " \u00a0", 12));
  EXPECT_EQ(one("SELECT COUNT(*) FROM tags"), "2");
}

TEST_F(AnnotationsTest, AnAutomaticLinkKeepsItsSourceAndItsRemovalIsRecorded) {
  sql("INSERT INTO tags (id, name) VALUES (1, 'gece'), (2, 'yalniz');"
      "INSERT INTO file_tags (file_id, tag_id, source) VALUES (2, 1, 'ai')");
  ASSERT_TRUE(add_tag(db(), {1, 2, 3, 3}, "gece", 10));
  EXPECT_EQ(rows("SELECT file_id, source FROM file_tags WHERE tag_id = 1 ORDER BY 1"),
            (std::vector<std::string>{"1 manual", "2 ai", "3 manual"}));
  EXPECT_EQ(undo_rows(), (std::vector<std::string>{"1 tag 1 gece 1", "1 tag 3 gece 1"}));

  // Removing from clips 2 (ai) and 99 (no clip): one row, and every tag left
  // without links goes, "yalniz" too.
  ASSERT_TRUE(remove_tag(db(), {2, 99, 2}, " GECE ", 11));
  EXPECT_EQ(rows("SELECT grup, tur, file_id, onceki, sonraki FROM eylemler WHERE grup = 2"),
            (std::vector<std::string>{"2 tag 2 GECE 0:ai"}));
  EXPECT_EQ(rows("SELECT name FROM tags"), (std::vector<std::string>{"gece"}));
  ASSERT_TRUE(remove_tag(db(), {1, 3}, "gece", 12));
  EXPECT_EQ(one("SELECT COUNT(*) FROM tags"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM search_fts WHERE search_fts MATCH 'gece'"), "0");
  // Clips that do not hold it: nothing written.
  ASSERT_TRUE(remove_tag(db(), {1}, "gece", 13));
  EXPECT_EQ(one("SELECT MAX(grup) FROM eylemler"), "3");
}

TEST_F(AnnotationsTest, AnIdWithoutAClipFailsNotesTitlesAndTagsWithNothingKept) {
  sql("UPDATE files SET note = 'eski' WHERE id = 1");
  struct Case {
    const char* what;
    std::expected<void, std::string> done;
  };
  // Each case runs on the same catalogue; none may leave anything behind.
  std::vector<Case> cases;
  cases.push_back({"note", set_note(db(), {1, 99}, "yeni", 10)});
  cases.push_back({"title", set_title(db(), {1, 99}, "yeni", 10)});
  cases.push_back({"tag", add_tag(db(), {1, 99}, "yeni", 10)});
  for (const auto& c : cases) {
    ASSERT_FALSE(c.done) << c.what;
    EXPECT_EQ(c.done.error(), "FOREIGN KEY constraint failed") << c.what;
  }
  EXPECT_EQ(rows("SELECT id, note, title FROM files WHERE id = 1"),
            (std::vector<std::string>{"1 eski -"}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM tags"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM file_tags"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM eylemler"), "0");
}

TEST_F(AnnotationsTest, AFailedUndoRecordUndoesTheEdit) {
  sql("INSERT INTO tags (id, name) VALUES (1, 'gece');"
      "INSERT INTO file_tags (file_id, tag_id) VALUES (1, 1)");
  break_undo_log();
  EXPECT_FALSE(set_note(db(), {1}, "yeni", 10));
  EXPECT_FALSE(set_title(db(), {1}, "yeni", 10));
  EXPECT_FALSE(add_tag(db(), {2}, "drone", 10));
  EXPECT_FALSE(remove_tag(db(), {1}, "gece", 10));
  EXPECT_EQ(rows("SELECT id, note, title FROM files WHERE id = 1"),
            (std::vector<std::string>{"1 - -"}));
  EXPECT_EQ(rows("SELECT file_id, tag_id FROM file_tags"), (std::vector<std::string>{"1 1"}));
  EXPECT_EQ(rows("SELECT name FROM tags"), (std::vector<std::string>{"gece"}));
  EXPECT_FALSE(db().in_transaction());
}

}  // namespace
}  // namespace corvak::katalog
