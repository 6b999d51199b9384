// Recognising, after an import, the clips whose content was decided on
// before, through corvak-driver on rows written by SQL; and closing a batch.
#include <gtest/gtest.h>

#include "recall/tanima.h"
#include "recall_fixture.h"
#include "runtime/guarded.h"
#include "support/catalogue_state.h"

namespace corvak::testing {
namespace {

using ojson = nlohmann::ordered_json;

// Runs the recognising commands on a catalogue planted by SQL. A new clip is matched to older ones
// by content_id, so the letters A to F tie a 50x clip to its 60x copies. The tests that need the
// whole picture call worked_example() first, on an empty catalogue, because its ids are fixed, and
// then change single rows to see the answer move.
class RecallRecognise : public RecallDriver {
 protected:
  // Batch 11 holds the old copies, batch 12 the new import.
  void worked_example() {
    file(601, "/old/a.mov", "A", 11);
    file(602, "/old/b1.mov", "B", 11);
    file(603, "/old/b2.mov", "B", 11);
    file(604, "/old/c.mov", "C", 11);
    // File 601 goes from keep to reject, and its later state counts, so 501 is offered reject. For
    // content B two files disagree, 602 with reject and 603 with keep; keep wins, so 502 is
    // offered keep.
    sql("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (601, 'state', 'keep', 1),"
        " (601, 'state', 'reject', 2), (602, 'state', 'reject', 3), (603, 'state', 'keep', 4)");
    // Content C has a history row but no state. Clip 503 is therefore counted in taninan and still
    // appears in no proposal.
    sql("INSERT INTO gecmis (content_id, file_id, tur, alt, deger, zaman) VALUES ('C', 604, "
        "'aktarim', 'copy', '/x', 5)");
    file(501, "/new/a.mov", "A", 12);
    file(502, "/new/b.mov", "B", 12);
    file(503, "/new/c.mov", "C", 12);
    // Not recognised: no history, a state of its own, sitting in a collection.
    file(504, "/new/d.mov", "D", 12);
    file(605, "/old/e.mov", "E", 11);
    file(505, "/new/e.mov", "E", 12);
    file(606, "/old/f.mov", "F", 11);
    file(506, "/new/f.mov", "F", 12);
    // Both old copies hold keep, so 505 and 506 would be offered it if nothing stood in the way.
    // What leaves them out is the state 505 has itself and the collection 506 sits in, not a lack
    // of history.
    sql("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (605, 'state', 'keep', 1),"
        " (606, 'state', 'keep', 1), (505, 'state', 'maybe', 9)");
    sql("INSERT INTO collections (id, name, created_at) VALUES (1, 'Seçme', 1);"
        "INSERT INTO collection_items (collection_id, file_id) VALUES (1, 506)");
    // Batch 11 is already closed and 12 is higher, so the new import stays open. The value also
    // gives the undo test something earlier to restore.
    sql("INSERT INTO settings (key, value) VALUES ('recall.tanima.kapali', '11')");
  }
};

TEST_F(RecallRecognise, TheWorkedExampleAndAnOldCopyInUse) {
  worked_example();
  // The count of three covers 501, 502 and 503, while just two of them carry a state to offer.
  // Comparing the dumped text also fixes the order of the members, which ok() keeps as the driver
  // wrote it.
  EXPECT_EQ(
      ok("recall_tanima").dump(),
      R"({"parti":12,"taninan":3,"oneriler":[{"karar":"reject","ids":[501]},{"karar":"keep","ids":[502]}]})");
  // A live old copy of 501's content in a collection: its reject is not offered.
  sql("INSERT INTO collection_items (collection_id, file_id) VALUES (1, 601)");
  // Clip 501 remains part of the count of three; the collection takes away its proposal, not its
  // recognition.
  EXPECT_EQ(ok("recall_tanima").dump(),
            R"({"parti":12,"taninan":3,"oneriler":[{"karar":"keep","ids":[502]}]})");
  // An old copy that left the library does not count as in use.
  sql("UPDATE files SET deleted_at = 1 WHERE id = 601");
  // The collection row for 601 is still there. Setting deleted_at alone is enough to bring the
  // reject back as the first proposal.
  EXPECT_EQ(ok("recall_tanima")["oneriler"][0]["karar"], "reject");
}

// The newest batch is 12, and it is closed when the setting reads as a number of 12 or more. Text
// that is no number leaves it open, and so does a number too large to hold: twenty nines do not
// fit in 64 bits, and clamping them to the largest value would close the batch.
TEST_F(RecallRecognise, TheClosedBatchSettingDecidesWhetherItIsOpen) {
  worked_example();
  const struct {
    const char* value;  // nullptr: no row
    bool open;
  } cases[] = {{"12", false},  {"+12", false}, {"13", false},
               {"11", true},   {"-12", true},  {"abc", true},
               {"", true},     {"+", true},    {"99999999999999999999", true},
               {nullptr, true}};
  for (const auto& c : cases) {
    sql("DELETE FROM settings WHERE key = 'recall.tanima.kapali'");
    // A null pointer leaves the row out, whereas the empty string writes a row with an empty
    // value. The two are separate cases, though both leave the batch open.
    if (c.value)
      sql(std::string("INSERT INTO settings VALUES ('recall.tanima.kapali', '") + c.value + "')");
    const ojson answer = ok("recall_tanima");
    EXPECT_EQ(answer.is_object(), c.open) << (c.value ? c.value : "-") << " " << answer.dump();
  }
}

TEST_F(RecallRecognise, EarlierStatesAcrossOtherFiles) {
  const struct {
    const char* name;
    const char* history;  // gecmis rows (file_id, deger, zaman) for content X
    // An empty array means the clip is recognised with no state to offer. A null means the command
    // answers null as a whole, with no object around it.
    ojson expected;       // the proposals for file 501
  } cases[] = {
      {"one file reject then keep", "(700, 'reject', 1), (700, 'keep', 2)",
       ojson::parse(R"([{"karar":"keep","ids":[501]}])")},
      {"one file keep then reject", "(700, 'keep', 1), (700, 'reject', 2)",
       ojson::parse(R"([{"karar":"reject","ids":[501]}])")},
      {"equal times: the later row", "(700, 'keep', 5), (700, 'reject', 5)",
       ojson::parse(R"([{"karar":"reject","ids":[501]}])")},
      {"two files keep and reject", "(700, 'keep', 1), (701, 'reject', 2)",
       ojson::parse(R"([{"karar":"keep","ids":[501]}])")},
      {"maybe beats reject", "(700, 'reject', 1), (701, 'maybe', 2)",
       ojson::parse(R"([{"karar":"maybe","ids":[501]}])")},
      {"a row without a file always counts", "(NULL, 'keep', 1), (700, 'reject', 9)",
       ojson::parse(R"([{"karar":"keep","ids":[501]}])")},
      {"other values take no part", "(700, 'sil', 1)", ojson::array()},
      {"its own history is not an earlier state", "(501, 'keep', 1)", nullptr},
  };
  for (const auto& c : cases) {
    // The cases share clip 501 and content X, so history left from one case would change the
    // result of the next.
    sql("DELETE FROM gecmis; DELETE FROM decisions; DELETE FROM files");
    file(501, "/new/x.mov", "X", 3);
    // SQLite names the columns of a bare VALUES list column1, column2 and so on, which lets the
    // SELECT add the constant fields. Files 700 and 701 have no row in files, so their history
    // counts without one. The rows go in as listed, and the equal-times case depends on that
    // order.
    sql(std::string("INSERT INTO gecmis (content_id, file_id, tur, alt, deger, zaman) SELECT 'X', "
                    "column1, 'karar', "
                    "'state', column2, column3 FROM (VALUES ") +
        c.history + ")");
    const ojson answer = ok("recall_tanima");
    // This case has to leave the loop here, since a null answer has no members for the checks
    // below.
    if (c.expected.is_null()) {
      EXPECT_TRUE(answer.is_null()) << c.name << " " << answer.dump();
      continue;
    }
    EXPECT_EQ(answer["taninan"], 1) << c.name;
    EXPECT_EQ(answer["oneriler"], c.expected) << c.name << " " << answer.dump();
  }
}

TEST_F(RecallRecognise, NothingToRecogniseAnswersNull) {
  EXPECT_TRUE(ok("recall_tanima").is_null());
  worked_example();
  // The decisions and the history rows remain, so the null answer comes from the lack of live
  // clips.
  sql("UPDATE files SET deleted_at = 1");
  EXPECT_TRUE(ok("recall_tanima").is_null());
}

TEST_F(RecallRecognise, SwitchedOffItAnswersTheDisabledError) {
  worked_example();
  sql("INSERT INTO settings (key, value) VALUES ('plugin.recall.enabled', '0')");
  // err() returns the error as dumped JSON, where inner quotes are escaped, so the test looks for
  // the bare key inside it.
  EXPECT_NE(err("recall_tanima").find("error.plugin.disabled"), std::string::npos);
}

// Applying the offer as one undo group, and closing it without applying.
TEST_F(RecallRecognise, ApplyingTheOfferOnceAndUndoingItWhole) {
  worked_example();
  EXPECT_EQ(ok("recall_tanima_uygula", {{"parti", 11}}).dump(), "0");  // not the newest batch
  // The number is how many states were written: one for 501 and one for 502. Clip 503 is
  // recognised but has nothing to apply.
  EXPECT_EQ(ok("recall_tanima_uygula", {{"parti", 12}}).dump(), "2");
  EXPECT_EQ(rows("SELECT file_id, value FROM decisions WHERE kind = 'state' AND file_id IN (501, "
                 "502) ORDER BY "
                 "file_id"),
            nlohmann::json::parse(R"([[501,"reject"],[502,"keep"]])"));
  // Applying also closes the batch, moving the setting from 11 to 12. That is why the next
  // question answers null and a second apply returns 0.
  EXPECT_EQ(rows("SELECT value FROM settings WHERE key = 'recall.tanima.kapali'"),
            nlohmann::json::parse(R"([["12"]])"));
  EXPECT_TRUE(ok("recall_tanima").is_null());
  EXPECT_EQ(ok("recall_tanima_uygula", {{"parti", 12}}).dump(), "0");

  // One undo takes the states and the closing back together.
  ok("undo_last");
  // The query looks at the newest state row of each clip and counts those with a value. It gives 0
  // whether the undo removes the rows or adds a newer one holding NULL.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM decisions d WHERE kind = 'state' AND file_id IN (501, 502) "
                 "AND value IS NOT "
                 "NULL AND d.id = (SELECT MAX(id) FROM decisions WHERE file_id = d.file_id AND "
                 "kind = 'state')"),
            nlohmann::json::parse("[[0]]"));
  // The undo restores the earlier value and does not just delete the row, so batch 12 is open
  // again while 11 stays closed.
  EXPECT_EQ(rows("SELECT value FROM settings WHERE key = 'recall.tanima.kapali'"),
            nlohmann::json::parse(R"([["11"]])"));
  EXPECT_EQ(ok("recall_tanima")["parti"], 12);
}

