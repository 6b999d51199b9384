// The sidebar's lists and the automatic filter chips on a real catalogue,
// with the undo helpers the edit commands share: counts of clips still in
// the library, name order, the JSON form of a chip, the newest group that
// can be undone, and the similar-clips context the chips are counted in.
#include "katalog/listings.h"

#include <gtest/gtest.h>

#include <set>

#include "katalog/annotations.h"
#include "katalog/collections.h"
#include "katalog/undo_commands.h"
#include "komut/katalog/katalog_fixture.h"
#include "makine/models.h"
#include "runtime/error_text.h"
#include "search/clip_catalogue.h"
#include "surec/helper_folder.h"

namespace corvak::katalog {
namespace {

using search::FilterChip;
using Chips = std::vector<FilterChip>;

// Leaves the request's other fields at their defaults, so a test states only the scope and the
// anchor clip. An anchor of 0 is how the tests below ask for a scope without an anchor.
AutoFilterRequest in_scope(std::string scope, std::int64_t anchor) {
  AutoFilterRequest request;
  request.scope = std::move(scope);
  request.anchor = anchor;
  return request;
}

// Adds readers that unwrap each answer and mark the test failed when the query fails. TearDown
// drops the helper folder override that the last test sets below its own root(), so it cannot
// reach a test that runs later in the same process.
class ListingsTest : public corvak::testing::ClipCatalogueTest {
 protected:
  void TearDown() override { set_test_helper_folder({}); }

  // A failed query is recorded by EXPECT_TRUE and then read as an empty list, so the caller goes
  // on without touching a missing value.
  Chips collections() {
    auto listed = list_collections_with_counts(db());
    EXPECT_TRUE(listed) << listed.error().message;
    return listed.value_or(Chips{});
  }
  Chips tags() {
    auto listed = list_tags_with_counts(db());
    EXPECT_TRUE(listed) << listed.error().message;
    return listed.value_or(Chips{});
  }
  // The outer layer is a failed query, the inner one a log with nothing to undo. Both come back as
  // nullopt, but only the first marks the test failed.
  std::optional<std::int64_t> newest() {
    auto group = newest_live_undo_group(db());
    EXPECT_TRUE(group) << group.error().message;
    return group.value_or(std::nullopt);
  }
  // A missing chip adds a failure and gives -1, so an expected 0 means that the chip is present
  // and counts no clips.
  std::int64_t chip_count(const Chips& chips, const std::string& name) {
    for (const auto& chip : chips)
      if (chip.name == name) return chip.count;
    ADD_FAILURE() << "no chip " << name;
    return -1;
  }
};

TEST_F(ListingsTest, AnEmptyCatalogueListsNothing) {
  EXPECT_EQ(collections(), Chips{});
  EXPECT_EQ(tags(), Chips{});
}

TEST_F(ListingsTest, CollectionsCountOnlyClipsInTheLibrary) {
  const std::int64_t clip = add("/a.mov");
  // Gece has no clips and a NULL slot, Sahil one clip and slot 3: a collection without clips must
  // still be listed, with count 0.
  sql("INSERT INTO collections (id, name, yuva, created_at) VALUES (2, 'Sahil', 3, 1), "
      "(1, 'Gece', NULL, 1);"
      "INSERT INTO collection_items (collection_id, file_id, sort_order) VALUES (2, " +
      std::to_string(clip) + ", 1)");
  // The collection's name travels in the chip's third member, the label; the second stays empty.
  // The last member is the slot.
  EXPECT_EQ(collections(), (Chips{{1, "", "Gece", 0, std::nullopt, std::nullopt},
                                  {2, "", "Sahil", 1, std::nullopt, 3}}));
  // Only deleted_at changes here and the collection_items row stays. The count drops to 0 and
  // returns to 1 without the membership being written again.
  sql("UPDATE files SET deleted_at = 7");
  EXPECT_EQ(collections().at(1).count, 0);
  sql("UPDATE files SET deleted_at = NULL");
  EXPECT_EQ(collections().at(1).count, 1);

  // The page keys its entries by the four members; the slot only when set.
  nlohmann::ordered_json listed = collections();
  // ordered_json keeps keys in insertion order, so comparing the dumped text pins the order of the
  // members as well as their values.
  EXPECT_EQ(listed.dump(), R"([{"id":1,"name":"","label":"Gece","count":0},)"
                           R"({"id":2,"name":"","label":"Sahil","count":1,"yuva":3}])");
}

TEST_F(ListingsTest, TagsComeInNameOrderWithoutRegardToCase) {
  const std::int64_t a = add("/a.mov");
  const std::int64_t b = add("/b.mov", "deleted_at = 3");
  // Clip b is out of the library. So apple, on both clips, counts 1, Banana, only on b, counts 0
  // but is still listed, and cherry counts 1. Apple's one counted link is an 'auto' one, so the
  // source of a tag makes no difference. Plain byte order would put Banana first, as capitals sort
  // before small letters.
  sql("INSERT INTO tags (id, name) VALUES (1, 'cherry'), (2, 'Banana'), (3, 'apple');"
      "INSERT INTO file_tags (file_id, tag_id, source) VALUES (" +
      std::to_string(a) + ", 1, 'manual'), (" + std::to_string(a) + ", 3, 'auto'), (" +
      std::to_string(b) + ", 3, 'manual'), (" + std::to_string(b) + ", 2, 'manual')");
  EXPECT_EQ(tags(), (Chips{{3, "", "apple", 1, std::nullopt, std::nullopt},
                           {2, "", "Banana", 0, std::nullopt, std::nullopt},
                           {1, "", "cherry", 1, std::nullopt, std::nullopt}}));
  nlohmann::ordered_json first = tags().front();
  EXPECT_EQ(first.dump(), R"({"id":3,"name":"","label":"apple","count":1})");
}

TEST_F(ListingsTest, TheNewestUndoableGroupPassesOverClipsRemovedLater) {
  EXPECT_EQ(newest(), std::nullopt);
  const std::int64_t clip = add("/a.mov");
  const std::string id = std::to_string(clip);
  sql("INSERT INTO eylemler (grup, tur, file_id, onceki, sonraki, created_at) VALUES "
      "(4, 'state', " +
      id + ", NULL, 'keep', 1)");
  EXPECT_EQ(newest(), 4);
  sql("INSERT INTO eylemler (grup, tur, file_id, onceki, sonraki, created_at) VALUES "
      "(5, 'kutuphaneden_cikar', " +
      id +
      ", NULL, '1', 2);"
      "UPDATE files SET deleted_at = 2 WHERE id = " +
      id);
  // The clip is now out of the library, yet group 5 is the answer: a removal has to stay undoable
  // although the clip it names is deleted.
  EXPECT_EQ(newest(), 5);
  // Undoing the removal brings the clip back, and its state change with it.
  sql("UPDATE eylemler SET undone_at = 3 WHERE grup = 5; UPDATE files SET deleted_at = NULL");
  EXPECT_EQ(newest(), 4);
  // Both groups now carry undone_at, so nothing is left to undo.
  sql("UPDATE eylemler SET undone_at = 4 WHERE grup = 4");
  EXPECT_EQ(newest(), std::nullopt);
}

TEST_F(ListingsTest, TaggingRecordsOnlyClipsNewToTheTagOnce) {
  // Clip 5 is asked for twice and gets one row; clip 9 already has the tag and gets none. Undoing
  // therefore cannot take the tag from a clip that had it before. The tag's name is kept in
  // onceki.
  const auto rows = tag_undo_rows({5, 5, 9}, {9}, "Drone");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].file_id, 5);
  EXPECT_EQ(rows[0].onceki, "Drone");
  EXPECT_EQ(rows[0].sonraki, "1");
  EXPECT_TRUE(tag_undo_rows({9}, {9}, "Drone").empty());
}

