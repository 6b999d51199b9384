// The in-clip search's own rules: frame times, the fine refinement, merging
// marks into the answer, the registry of current searches, and the cache of
// frame vectors in the catalogue.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "klipte_ara/goruntu.h"
#include "klipte_ara/marks.h"
#include "klipte_ara/registry.h"
#include "support/catalogue_state.h"

namespace corvak::klipte_ara {
namespace {

// Comparing whole milliseconds lets the tests below use exact integer lists, where raw double
// seconds could differ in their last bits.
std::vector<std::int64_t> in_ms(const std::vector<double>& seconds) {
  std::vector<std::int64_t> out;
  for (double s : seconds) out.push_back(frame_ms(s));
  return out;
}

TEST(InClipFrameTimes, CoarseTimesFollowTheDuration) {
  struct Case {
    // An empty value stands for a clip whose duration is NULL in the catalogue; it gives the same
    // times as a clip of 6 s would.
    std::optional<std::int64_t> duration_ms;
    std::vector<std::int64_t> expected;
  };
  // The expected times start at 1.5 s and step by 3 s while they stay inside the clip: 10 s gives
  // 1.5, 4.5 and 7.5, since 10.5 lies past the end. A 2 s clip gets its middle, 1.0 s, and 200 ms
  // is raised to 0.3 s, whose middle is 150 ms.
  const std::vector<Case> cases = {
      {10000, {1500, 4500, 7500}},
      {2000, {1000}},
      {200, {150}},  // below the shortest duration of 0.3 s
      {std::nullopt, {1500, 4500}},
      {3000, {1500}},
      {4501, {1500, 4500}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(in_ms(coarse_frame_times(c.duration_ms)), c.expected)
        << (c.duration_ms ? std::to_string(*c.duration_ms) : "NULL");
}

TEST(InClipFrameTimes, FineWindowsEndAtTheDurationAndListEachTimeOnce) {
  // NULL duration: assumed 6.0 s, so the window around 4.5 stops at 6.0.
  const auto fine = in_ms(fine_frame_times({1.5, 4.5}, std::nullopt));
  // Each anchor covers 1.5 s on both sides in steps of 0.3 s: 0 to 3.0 around 1.5, then 3.0 to 6.0
  // around 4.5. Both windows hold 3.0, yet 3000 appears once, which leaves 21 times.
  const std::vector<std::int64_t> expected = {0,    300,  600,  900,  1200, 1500, 1800,
                                              2100, 2400, 2700, 3000, 3300, 3600, 3900,
                                              4200, 4500, 4800, 5100, 5400, 5700, 6000};
  EXPECT_EQ(fine, expected);
  // Anchors whose windows overlap by a hair of rounding still list a time once.
  const auto overlapping = in_ms(fine_frame_times({1.5, 1.8}, 10000));
  // A strict comparison of neighbours catches a repeated time and a wrong order at once.
  for (std::size_t i = 1; i < overlapping.size(); ++i)
    EXPECT_LT(overlapping[i - 1], overlapping[i]);
  // The joined window runs from 1.5 - 1.5 = 0 to 1.8 + 1.5 = 3.3 s, well inside the 10 s clip, so
  // no cut at the end takes part here.
  EXPECT_EQ(overlapping.front(), 0);
  EXPECT_EQ(overlapping.back(), 3300);
  // A short clip: the window never passes its end.
  EXPECT_EQ(in_ms(fine_frame_times({0.15}, 200)), (std::vector<std::int64_t>{0, 300}));
}

// The approximate flag follows from the score alone, so a test picks between a real picture match
// and a mere closest moment by the score it passes: 0.2 is a match, 0.03 is not.
InClipMark picture(std::int64_t ms, float skor) {
  return InClipMark{ms, skor, std::nullopt, skor < kPictureMatchThreshold, "goruntu"};
}

TEST(InClipRefinement, TheBestNeighbourWithinOneAndAHalfSecondsWins) {
  // Measured from 4500, the first mark is 1500 ms away and the middle two are 300 ms away with
  // equal scores. The last has by far the best score, so it would win if distance were not checked
  // first.
  const std::vector<InClipMark> fine = {picture(3000, 0.04F), picture(4200, 0.09F),
                                        picture(4800, 0.09F), picture(6100, 0.5F)};
  // Equal scores: the later one in list order; 6100 is 1600 ms away.
  EXPECT_EQ(best_fine_mark(fine, picture(4500, 0.03F)), picture(4800, 0.09F));
  // The nearest mark, 6100, is 3900 ms away, so there is no neighbour and the result is empty
  // instead of the anchor itself.
  EXPECT_EQ(best_fine_mark(fine, picture(10000, 0.03F)), std::nullopt);
  // The limit is inclusive: 3000 lies exactly 1500 ms from the anchor and still counts.
  EXPECT_EQ(best_fine_mark(fine, picture(1500, 0.03F)), picture(3000, 0.04F));
}

TEST(InClipMerge, TextMatchesDropClosestMomentsAndTimeOrdersTheAnswer) {
  const InClipMark text{9000, 1.0F, "Deniz", false, "yazi"};
  struct Case {
    std::string name;
    std::vector<InClipMark> stored, analysed;
    // When true, the analysed marks come back in the order they were given, weak ones included;
    // when false, they are filtered and sorted by time.
    bool field_given;
    std::vector<std::int64_t> expected_ms;
  };
  // The cases differ in whether a real match exists. Any real match, text or picture, pushes out
  // the approximate marks; without one they are all that can be shown. The last case keeps 7500
  // with its 0.01 score beside real matches because the field was given.
  const std::vector<Case> cases = {
      {"a text match drops every closest moment",
       {text},
       {picture(1500, 0.03F), picture(4500, 0.02F)},
       false,
       {9000}},
      {"a real picture match stays beside it",
       {text},
       {picture(7500, 0.2F), picture(1500, 0.03F)},
       false,
       {7500, 9000}},
      {"with no match the closest moments stay",
       {},
       {picture(4500, 0.04F), picture(1500, 0.03F)},
       false,
       {1500, 4500}},
      {"a given field keeps its own order",
       {},
       {picture(4500, 0.5F), picture(1500, 0.3F), picture(7500, 0.01F)},
       true,
       {4500, 1500, 7500}},
  };
  for (const auto& c : cases) {
    std::vector<std::int64_t> got;
    for (const auto& m : merge_in_clip_marks(c.stored, c.analysed, c.field_given))
      got.push_back(m.ms);
    // The whole list is compared, so a wrong order fails as surely as a missing or extra mark.
    EXPECT_EQ(got, c.expected_ms) << c.name;
  }
}

TEST(InClipAnswer, KeysComeInTheirOrderAndKanitOnlyWhenPresent) {
  // The marks are passed with 2000 before 1500 and must come out that way: writing the answer does
  // not sort. Scores of 1.0 and 0.5 are exact in binary, so their printed form is short and
  // stable.
  const auto answer = in_clip_answer_json(
      7, 12, {InClipMark{2000, 1.0F, "a", false, "yazi"}, picture(1500, 0.5F)}, {{"konusma", "x"}});
  EXPECT_EQ(
      answer.dump(),
      R"({"istek":7,"clip_id":12,"isaretler":[{"ms":2000,"skor":1.0,"kanit":"a","yaklasik":false,"kanal":"yazi"},)"
      R"({"ms":1500,"skor":0.5,"yaklasik":false,"kanal":"goruntu"}],"aranamayan":[{"kanal":"konusma","sebep":"x"}]})");
  // A missing request number is written as null, unlike a missing kanit, whose key is left out.
  // Empty lists stay in the answer as empty arrays.
  EXPECT_EQ(in_clip_answer_json(std::nullopt, 3, {}, {}).dump(),
            R"({"istek":null,"clip_id":3,"isaretler":[],"aranamayan":[]})");
}

TEST(InClipRegistry, ANewerSearchOrACancelEndsTheCurrentOne) {
  // The entries live outside this test's own variables, so the test ends both of its searches
  // before it returns.
  const auto first = register_in_clip_search(501, 1);
  EXPECT_TRUE(in_clip_search_is_current(first));
  const auto second = register_in_clip_search(501, 2);
  // Registering for the same clip is enough to end the older search; the two request numbers need
  // not match.
  EXPECT_FALSE(in_clip_search_is_current(first));
  EXPECT_TRUE(in_clip_search_is_current(second));
  // Releasing the superseded token leaves the newer entry alone.
  release_in_clip_search(first);
  EXPECT_TRUE(in_clip_search_is_current(second));
  // Another clip is its own entry.
  const auto other = register_in_clip_search(502, std::nullopt);
  // A cancel must name the request number of the current entry. The entry of 501 carries 2, so 9
  // ends nothing.
  EXPECT_FALSE(cancel_in_clip_search(501, 9));
  EXPECT_FALSE(cancel_in_clip_search(502, 1));  // the entry has no request number
  EXPECT_TRUE(in_clip_search_is_current(second));
  EXPECT_TRUE(cancel_in_clip_search(501, 2));
  EXPECT_FALSE(in_clip_search_is_current(second));
  // The entry went with the successful cancel two lines up, so a further cancel finds nothing to
  // end, even without a number.
  EXPECT_FALSE(cancel_in_clip_search(501, std::nullopt));
  // The search of 502 was registered without a number, and a cancel without one reaches it.
  EXPECT_TRUE(cancel_in_clip_search(502, std::nullopt));
  EXPECT_FALSE(in_clip_search_is_current(other));
}

// Nothing is added to the base fixture; the class gives these tests a suite name of their own.
class ClipSearchCacheTest : public testing::CatalogueStateTest {};

// Each stored vector points along a different axis, so a loaded one tells which write it came
// from. The index must be below 768, as it is not checked.
std::vector<float> unit(std::size_t at) {
  std::vector<float> v(768, 0.0F);
  v[at] = 1.0F;
  return v;
}

TEST_F(ClipSearchCacheTest, VectorsAreKeptPerTimeAndModelAndForeignOnesDropped) {
  const auto clip = add_file("/v/a.mov", 1);
  ASSERT_TRUE(store_clip_search_vector(db(), clip, 1500, "m1", unit(0)));
  // File, time and model together identify a vector. This call overwrites the one above, while the
  // same time under "m2" below becomes a separate entry.
  ASSERT_TRUE(store_clip_search_vector(db(), clip, 1500, "m1", unit(1)));  // replaces
  ASSERT_TRUE(store_clip_search_vector(db(), clip, 4500, "m1", unit(2)));
  ASSERT_TRUE(store_clip_search_vector(db(), clip, 1500, "m2", unit(3)));
  // A bad vector is refused and nothing is written.
  std::vector<float> bad = unit(0);
  bad[5] = std::nanf("");
  EXPECT_FALSE(store_clip_search_vector(db(), clip, 7500, "m1", bad));
  // A vector of zeros has no direction to compare, and it is refused like the one holding NaN.
  EXPECT_FALSE(store_clip_search_vector(db(), clip, 7500, "m1", std::vector<float>(768, 0.0F)));
  // A blob of a length that is no float list is skipped when loading.
  must(
      db().execute("INSERT INTO moments (file_id, start_ms, kind, vec, source, model) VALUES (?1, "
                   "9000, 'visual', "
                   "x'0102', 'clip_search', 'm1')",
                   clip));
  auto loaded = load_clip_search_vectors(db(), clip, "m1");
  ASSERT_TRUE(loaded);
  // Three rows carry "m1" at this point: 1500, 4500 and the two-byte blob at 9000. The blob is
  // left out without failing the load, and the rest arrive in time order.
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ((*loaded)[0].first, 1500);
  // Axis 1 was written second, which proves the replacement and not just the row count.
  EXPECT_EQ((*loaded)[0].second, unit(1));
  EXPECT_EQ((*loaded)[1].first, 4500);
  EXPECT_EQ(count("SELECT COUNT(*) FROM moments WHERE start_ms = 7500"), 0);

  ASSERT_TRUE(drop_foreign_clip_search_vectors(db(), clip, "m2"));
  // The rows of "m1" are gone, the unreadable blob among them. Together with the next count this
  // shows that the one survivor belongs to "m2".
  EXPECT_EQ(count("SELECT COUNT(*) FROM moments WHERE source = 'clip_search'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM moments WHERE source = 'clip_search' AND model = 'm2'"), 1);
}

}  // namespace
}  // namespace corvak::klipte_ara