TEST_F(RecallRecognise, ClosingFirstLeavesNothingToApply) {
  worked_example();
  EXPECT_TRUE(ok("recall_tanima_kapat", {{"parti", 12}}).is_null());
  EXPECT_EQ(ok("recall_tanima_uygula", {{"parti", 12}}).dump(), "0");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM decisions WHERE file_id IN (501, 502)"),
            nlohmann::json::parse("[[0]]"));
  // This close leaves no undo row behind, unlike a close made with an undo group.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM eylemler"), nlohmann::json::parse("[[0]]"));
  // Any batch is stored as it comes: an older one opens the newest again.
  EXPECT_TRUE(ok("recall_tanima_kapat", {{"parti", 11}}).is_null());
  EXPECT_EQ(ok("recall_tanima")["parti"], 12);
}

TEST_F(RecallRecognise, SwitchedOffNeitherCommandWrites) {
  worked_example();
  sql("INSERT INTO settings (key, value) VALUES ('plugin.recall.enabled', '0')");
  EXPECT_NE(err("recall_tanima_uygula", {{"parti", 12}}).find("error.plugin.disabled"),
            std::string::npos);
  EXPECT_NE(err("recall_tanima_kapat", {{"parti", 12}}).find("error.plugin.disabled"),
            std::string::npos);
  // The value is still 11, so the refused close did not store 12 either.
  EXPECT_EQ(rows("SELECT value FROM settings WHERE key = 'recall.tanima.kapali'"),
            nlohmann::json::parse(R"([["11"]])"));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM decisions WHERE file_id IN (501, 502)"),
            nlohmann::json::parse("[[0]]"));
}

