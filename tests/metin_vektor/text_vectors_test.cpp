// Storing text vectors and searching them: the blob format, the checks before
// any write, the store that only lands on unchanged moments, and the cache
// with its stamp, its fall-back scan and supersession.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "makine/generations.h"
#include "metin_motoru/text_engine_support.h"
#include "metin_vektor.h"
#include "support/catalogue_state.h"

namespace corvak::metin_vektor {
namespace {

using Pairs = std::vector<std::pair<MomentRow, std::vector<float>>>;

// A unit vector at cosine `c` to the first axis, turned towards `axis`.
std::vector<float> at_cosine(float c, std::size_t axis = 1) {
  // The squares add up to 1, so the first component is the cosine to the query: c = 0.6 gives 0.6
  // and 0.8. Keep c within -1 and 1, or the root is NaN, and axis between 1 and 383; axis 0 would
  // overwrite c.
  std::vector<float> v(kTextDim, 0.0f);
  v[0] = c;
  v[axis] = std::sqrt(1 - c * c);
  return v;
}

// The first axis itself, so a stored unit vector scores exactly what its first component says.
std::vector<float> query() { return at_cosine(1.0f); }

class TextVectorsTest : public corvak::testing::CatalogueStateTest {
 protected:
  void SetUp() override {
    CatalogueStateTest::SetUp();
    corvak::testing::install_text_model();
    drop_text_vector_cache();
  }
  void TearDown() override {
    drop_text_vector_cache();
    corvak::testing::end_text_engine_test();
  }

  // Returns the row with the very values it inserted. The store compares a moment with the table
  // before writing, so a field that differed here would make it skip the vector.
  MomentRow add_moment(std::int64_t file, const std::string& kind, const std::string& text,
                       std::int64_t start = 0) {
    must(db().execute(
        "INSERT INTO moments (file_id, start_ms, end_ms, kind, text) VALUES (?1, ?2, ?3, ?4, ?5)",
        file, start, start + 1000, kind, text));
    return MomentRow{db().last_insert_rowid(), file, start, start + 1000, kind, text};
  }

  // A moment with its stored vector.
  MomentRow stored(std::int64_t file, const std::string& kind, std::vector<float> v) {
    MomentRow m = add_moment(file, kind, "metin " + std::to_string(file));
    Pairs pairs{{m, std::move(v)}};
    // Goes through the real store, which also raises the search data generation, so a cache built
    // earlier becomes stale with each call.
    auto n = store_text_vectors(db(), pairs);
    EXPECT_TRUE(n.has_value() && *n == 1u);
    return m;
  }

