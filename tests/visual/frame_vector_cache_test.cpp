// The frame-vector cache over a real catalogue: the current model's vectors
// of live files only, unreadable rows skipped, warm while nothing changed,
// loaded again once files changed, and a poisoned lock reported as busy.
#include "visual.h"

#include <gtest/gtest.h>

#include "db/change_notification.h"
#include "makine/candidates.h"
#include "metin_vektor.h"
#include "search/clip_catalogue.h"

namespace corvak::visual {
namespace {

// The cache outlives a test, so it is dropped before and after each one. Otherwise the first lock
// could find it warm with another catalogue's rows.
class FrameVectorCacheTest : public testing::ClipCatalogueTest {
 protected:
  void SetUp() override {
    ClipCatalogueTest::SetUp();
    drop_frame_vector_cache();
  }
  void TearDown() override { drop_frame_vector_cache(); }

  // The dimension is fixed at 2 whatever the blob holds, which lets a test store rows whose bytes
  // do not match it. A failed ASSERT here leaves just this helper, and the calling test goes on.
  void stored(std::int64_t file, std::int64_t start_ms, const std::string& model,
              std::vector<std::byte> blob) {
    auto insert = db().prepare(
        "INSERT INTO embeddings (file_id, start_ms, model, dim, vec) VALUES (?1, ?2, ?3, 2, ?4)");
    ASSERT_TRUE(insert);
    ASSERT_TRUE(insert->bind_all(file, start_ms, model));
    ASSERT_TRUE(insert->bind_blob(4, blob));
    ASSERT_TRUE(insert->run());
  }
  static std::vector<std::byte> blob(std::vector<float> values) {
    return metin_vektor::vector_to_blob(values);
  }
};

// Of six rows two remain. The others belong to another model or a deleted file, or hold 3 bytes,
// which is no whole number of 4-byte floats, or none at all. One bad row does not fail the load.
TEST_F(FrameVectorCacheTest, LoadsTheCurrentModelsLiveVectors) {
  const std::string& model = makine::visual_model_id();
  const std::int64_t live = add("/a.mov");
  const std::int64_t gone = add("/b.mov", "deleted_at = 1");
  stored(live, 0, model, blob({0.6f, 0.8f}));
  stored(live, 500, model, blob({1.0f, 0.0f}));
  stored(live, 900, "another-model@s1", blob({1.0f, 0.0f}));
  stored(gone, 0, model, blob({1.0f, 0.0f}));
  stored(live, 1000, model, {std::byte{1}, std::byte{2}, std::byte{3}});  // ragged
  stored(live, 1100, model, {});                                          // empty

  auto first = lock_frame_vector_cache(db());
  ASSERT_TRUE(first) << int(first.error());
  EXPECT_FALSE(first->warm());
  ASSERT_EQ(first->count(), 2u);
  EXPECT_EQ(first->rows()[0].file_id, live);
  EXPECT_EQ(first->rows()[0].time, 0);
  EXPECT_EQ(first->rows()[0].vector, (std::vector<float>{0.6f, 0.8f}));
  EXPECT_EQ(first->rows()[1].time, 500);
}

TEST_F(FrameVectorCacheTest, WarmUntilFilesChange) {
  const std::int64_t clip = add("/a.mov");
  stored(clip, 0, makine::visual_model_id(), blob({1.0f, 0.0f}));
  {
    // The inner scope lets go of the handle before the cache is locked again below.
    auto loaded = lock_frame_vector_cache(db());
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->warm());
  }
  // Inserted straight into the table with no change notice, so the cache stays warm and keeps its
  // one row.
  stored(clip, 700, makine::visual_model_id(), blob({0.0f, 1.0f}));
  {
    auto warm = lock_frame_vector_cache(db());
    ASSERT_TRUE(warm);
    EXPECT_TRUE(warm->warm());
    EXPECT_EQ(warm->count(), 1u) << "nothing said the files changed";
  }
  // Recording the clip as changed is what makes the next lock read the table again and find both
  // rows.
  db::record_changed_file_ids({clip});
  auto reloaded = lock_frame_vector_cache(db());
  ASSERT_TRUE(reloaded);
  EXPECT_FALSE(reloaded->warm());
  EXPECT_EQ(reloaded->count(), 2u);
}

TEST_F(FrameVectorCacheTest, FailuresAreSkipCodes) {
  poison_frame_vector_cache_for_tests(true);
  auto poisoned = lock_frame_vector_cache(db());
  // Lifted before the checks, because a failed ASSERT would leave the test with the lock still
  // poisoned.
  poison_frame_vector_cache_for_tests(false);
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error(), kCacheBusy);

  // Nothing has been loaded in this test yet, so the next lock has to read the missing table and
  // cannot answer from a warm cache.
  sql("DROP TABLE embeddings");
  auto unreadable = lock_frame_vector_cache(db());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), kCacheUnreadable);

  EXPECT_EQ(clip_mean_vectors(db()), nullptr) << "unreadable vectors give no means";
}

}  // namespace
}  // namespace corvak::visual