// The closing operations run on the caller's connection.
class RecallClose : public ::testing::Test {
 protected:
  void SetUp() override {
    open_migrated_catalogue(catalogue_);
    // A fatal failure inside the helper returns from the helper alone. Without this check the next
    // line would go on to use a catalogue that may not be there.
    if (HasFatalFailure()) return;
    guard_.emplace(*catalogue_->lock());
  }
  db::Connection& db() { return **guard_; }
  // Joins the columns of an undo row with bars, as in "5|recall_tanima|12|11|12|1700". In SQL,
  // joining with NULL gives NULL, so a missing earlier value is spelled out to keep the rest of
  // the row readable.
  std::vector<std::string> undo_rows() {
    std::vector<std::string> out;
    auto stmt = db().prepare(
        "SELECT grup || '|' || tur || '|' || koleksiyon_id || '|' || COALESCE(onceki, 'NULL') || "
        "'|' || sonraki "
        "|| '|' || created_at FROM eylemler ORDER BY id");
    while (stmt && *stmt->step()) out.push_back(stmt->column_text(0));
    return out;
  }
  // The outer star unwraps the query's result; the optional that remains is empty when there is no
  // such row.
  std::optional<std::string> setting() {
    return *db().query_optional_text(
        "SELECT value FROM settings WHERE key = 'recall.tanima.kapali'");
  }
  std::optional<Guarded<db::Connection>> catalogue_;
  // Declared after catalogue_, so it is destroyed first and lets go of the connection before the
  // catalogue itself goes.
  std::optional<Guarded<db::Connection>::Guard> guard_;
};