  // Searches with the first-axis query. By default both kinds take part and no token is passed, so
  // nothing can supersede the search.
  runtime::Expected<std::vector<TextVectorHit>> lookup(TextWants wants = {},
                                                       const Token& token = std::nullopt) {
    const auto q = query();
    return text_vector_lookup(db(), q, vector_norm(q), wants, token);
  }
};

// 1.0f is 0x3F800000 and -2.0f is 0xC0000000; with the lowest byte first they become 00 00 80 3F
// and 00 00 00 C0. Stored catalogues depend on this layout, and no values give an empty blob.
TEST(VectorBlob, LittleEndianFloatsInOrder) {
  const float values[] = {1.0f, -2.0f};
  const auto blob = vector_to_blob(values);
  const std::vector<std::byte> expected = {std::byte{0x00}, std::byte{0x00}, std::byte{0x80},
                                           std::byte{0x3F}, std::byte{0x00}, std::byte{0x00},
                                           std::byte{0x00}, std::byte{0xC0}};
  EXPECT_EQ(blob, expected);
  EXPECT_TRUE(vector_to_blob({}).empty());
}

// The valid pair stands before the bad one in each batch. A store that checked and wrote pair by
// pair would leave the first vector behind; checking the whole batch first leaves the table empty.
TEST_F(TextVectorsTest, EveryVectorIsCheckedBeforeAnythingIsWritten) {
  const std::int64_t file = add_file("/v/a.mov", 1);
  const MomentRow good = add_moment(file, "transcript", "iyi");
  const MomentRow bad = add_moment(file, "transcript", "kötü");
  auto with = [](std::vector<float> v) { return v; };
  std::vector<float> nan_vector = at_cosine(0.5f);
  // NaN compares unequal to everything, so a test for a zero norm alone would let this vector
  // through.
  nan_vector[3] = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> bad;
    std::string error;
  } cases[] = {
      {std::vector<float>(kTextDim, 0.0f), "sıfır norm"},
      {{}, "boş vektör"},
      {nan_vector, "sonlu olmayan eleman"},
      {with(std::vector<float>(383, 0.1f)), "boyut 383, beklenen 384"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Must be the same after the refusal: nothing was written, so existing caches still cover the
    // table.
    const std::uint64_t before = makine::search_data_generation().load();
    Pairs pairs{{good, at_cosine(0.9f)}, {bad, c.bad}};
    auto n = store_text_vectors(db(), pairs);
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error(), c.error);
    EXPECT_EQ(count("SELECT COUNT(*) FROM metin_embeddings"), 0) << "not even the valid pair";
    EXPECT_EQ(makine::search_data_generation().load(), before);
  }
}

// Four pairs go in and one lands. The others show the reasons for a skip: the text changed since
// it was read, the text is blank, or the file is marked deleted. A skip is not an error; it only
// lowers the returned count.
TEST_F(TextVectorsTest, AVectorLandsOnlyOnAnUnchangedMomentOfALiveFile) {
  const std::int64_t file = add_file("/v/a.mov", 1);
  const std::int64_t gone = add_file("/v/gone.mov", 1);
  const MomentRow kept = add_moment(file, "transcript", "deniz");
  const MomentRow changed = add_moment(file, "ocr", "eski");
  const MomentRow blank = add_moment(file, "transcript", "  ");
  const MomentRow removed = add_moment(gone, "transcript", "yok");
  // Changes the table only; the row held in changed still says "eski", as it would if the moment
  // were edited while its vector was being computed.
  must(db().execute("UPDATE moments SET text = 'yeni' WHERE id = ?1", changed.id));
  must(db().execute("UPDATE files SET deleted_at = 5 WHERE id = ?1", gone));
  std::vector<float> scaled = at_cosine(0.6f);
  // 0.6 and 0.8 become 4.2 and 5.6, a vector of length 7. Without scaling back, the score at the
  // end would be 4.2 and not 0.6.
  for (float& x : scaled) x *= 7;  // stored as a unit vector all the same

  const std::uint64_t before = makine::search_data_generation().load();
  Pairs pairs{{kept, scaled},
              {changed, at_cosine(0.5f)},
              {blank, at_cosine(0.5f)},
              {removed, at_cosine(0.5f)}};
  auto n = store_text_vectors(db(), pairs);
  ASSERT_TRUE(n.has_value()) << n.error();
  EXPECT_EQ(*n, 1u);
  // One step for the whole batch, not one per pair.
  EXPECT_EQ(makine::search_data_generation().load(), before + 1);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM metin_embeddings WHERE moment_id = " + std::to_string(kept.id) +
            " AND model = 'intfloat/multilingual-e5-small@1' AND dim = 384 AND "
            "length(vec) = 1536"),
      1);

  // A store that writes nothing still moves the counter.
  Pairs none{{changed, at_cosine(0.5f)}};
  ASSERT_TRUE(store_text_vectors(db(), none).has_value());
  EXPECT_EQ(makine::search_data_generation().load(), before + 2);

  auto hits = lookup();
  ASSERT_TRUE(hits.has_value()) << hits.error().message();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].moment, kept);
  EXPECT_NEAR((*hits)[0].score, 0.6f, 1e-6);
}

