// The ground-truth marks over a migrated catalogue: one row per query and
// clip, the first record kept by a mark without one, removed clips kept by
// the lookup but left out of the lists, and the groups of recorded marks.
#include "sinav/gercek.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "search/clip_catalogue.h"

namespace corvak::sinav {
namespace {

// Marks go in through mark_truth and are read back through the clip lookup, the lists, the counts
// and direct SQL on arama_gercegi. The ids helper sorts what the lookup gives, so its order is not
// pinned, while the lists are compared in their exact order. A failed count query gives -1, which
// no row count can equal, so it cannot pass for an empty table.
class TruthMarksTest : public testing::ClipCatalogueTest {
 protected:
  void mark(std::string_view q, std::int64_t clip, bool dogru,
            std::optional<std::string> istek = std::nullopt, std::int64_t at = 100) {
    auto done = mark_truth(db(), q, clip, dogru, istek, at);
    ASSERT_TRUE(done) << done.error().message;
  }
  std::vector<std::int64_t> ids(std::string_view q) {
    auto found = truth_clip_ids(db(), q);
    EXPECT_TRUE(found);
    std::vector<std::int64_t> sorted = found ? *found : std::vector<std::int64_t>{};
    std::ranges::sort(sorted);
    return sorted;
  }
  std::int64_t count(const std::string& sql) { return db().query_int64(sql).value_or(-1); }
};

TEST_F(TruthMarksTest, RepeatedMarksKeepOneRowTheFirstTimeAndTheRecordWhenNoneComes) {
  const std::int64_t a = add("/a.mov");
  mark("q", a, true, "R1", 100);
  // No record and a later time: R1 and 100 both stay. Only a mark with its own record, R2 below,
  // replaces the stored one.
  mark("q", a, true, std::nullopt, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM arama_gercegi"), 1);
  EXPECT_EQ(db().query_optional_text("SELECT istek FROM arama_gercegi").value(), "R1");
  EXPECT_EQ(count("SELECT created_at FROM arama_gercegi"), 100);
  mark("q", a, true, "R2", 300);
  EXPECT_EQ(db().query_optional_text("SELECT istek FROM arama_gercegi").value(), "R2");
  // White space around the looked-up query is trimmed, but case is not folded.
  EXPECT_EQ(ids("  q \n"), (std::vector<std::int64_t>{a}));
  EXPECT_EQ(ids("Q"), std::vector<std::int64_t>{}) << "compared byte for byte";

  mark("q", add("/b.mov"), false);  // unmarking what is not marked
  EXPECT_EQ(ids("q"), (std::vector<std::int64_t>{a}));
  mark("q", a, false);
  EXPECT_EQ(ids("q"), std::vector<std::int64_t>{});
}

TEST_F(TruthMarksTest, RemovedClipsStayMarkedButLeaveTheListsAndCounts) {
  const std::int64_t a = add("/a.mov"), b = add("/b.mov"), gone = add("/c.mov");
  mark("deniz", b, true, std::nullopt, 50);
  mark("deniz", a, true, "R", 10);
  mark("orman", gone, true);
  mark("yol", a, true, "R", 1);
  mark("yol", b, true, "S", 2);
  mark("yol", gone, true, "R", 0);
  sql("UPDATE files SET deleted_at = 1 WHERE id = " + std::to_string(gone));

  EXPECT_EQ(ids("orman"), (std::vector<std::int64_t>{gone}));
  auto list = read_truth_list(db());
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<TruthEntry>{{"deniz", {a, b}}, {"yol", {a, b}}}));

  // Groups are per query and record. Two clips were marked for yol under R, but gone is removed,
  // so that group holds a alone; deniz's mark of b has no record and joins no group.
  auto recorded = read_recorded_truths(db());
  ASSERT_TRUE(recorded);
  EXPECT_EQ(*recorded, (std::vector<RecordedTruth>{
                           {"deniz", "R", {a}}, {"yol", "R", {a}}, {"yol", "S", {b}}}));
  EXPECT_EQ(count_truth_queries(db()).value(), 3);
  EXPECT_EQ(count_live_truth_queries(db()).value(), 2);
  // orman's mark has no record either, but its only clip is removed, so it does not count.
  EXPECT_EQ(count_legacy_truth_queries(db()).value(), 1);  // deniz's mark of b
}

TEST_F(TruthMarksTest, AClipThatIsNoFileIsRefusedByTheForeignKey) {
  // SQLite enforces foreign keys per connection, and only when switched on.
  sql("PRAGMA foreign_keys = ON");
  auto done = mark_truth(db(), "q", 4242, true, std::nullopt, 0);
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().message.find("FOREIGN KEY"), std::string::npos) << done.error().message;
  EXPECT_EQ(count("SELECT COUNT(*) FROM arama_gercegi"), 0);
}

}  // namespace
}  // namespace corvak::sinav