TEST_F(RecallClose, UndoRowOnlyWithAGroup) {
  // Group 0 stores the batch in the setting and writes no undo row.
  ASSERT_TRUE(recall::close_recall_recognition_with_undo(db(), 9, 0, 100));
  EXPECT_EQ(setting(), "9");
  EXPECT_TRUE(undo_rows().empty());

  ASSERT_TRUE(db().execute("UPDATE settings SET value = '11' WHERE key = 'recall.tanima.kapali'"));
  ASSERT_TRUE(recall::close_recall_recognition_with_undo(db(), 12, 5, 1700));
  EXPECT_EQ(setting(), "12");
  // Reads as group 5, the kind, batch 12, the earlier value 11, the new value 12 and the time
  // 1700.
  EXPECT_EQ(undo_rows(), (std::vector<std::string>{"5|recall_tanima|12|11|12|1700"}));

  ASSERT_TRUE(db().exec("DELETE FROM settings; DELETE FROM eylemler"));
  ASSERT_TRUE(recall::close_recall_recognition_with_undo(db(), 3, 2, 1));
  // With no setting before, the earlier value is NULL, which keeps "there was no row" apart from
  // an empty text.
  EXPECT_EQ(undo_rows(), (std::vector<std::string>{"2|recall_tanima|3|NULL|3|1"}));
  ASSERT_TRUE(recall::close_recall_recognition(db(), 4));
  EXPECT_EQ(setting(), "4");
}

}  // namespace
}  // namespace corvak::testing