TEST_F(ListingsTest, TheChipContextIsTheSimilarListingsClips) {
  // 1024 and 1025 differ in one bit, so b is a near copy of a. The value -1 has every bit set and
  // is 63 of 64 bits away from 1024, which keeps c out. All three are 720 by 1280 and so count as
  // vertical.
  const std::int64_t anchor = add("/a.mov", "dhash = 1024, width = 720, height = 1280");
  const std::int64_t retake = add("/b.mov", "dhash = 1025, width = 720, height = 1280");
  add("/c.mov", "dhash = -1, width = 720, height = 1280");

  auto plain = auto_filter_context(db(), {});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->scope, "all");
  EXPECT_EQ(plain->filters, std::vector<std::string>{});
  EXPECT_EQ(plain->ids, std::nullopt);

  auto retakes = auto_filter_context(db(), in_scope("retake", anchor));
  ASSERT_TRUE(retakes) << retakes.error();
  // The anchor is part of its own listing and comes first.
  EXPECT_EQ(retakes->ids, (std::vector<std::int64_t>{anchor, retake}));
  // Without an anchor there is no id list, just as for the whole library, but the scope stays
  // "retake". The scope is what tells the two apart: the chips below count 3 for the plain request
  // and 0 for this one.
  auto unanchored = auto_filter_context(db(), in_scope("retake", 0));
  ASSERT_TRUE(unanchored);
  EXPECT_EQ(unanchored->scope, "retake");
  EXPECT_EQ(unanchored->ids, std::nullopt);

  auto all = auto_filter_chips(db(), {});
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(chip_count(*all, "vertical"), 3);
  auto near = auto_filter_chips(db(), in_scope("retake", anchor));
  ASSERT_TRUE(near) << near.error();
  EXPECT_EQ(chip_count(*near, "vertical"), 2);
  auto none = auto_filter_chips(db(), in_scope("retake", 0));
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(chip_count(*none, "vertical"), 0);
}

TEST_F(ListingsTest, SceneChipsOfAnUnanalysedClipAnswerTheLookupsError) {
  const std::int64_t anchor = add("/a.mov", "dhash = 1024");
  // No helper or model files have been set up yet, so the answer is that the visual search is
  // unavailable, not a list of chips with zeros.
  auto unavailable = auto_filter_chips(db(), in_scope("semantic", anchor));
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error(), error_key_message("error.backend.visual_unavailable"));

  write_file("helpers/corvak-embedder", "", true);
  set_test_helper_folder(root() / "helpers");
  for (const char* name : {"vision.onnx", "text.onnx", "tokenizer.json", "manifest.json"})
    write_file(std::filesystem::relative(makine::visual_model_dir() / name, root()), "x");
  auto pending = auto_filter_chips(db(), in_scope("semantic", anchor));
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error(), error_key_message("error.backend.visual_pending"));
}

}  // namespace
}  // namespace corvak::katalog