// Clip a has two moments at 0.8 and one at 0.3, clip b one at 0.9. The result is b, then a with
// its first moment: a clip appears once, and equal scores go to the lower id.
TEST_F(TextVectorsTest, OneBestMomentPerClipTheLowerIdOnATie) {
  const std::int64_t a = add_file("/v/a.mov", 1), b = add_file("/v/b.mov", 1);
  const MomentRow first = stored(a, "transcript", at_cosine(0.8f, 1));
  // Another axis gives a different vector with the same cosine, so the tie comes from the score
  // and not from identical data.
  stored(a, "ocr", at_cosine(0.8f, 2));
  stored(a, "transcript", at_cosine(0.3f));
  const MomentRow other = stored(b, "ocr", at_cosine(0.9f));
  auto hits = lookup();
  ASSERT_TRUE(hits.has_value()) << hits.error().message();
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].moment, other);
  EXPECT_EQ((*hits)[1].moment.id, first.id);
  EXPECT_FLOAT_EQ((*hits)[1].score, 0.8f);
}

// Each combination of kinds runs twice, because the cache and the scan filter separately and must
// agree. With both kinds wanted, the clip at 0.7 comes before the one at 0.4.
TEST_F(TextVectorsTest, OnlyTheWantedKindsTakePart) {
  const std::int64_t spoken = add_file("/v/s.mov", 1), shown = add_file("/v/o.mov", 1);
  stored(spoken, "transcript", at_cosine(0.4f));
  stored(shown, "ocr", at_cosine(0.7f));
  struct Case {
    TextWants wants;
    std::vector<std::int64_t> files;
  } cases[] = {
      {{true, false}, {spoken}}, {{false, true}, {shown}}, {{true, true}, {shown, spoken}}};
  for (const Case& c : cases) {
    for (int pass = 0; pass < 2; ++pass) {  // the cache, then the scan (no model)
      SCOPED_TRACE(pass);
      if (pass == 1) std::filesystem::remove(corvak::testing::text_model_folder() / "model.onnx");
      auto hits = lookup(c.wants);
      ASSERT_TRUE(hits.has_value());
      std::vector<std::int64_t> files;
      for (const auto& h : *hits) files.push_back(h.moment.file_id);
      EXPECT_EQ(files, c.files);
      if (pass == 1) {
        EXPECT_FALSE(text_vector_cache_state().has_value()) << "a missing model drops the cache";
        // Puts the model back, so the next combination starts with the cache path again.
        corvak::testing::install_text_model();
      }
    }
  }
  const auto q = query();
  // With no kind wanted, the scan gives an empty success, not an error.
  auto none = scan_text_vectors(db(), q, vector_norm(q), {false, false}, std::nullopt);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// Five clips all come back, even those near -0.2; of ten, only the two at 0.90 and 0.89 remain.
// The floor therefore applies only once there are enough hits.
TEST_F(TextVectorsTest, FewHitsAreNeverCutManyAreCutAtTheFloor) {
  for (int n : {5, 10}) {
    SCOPED_TRACE(n);
    // Removes dependent rows before the rows they refer to. This bypasses the store, but the
    // stores that follow move the generation, so the old cache is not used.
    must(db().exec("DELETE FROM metin_embeddings; DELETE FROM moments; DELETE FROM files"));
    for (int i = 0; i < n; ++i) {
      // Two clear hits above a crowd of low scores.
      const float c = i < 2 ? 0.9f - 0.01f * i : -0.2f + 0.001f * i;
      stored(add_file("/v/" + std::to_string(i) + ".mov", 1), "transcript", at_cosine(c));
    }
    auto hits = lookup();
    ASSERT_TRUE(hits.has_value());
    EXPECT_EQ(hits->size(), n == 5 ? 5u : 2u);
    EXPECT_GT((*hits)[0].score, (*hits)[1].score);
  }
}

// The scan serves as the reference for the cache: for each choice of kinds both must give the same
// moments in the same order with the same scores.
TEST_F(TextVectorsTest, TheCacheFindsWhatTheScanFinds) {
  // Enough moments to span several scoring blocks and end in a partial
  // group, with clips whose moments are not stored next to each other.
  std::mt19937 rng(5);
  // The fixed seed makes the vectors the same on each run, so a mismatch can be repeated.
  std::normal_distribution<float> normal;
  std::vector<std::int64_t> files;
  for (int f = 0; f < 700; ++f) files.push_back(add_file("/v/" + std::to_string(f) + ".mov", 1));
  Pairs pairs;
  for (int m = 0; m < 2103; ++m) {
    std::vector<float> v(kTextDim);
    for (float& x : v) x = normal(rng);
    // Takes m = 7, 57, 107 and so on, 42 moments in all. The axis stays between 1 and 300, inside
    // the vector and off the first axis.
    if (m % 50 == 7) v = at_cosine(0.6f, 1 + m % 300);  // ties at one score
    // m * 7 modulo 700 repeats after 100 steps, so the moments fall on 100 clips, with neighbours
    // always on different ones. The tied moments land on clips 49 and 399 alone, 21 each, which
    // tests ties both within a clip and between two clips.
    pairs.push_back({add_moment(files[(m * 7) % files.size()], m % 3 == 0 ? "ocr" : "transcript",
                                "söz " + std::to_string(m), m),
                     std::move(v)});
  }
  ASSERT_EQ(store_text_vectors(db(), pairs), pairs.size());
  const TextWants wants[] = {{true, true}, {true, false}, {false, true}};
  for (const TextWants& w : wants) {
    SCOPED_TRACE(w.transcripts * 2 + w.screen_texts);
    auto cached = lookup(w);
    ASSERT_TRUE(cached.has_value());
    // Shows that the lookup really built a cache; had it fallen back to the scan, the comparison
    // below would compare the scan with itself.
    ASSERT_TRUE(text_vector_cache_state().has_value());
    const auto q = query();
    auto scanned = scan_text_vectors(db(), q, vector_norm(q), w, std::nullopt);
    ASSERT_TRUE(scanned.has_value());
    ASSERT_GT(scanned->size(), 8u);
    ASSERT_EQ(cached->size(), scanned->size());
    for (std::size_t i = 0; i < cached->size(); ++i) {
      EXPECT_EQ((*cached)[i].moment, (*scanned)[i].moment) << i;
      // Exact equality, without a tolerance: both paths must arrive at the same float, so a change
      // to the arithmetic in one has to be matched in the other.
      EXPECT_EQ((*cached)[i].score, (*scanned)[i].score) << i;
    }
  }
}

// Rows like these cannot come from the store, so they are inserted directly. Both are skipped with
// a log line while the good moment is still found.
TEST_F(TextVectorsTest, ABadStoredVectorIsLoggedAndNeverMatches) {
  const std::int64_t file = add_file("/v/a.mov", 1);
  const MomentRow good = stored(file, "transcript", at_cosine(0.5f));
  const MomentRow shortened = add_moment(add_file("/v/b.mov", 1), "transcript", "kısa");
  const MomentRow broken = add_moment(add_file("/v/c.mov", 1), "ocr", "bozuk");
  // 383 floats make 1532 bytes, a readable blob whose length contradicts the 384 in its row.
  const auto blob = vector_to_blob(std::vector<float>(383, 0.05f));
  auto stmt = db().prepare("INSERT INTO metin_embeddings VALUES (?1, ?2, 384, ?3)");
  ASSERT_TRUE(stmt.has_value());
  ASSERT_TRUE(stmt->bind_all(shortened.id, text_model_id()).has_value());
  ASSERT_TRUE(stmt->bind_blob(3, blob).has_value());
  ASSERT_TRUE(stmt->run().has_value());
  // Two bytes do not make up a single four-byte float, so the blob cannot be decoded at all and
  // gets a different message.
  must(db().execute("INSERT INTO metin_embeddings VALUES (?1, ?2, 384, X'0102')", broken.id,
                    text_model_id()));
  for (int pass = 0; pass < 2; ++pass) {  // the cache build, then the scan
    if (pass == 1) std::filesystem::remove(corvak::testing::text_model_folder() / "model.onnx");
    auto hits = lookup();
    ASSERT_TRUE(hits.has_value());
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ((*hits)[0].moment, good);
  }
  // Once from the cache build and once from the scan, as each reads the stored rows for itself.
  EXPECT_EQ(count_of(log_text(), "metin gömüsü atlandı (moment=" + std::to_string(shortened.id) +
                                     "): boyut 383, beklenen 384"),
            2u);
  EXPECT_EQ(count_of(log_text(), "metin gömüsü atlandı (moment=" + std::to_string(broken.id) +
                                     "): geçersiz BLOB"),
            2u);
}

// The cache state holds the generation it was built at and its number of vectors. A lookup keeps
// the cache while that stamp equals the current generation; a store moves the generation on, and
// the next lookup builds anew.
TEST_F(TextVectorsTest, AStoreMakesTheNextSearchRebuildTheCache) {
  stored(add_file("/v/a.mov", 1), "transcript", at_cosine(0.5f));
  ASSERT_EQ(lookup()->size(), 1u);
  const auto first = text_vector_cache_state();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->first, makine::search_data_generation().load());
  ASSERT_EQ(lookup()->size(), 1u);
  EXPECT_EQ(text_vector_cache_state(), first) << "a fresh cache is used as it is";

  stored(add_file("/v/b.mov", 1), "ocr", at_cosine(0.7f));
  auto hits = lookup();
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ(text_vector_cache_state()->second, 2u);
}

