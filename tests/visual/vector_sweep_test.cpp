// The invalid-vector sweep: which stored rows are unusable, what is removed
// and asked for again, and when the sweep runs at all.
#include "visual/vector_sweep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "db/settings.h"
#include "makine/candidates.h"
#include "metin_vektor.h"
#include "support/catalogue_state.h"

namespace corvak::visual {
namespace {

// Puts good and bad vectors straight into embeddings and moments, runs sweep_invalid_vectors and
// looks at what is deleted, asked for, logged and remembered. Two gates decide whether a sweep
// runs: a flag held by the process and the kVectorCheckSetting row in the database.
// reset_vector_sweep_for_tests clears the first and leaves the second, which is how a test acts
// out a new start. A sweep that gets through writes "1"; a failed one leaves the setting absent,
// so the next start tries again.
std::vector<std::byte> blob(std::size_t floats, float first = 1.0f) {
  std::vector<float> values(floats, 0.0f);
  if (floats > 0) values[0] = first;
  return metin_vektor::vector_to_blob(values);
}

TEST(StoredVector, EachTestRefusesItsOwnFault) {
  const std::string visual = makine::visual_model_id();
  auto truncated = blob(768);
  // 768 floats take 3072 bytes; 3070 ends in the middle of a float.
  truncated.resize(3070);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A missing dim skips the comparison with the byte count, and a missing model the fixed size, so
  // a 16-float moment passes. Once it names the visual model the same 16 floats fail, because 768
  // is required there. The visual 512 row fails for that reason too, although its dim agrees with
  // its bytes.
  const struct {
    const char* what;
    std::vector<std::byte> bytes;
    std::optional<std::string> model;
    std::optional<std::int64_t> dim;
    bool valid;
  } cases[] = {
      {"visual 768", blob(768), visual, 768, true},
      {"visual 512", blob(512), visual, 512, false},
      {"other 512", blob(512), "baska-model", 512, true},
      {"3070 bytes", truncated, visual, 768, false},
      {"empty", {}, visual, 0, false},
      {"dim disagrees", blob(768), visual, 767, false},
      {"not finite", blob(768, nan), visual, 768, false},
      {"zero length", blob(768, 0.0f), visual, 768, false},
      {"moment without model", blob(16), std::nullopt, std::nullopt, true},
      {"moment of the visual model", blob(16), visual, std::nullopt, false},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> model;
    if (c.model) model = *c.model;
    EXPECT_EQ(stored_vector_valid(c.bytes, model, c.dim), c.valid) << c.what;
  }
}

class VectorSweep : public testing::CatalogueStateTest {
 protected:
  // The flag outlives a test when several run in one process; without the reset, later tests would
  // find their sweep already spent.
  void SetUp() override {
    CatalogueStateTest::SetUp();
    reset_vector_sweep_for_tests();
  }
  void TearDown() override { reset_vector_sweep_for_tests(); }
  void embedding(std::int64_t file, const std::string& model, std::size_t floats, std::int64_t dim,
                 float first = 1.0f) {
    auto stmt = db().prepare(
        "INSERT INTO embeddings (file_id, start_ms, model, dim, vec) VALUES (?1, 0, ?2, ?3, ?4)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_all(file, model, dim));
    ASSERT_TRUE(stmt->bind_blob(4, blob(floats, first)));
    ASSERT_TRUE(stmt->run());
  }
  // With no model there is no required size, so 16 floats will do, and a zero first element is
  // what makes the moment bad.
  void clip_search_moment(std::int64_t file, std::size_t floats, float first) {
    auto stmt = db().prepare(
        "INSERT INTO moments (file_id, start_ms, kind, vec, source, model) VALUES (?1, 0, "
        "'visual', ?2, "
        "'clip_search', NULL)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_all(file));
    ASSERT_TRUE(stmt->bind_blob(2, blob(floats, first)));
    ASSERT_TRUE(stmt->run());
  }
  std::optional<std::string> setting() { return db::read_setting(db(), kVectorCheckSetting); }
  const std::string visual = makine::visual_model_id();
  static constexpr const char* kWarning =
      "görüntü: 1 klipte geçersiz vektör bulundu, yalnız onlar yeniden çözülecek";
};

TEST_F(VectorSweep, AnEmptyCatalogueIsMarkedSweptAndTheNextStartSkips) {
  sweep_invalid_vectors(db());
  EXPECT_EQ(setting(), "1");
  // Tried once per process: a second round leaves a fresh bad row alone.
  const auto file = add_file("/k/a.mp4", 1);
  embedding(file, visual, 512, 512);
  // Here the process flag blocks the sweep. After the reset below it is the stored "1" that does,
  // so the bad row surviving at the end proves both gates.
  sweep_invalid_vectors(db());
  reset_vector_sweep_for_tests();
  sweep_invalid_vectors(db());
  EXPECT_EQ(count("SELECT count(*) FROM embeddings"), 1);
}

TEST_F(VectorSweep, OnlyTheBadRowsGoAndTheirClipIsAskedForOnce) {
  const auto bad = add_file("/k/a.mp4", 1);
  const auto good = add_file("/k/b.mp4", 1);
  // Two faults on one clip, a wrong size and a zero length, next to one good row: 1 of 3 stays.
  embedding(bad, visual, 512, 512);
  embedding(bad, visual, 768, 768, 0.0f);
  embedding(bad, visual, 768, 768);
  embedding(good, "baska-model", 512, 512);
  embedding(good, visual, 768, 768);
  must(db().execute(
      "INSERT INTO sense_etiket (file_id, anahtar) VALUES (?1, 'deniz'), (?2, 'orman')", bad,
      good));

  sweep_invalid_vectors(db());
  EXPECT_EQ(count("SELECT count(*) FROM embeddings WHERE file_id = " + std::to_string(bad)), 1);
  EXPECT_EQ(count("SELECT count(*) FROM embeddings WHERE file_id = " + std::to_string(good)), 2);
  EXPECT_EQ(count("SELECT count(*) FROM sense_etiket"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM yenileme_istegi WHERE kanal = 'gorsel' AND neden = "
                  "'gecersiz-vektor' "
                  "AND file_id = " +
                  std::to_string(bad)),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM yenileme_istegi"), 1);
  // The warning counts clips, not rows: two bad rows still give "1 klipte", logged once.
  EXPECT_EQ(count_of(log_text(), kWarning), 1u);
  EXPECT_EQ(setting(), "1");
}

TEST_F(VectorSweep, BadClipSearchMomentsGoQuietlyWithoutARequest) {
  const auto file = add_file("/k/a.mp4", 1);
  clip_search_moment(file, 16, 0.0f);
  clip_search_moment(file, 16, 1.0f);
  sweep_invalid_vectors(db());
  EXPECT_EQ(count("SELECT count(*) FROM moments"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM yenileme_istegi"), 0);
  EXPECT_EQ(log_text().find("geçersiz vektör bulundu"), std::string::npos);
  EXPECT_EQ(setting(), "1");
}

TEST_F(VectorSweep, TheStoredVersionDecidesWhetherItRuns) {
  const struct {
    const char* stored;
    bool runs;
  } cases[] = {{"0", true},  {"abc", true}, {"-3", true}, {"", true},
               {"2", false}, {"+1", false}, {"1x", true}};
  // To skip the sweep the text must be a whole number of at least 1: "+1" and "2" are, while "1x"
  // is no number and "0" is too low.
  for (const auto& c : cases) {
    reset_vector_sweep_for_tests();
    // Rounds that skip leave their row behind, and it would spoil the next count.
    must(db().execute("DELETE FROM embeddings"));
    must(db().execute(
        "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
        "excluded.value",
        kVectorCheckSetting, c.stored));
    const auto file = add_file(std::string("/k/") + c.stored + ".mp4", 1);
    embedding(file, visual, 512, 512);
    sweep_invalid_vectors(db());
    EXPECT_EQ(count("SELECT count(*) FROM embeddings"), c.runs ? 0 : 1) << c.stored;
    EXPECT_EQ(setting(), c.runs ? "1" : c.stored) << c.stored;
  }
}

TEST_F(VectorSweep, AFailedSweepLeavesTheSettingForTheNextStart) {
  const auto file = add_file("/k/a.mp4", 1);
  embedding(file, visual, 512, 512);
  // Aborting the delete makes the sweep fail midway. No request may remain, or the clip would be
  // queued while its bad row is still there; the trigger's text reaches the log.
  must(db().exec(
      "CREATE TRIGGER keep BEFORE DELETE ON embeddings BEGIN SELECT RAISE(ABORT, 'kilitli'); END"));
  sweep_invalid_vectors(db());
  EXPECT_EQ(setting(), std::nullopt);
  EXPECT_EQ(count("SELECT count(*) FROM embeddings"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM yenileme_istegi"), 0);
  EXPECT_NE(log_text().find("geçersiz vektör taraması yapılamadı: kilitli"), std::string::npos);
}

}  // namespace
}  // namespace corvak::visual
