// The frame-vector cache following a real catalogue: warm reads nothing, a
// changed file is re-read alone and goes last, a deleted file leaves, bad
// blobs are skipped, a log that lost track or another model loads in full,
// and the clip means are shared per generation.
#include "sense/frame_vector_cache.h"

#include <gtest/gtest.h>

#include "db/change_notification.h"
#include "makine/candidates.h"
#include "metin_vektor.h"
#include "search/clip_catalogue.h"

namespace corvak::sense {
namespace {

using Rows = std::vector<std::pair<std::int64_t, std::int64_t>>;  // (file, start_ms)

class SenseFrameCacheTest : public testing::ClipCatalogueTest {
 protected:
  // The cache is reached through free functions and outlives a fixture, so it is dropped before
  // and after each test. Otherwise rows from the previous test's catalogue could be taken for warm
  // ones.
  void SetUp() override {
    ClipCatalogueTest::SetUp();
    drop_frame_vector_cache();
  }
  void TearDown() override { drop_frame_vector_cache(); }

  const std::string& model() { return makine::visual_model_id(); }

  // Inserts one vector and does not report the file as changed; a test that wants the cache to
  // notice calls record_changed_file_ids itself. The dim column is 2 whatever the length of the
  // values, and an empty model_id means the current model.
  void stored(std::int64_t file, std::int64_t start_ms, std::vector<float> values,
              const std::string& model_id = "") {
    auto insert = db().prepare(
        "INSERT INTO embeddings (file_id, start_ms, model, dim, vec) VALUES (?1, ?2, ?3, 2, ?4)");
    ASSERT_TRUE(insert);
    ASSERT_TRUE(insert->bind_all(file, start_ms, model_id.empty() ? model() : model_id));
    ASSERT_TRUE(insert->bind_blob(4, metin_vektor::vector_to_blob(values)));
    ASSERT_TRUE(insert->run());
  }