TEST_F(TextVectorsTest, TheStampIsReadBeforeTheRows) {
  stored(add_file("/v/a.mov", 1), "transcript", at_cosine(0.5f));
  // A batch stored while the build reads its rows: the cache it makes must
  // not count as covering that batch.
  const std::uint64_t before = makine::search_data_generation().load();
  // SQLite calls this for each row a statement returns, so the generation rises in the middle of
  // the build without a second thread.
  sqlite3_trace_v2(
      db().handle(), SQLITE_TRACE_ROW,
      [](unsigned, void*, void*, void*) {
        makine::raise_search_data_generation();
        return 0;
      },
      nullptr);
  ASSERT_TRUE(lookup().has_value());
  // Removes the hook, so that later statements on this connection no longer raise the generation.
  sqlite3_trace_v2(db().handle(), 0, nullptr, nullptr);
  ASSERT_TRUE(text_vector_cache_state().has_value());
  // A stamp read after the rows would be higher and would make the cache look current. The older
  // one differs from the generation, so the next search rebuilds.
  EXPECT_EQ(text_vector_cache_state()->first, before);
  EXPECT_NE(makine::search_data_generation().load(), before);
}

// The second store leaves the cache stale, so the superseded search has a rebuild ahead of it. It
// must give up without replacing or dropping the old cache.
TEST_F(TextVectorsTest, ASupersededSearchEndsWithIptalAndKeepsTheOldCache) {
  stored(add_file("/v/a.mov", 1), "transcript", at_cosine(0.5f));
  ASSERT_TRUE(lookup().has_value());
  const auto old = text_vector_cache_state();
  stored(add_file("/v/b.mov", 1), "transcript", at_cosine(0.6f));  // the cache is stale now

  // The generation begun right after this one makes the token outdated before the lookup starts,
  // so the cancel does not depend on timing.
  const makine::SupersedeToken token = makine::begin_search_generation();
  (void)makine::begin_search_generation();  // a newer search
  auto superseded = lookup({}, token);
  ASSERT_FALSE(superseded.has_value());
  EXPECT_TRUE(superseded.error().is(runtime::ErrorKind::Cancelled));
  EXPECT_EQ(superseded.error().message(), "iptal");
  // Same stamp and same count as before, so no half-built cache was put in place.
  EXPECT_EQ(text_vector_cache_state(), old);

  // A token that is still the newest lets the same search finish, and the rebuild now finds both
  // clips.
  const makine::SupersedeToken current = makine::begin_search_generation();
  auto hits = lookup({}, current);
  ASSERT_TRUE(hits.has_value());
  EXPECT_EQ(hits->size(), 2u);
}

}  // namespace
}  // namespace corvak::metin_vektor