  // Keeps the order of the cache, because the tests check where a file's rows end up as well as
  // which rows there are.
  Rows rows_of(const FrameVectorGuard& guard) {
    Rows out;
    for (const auto& r : guard.rows()) out.emplace_back(r.file_id, r.time);
    return out;
  }
  // The guard is local and ends with this call; the caller gets copied pairs. A test can therefore
  // change the catalogue and lock again without still holding the cache. warm() is expected to be
  // true only when nothing had to be read.
  Rows locked_rows(bool expect_warm) {
    auto guard = lock_frame_vector_cache(db());
    EXPECT_TRUE(guard);
    if (!guard) return {};
    EXPECT_EQ(guard->warm(), expect_warm);
    return rows_of(*guard);
  }
};

TEST_F(SenseFrameCacheTest, WarmCallReadsNothing) {
  const auto a = add("/a.mov");
  stored(a, 0, {1, 0});
  EXPECT_EQ(locked_rows(false), (Rows{{a, 0}}));
  sql("DROP TABLE embeddings");  // a second read would now fail
  EXPECT_EQ(locked_rows(true), (Rows{{a, 0}}));
}

TEST_F(SenseFrameCacheTest, OnlyChangedFilesAreReadAgainAndGoLast) {
  const auto a = add("/a.mov"), b = add("/b.mov"), c = add("/c.mov");
  stored(a, 0, {1, 0});
  stored(b, 0, {1, 0});
  stored(c, 0, {1, 0});
  EXPECT_EQ(locked_rows(false), (Rows{{a, 0}, {b, 0}, {c, 0}}));

  // Both a and b gain a row but only b is reported. The result below shows b's rows removed, read
  // again and added after c, while a still has its single old row.
  stored(b, 500, {0, 1});
  stored(a, 500, {0, 1});  // not reported: must not appear
  db::record_changed_file_ids({b});
  EXPECT_EQ(locked_rows(false), (Rows{{a, 0}, {c, 0}, {b, 0}, {b, 500}}));

  // The file is only marked as deleted and its embedding stays in the table, so the row has to
  // leave because of the mark on the file.
  sql("UPDATE files SET deleted_at = 1 WHERE id = " + std::to_string(c));
  db::record_changed_file_ids({c});
  EXPECT_EQ(locked_rows(false), (Rows{{a, 0}, {b, 0}, {b, 500}})) << "a deleted file leaves";
}

TEST_F(SenseFrameCacheTest, MalformedRowsAreSkippedByBothLoaders) {
  const auto a = add("/a.mov");
  stored(a, 0, {1, 0});
  sql("DROP TABLE embeddings");
  // The loose table takes what the real one refuses, as an old file might hold.
  sql("CREATE TABLE embeddings (id INTEGER PRIMARY KEY, file_id INTEGER, start_ms, model TEXT, "
      "dim INTEGER, vec)");
  // Quoted here because the model name is pasted into the statement as an SQL literal.
  const std::string m = "'" + model() + "'";
  sql("INSERT INTO embeddings (file_id, start_ms, model, dim, vec) VALUES "
      "(" +
      std::to_string(a) + ", 0, " + m +
      ", 2, x'0000803f00000000'),"  // {1, 0}
      "(" +
      std::to_string(a) + ", 1, " + m +
      ", 2, x'000000000000'),"  // 6 bytes
      "(" +
      std::to_string(a) + ", 2, " + m +
      ", 2, x''),"  // empty
      "(" +
      std::to_string(a) + ", 3, " + m +
      ", 2, NULL),"  // no blob
      "(" +
      std::to_string(a) + ", 'x', " + m +
      ", 2, x'0000803f00000000'),"  // time not a number
      "(" +
      std::to_string(a) + ", 5, " + m + ", 2, x'000000000000803f')");  // {0, 1}
  // Of the six rows only the first and the last have both a numeric time and a blob of the full
  // length. The bad rows between them do not stop the load.
  EXPECT_EQ(locked_rows(false), (Rows{{a, 0}, {a, 5}}));
  const std::int64_t ids[] = {a};
  // The second loader reads the given files directly, without the cache, and has to skip the same
  // rows. An empty list of ids gives an empty result, neither an error nor the whole catalogue.
  auto direct = load_frame_vectors_for_files(db(), model(), ids);
  ASSERT_TRUE(direct);
  ASSERT_EQ(direct->size(), 2u);
  EXPECT_EQ((*direct)[1].vector, (std::vector<float>{0, 1}));
  auto none = load_frame_vectors_for_files(db(), model(), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(SenseFrameCacheTest, LostTrackOrAnotherModelLoadsInFull) {
  const auto a = add("/a.mov");
  stored(a, 0, {1, 0});
  // Same file and same time under another model: it must stay out of the default load and be the
  // only row in the last check.
  stored(a, 0, {0, 1}, "another@s1");
  EXPECT_EQ(locked_rows(false), (Rows{{a, 0}}));

  struct Case {
    const char* name;
    std::function<void()> lose_track;
  } cases[] = {
      {"log overflow",
       [] {
         // One id more than the log can hold. The ids start at 100000, away from those of this
         // small catalogue, so the new row cannot be found by following them and has to come from
         // a full load.
         std::vector<std::int64_t> many(db::kChangedFilesCapacity + 1);
         for (std::size_t i = 0; i < many.size(); ++i)
           many[i] = 100000 + static_cast<std::int64_t>(i);
         db::record_changed_file_ids(many);
       }},
      {"catalogue replaced", [] { db::clear_changed_file_log(); }},
  };
  std::int64_t start = 100;
  for (const auto& c : cases) {
    stored(a, start, {1, 0});  // not reported by id: only a full load finds it
    c.lose_track();
    const Rows got = locked_rows(false);
    // The first case runs with start = 100 and expects the original row plus the new one, 2 in
    // all. The second runs with start = 200 and expects 2 + 1 = 3, since its row joins the earlier
    // ones.
    EXPECT_EQ(got.size(), static_cast<std::size_t>(2 + (start - 100) / 100)) << c.name;
    EXPECT_EQ(got.back(), (Rows::value_type{a, start})) << c.name;
    start += 100;
  }

  // The catalogue has not changed since the last load; the different model alone makes the cache
  // cold.
  auto other = lock_frame_vector_cache(db(), "another@s1");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->warm());
  ASSERT_EQ(other->count(), 1u);
  EXPECT_EQ(other->rows()[0].vector, (std::vector<float>{0, 1})) << "the other model only";
}

TEST_F(SenseFrameCacheTest, ClipMeansUseTheFirstLengthAndAreSharedPerGeneration) {
  const auto mixed = add("/mixed.mov"), zero = add("/zero.mov");
  // The two vectors of length 2 add up to (3, 4), which has length 5, so the normalised mean is
  // (0.6, 0.8). The vector of length 3 has to be left out instead of spoiling the sum.
  stored(mixed, 0, {3, 0});
  stored(mixed, 100, {1, 2, 3});  // another length: ignored
  stored(mixed, 200, {0, 4});
  // These cancel out exactly. Normalising the sum would divide by zero, so it is expected to stay
  // (0, 0).
  stored(zero, 0, {1, -1});
  stored(zero, 100, {-1, 1});
  auto means = clip_mean_vectors(db());
  ASSERT_TRUE(means);
  ASSERT_TRUE(means->contains(mixed));
  EXPECT_NEAR(means->at(mixed)[0], 0.6f, 1e-6);
  EXPECT_NEAR(means->at(mixed)[1], 0.8f, 1e-6);
  EXPECT_EQ(means->at(zero), (std::vector<float>{0, 0})) << "a zero sum stays zero";
  EXPECT_EQ(clip_mean_vectors(db()).get(), means.get()) << "same generation, same map";

  // The sum for this clip becomes (1, 0). The new value must appear in a new map, because callers
  // may still be reading the one they were given.
  stored(zero, 200, {1, 0});
  db::record_changed_file_ids({zero});
  auto after = clip_mean_vectors(db());
  ASSERT_TRUE(after);
  EXPECT_NE(after.get(), means.get());
  EXPECT_EQ(means->at(zero), (std::vector<float>{0, 0})) << "a handed-out map never changes";
  EXPECT_EQ(after->at(zero), (std::vector<float>{1, 0}));
}

}  // namespace
}  // namespace corvak::sense
