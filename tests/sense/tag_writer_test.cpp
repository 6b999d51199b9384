// The sense tag writer over a real catalogue file in a temporary home, with
// the real caches and concept loader; only the text engine is a small
// deterministic encoder, so the prompts get vectors without the model.
#include "sense/tag_writer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "db/catalogue_open.h"
#include "db/change_notification.h"
#include "db/settings.h"
#include "makine/candidates.h"
#include "makine/score_cut.h"
#include "metin_vektor.h"
#include "runtime/files.h"
#include "sense/concept_vectors.h"
#include "sense/frame_vector_cache.h"
#include "sense/sahne.h"
#include "sense/scene_sense.h"
#include "support/temp_home.h"

namespace corvak::sense {
namespace {

// Runs write_sense_tags against a real catalogue and checks the rows, log lines and candidates it
// leaves. Clips get reproducible pseudo-random unit vectors, and prompts get theirs from a hash of
// the text, so expected scores can be recomputed in the test. A round picks clips that have
// vectors but no mark of the current version, then writes chips to sense_etiket, traces to
// sense_karar_izi and marks to sense_etiketlenen. The hooks and the frame cache are shared by the
// tests, so the fixture sets and clears them around each one.
constexpr std::size_t kDim = 8;

// Equal seeds give equal vectors, which lets a test rebuild what clips() stored without reading it
// back.
std::vector<float> unit_of(std::uint64_t seed) {
  std::vector<float> v(kDim);
  for (std::size_t i = 0; i < kDim; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift leaves 31 bits, so the signed value is not negative and the remainder lies in
    // 0..2000. A remainder of 1500 gives 500 and then 0.5; the range is -1 to 1.
    v[i] = static_cast<float>(static_cast<std::int64_t>(seed >> 33) % 2001 - 1000) / 1000.0f;
  }
  double n = 0;
  for (float x : v) n += static_cast<double>(x) * x;
  for (float& x : v) x = static_cast<float>(x / std::sqrt(n));
  return v;
}

// Each test gets a fresh catalogue in its temporary home. The helpers take the connection lock
// themselves and release it on return, so a test that needs its own lock takes it after its last
// helper call.
class SenseTagWriterTest : public testing::HomeTest {
 protected:
  void SetUp() override {
    // The catalogue file is opened inside this directory, so it has to exist first.
    ASSERT_TRUE(ensure_app_support_dir());
    auto opened = db::open_catalogue(app_support_dir() / db::kCatalogueFileName);
    ASSERT_TRUE(opened);
    catalogue_ = std::make_unique<Guarded<db::Connection>>(std::move(*opened));
    sql("INSERT INTO settings (key, value) VALUES ('plugin.visual.enabled', '1')");
    // The hash is stable within one run, so the writer and a test that loads the concepts itself
    // get the same vector for the same text.
    set_concept_engine_for_tests({[] { return true; }, [] { return makine::visual_model_id(); },
                                  [](const std::string& text) -> std::optional<std::vector<float>> {
                                    return unit_of(std::hash<std::string>{}(text));
                                  }});
    set_sense_writer_gate_for_tests([] { return true; });
    // Clip ids start at 1 again in each test, so frames cached for an earlier catalogue must not
    // answer for this one.
    drop_frame_vector_cache();
    // The tests paste this string into their SQL, where a mark counts as current only if it
    // matches exactly.
    version_ = sense_tagger_version();
  }
  // The pause hooks capture the fixture or locals of a test by pointer or reference, so they must
  // be gone before those are destroyed.
  void TearDown() override {
    set_sense_writer_gate_for_tests(nullptr);
    set_sense_writer_pause_for_tests(nullptr);
    set_concept_engine_for_tests({});
    drop_frame_vector_cache();
  }

  // A failed ASSERT returns from this helper only. The calling test is marked as failed but
  // carries on.
  void sql(const std::string& text) {
    auto db = catalogue_->lock();
    ASSERT_TRUE(db);
    auto done = (*db)->exec(text);
    ASSERT_TRUE(done) << done.error().message << "\n" << text;
  }
  // Returns -1 when the query fails or has no row, a value that no real count can equal.
  std::int64_t count(const std::string& query) {
    auto db = catalogue_->lock();
    auto stmt = (*db)->prepare(query);
    EXPECT_TRUE(stmt) << query;
    if (!stmt || !*stmt->step()) return -1;
    return stmt->column_int64(0);
  }

  // Clips `first`..`first + n - 1`, each with `frames` vectors (or 6-byte blobs).
  void clips(std::int64_t first, std::int64_t n, int frames = 2, bool malformed = false) {
    // The lock is held to the end, and one transaction covers all inserts, so a call with 1500
    // clips commits once.
    auto db = catalogue_->lock();
    ASSERT_TRUE((*db)->exec("BEGIN"));
    auto file = (*db)->prepare(
        "INSERT INTO files (id, path, file_name, size, mtime, created_at) VALUES (?1, ?2, 'c.mov', "
        "1, 1, 0)");
    // The dim column is a literal 8 and has to stay equal to kDim.
    auto vec = (*db)->prepare(
        "INSERT INTO embeddings (file_id, start_ms, model, dim, vec) VALUES (?1, ?2, ?3, 8, ?4)");
    ASSERT_TRUE(file && vec);
    for (std::int64_t id = first; id < first + n; ++id) {
      // SQLite refuses new bindings on a statement that has been stepped until it is reset.
      file->reset();
      ASSERT_TRUE(file->bind_all(id, "/k/" + std::to_string(id) + ".mov"));
      ASSERT_TRUE(file->run());
      for (int f = 0; f < frames; ++f) {
        vec->reset();
        ASSERT_TRUE(vec->bind_all(id, f * 1000, makine::visual_model_id()));
        // The seed ties a vector to its clip and frame: clip 2, frame 1 gives 63. With fewer than
        // 31 frames per clip no two frames share a seed.
        // SubjectLiftsAreMeasuredAgainstTheLiveClips repeats this formula.
        const auto values = unit_of(static_cast<std::uint64_t>(id * 31 + f));
        auto blob = metin_vektor::vector_to_blob(values);
        // Six bytes are fewer than the eight components the row declares, so the blob cannot be
        // read as its vector.
        if (malformed) blob.resize(6);
        ASSERT_TRUE(vec->bind_blob(4, blob));
        ASSERT_TRUE(vec->run());
      }
    }
    ASSERT_TRUE((*db)->exec("COMMIT"));
    // As the vector store does, so the caches read the new files.
    std::vector<std::int64_t> ids;
    for (std::int64_t id = first; id < first + n; ++id) ids.push_back(id);
    db::record_changed_file_ids(ids);
  }
  // A failed query yields an empty list too, so the check here is what keeps an expected empty
  // list from hiding an error.
  std::vector<std::int64_t> candidates() {
    auto db = catalogue_->lock();
    auto ids = sense_tag_candidates(**db, makine::visual_model_id(), version_);
    EXPECT_TRUE(ids);
    return ids ? *ids : std::vector<std::int64_t>{};
  }
  // Counted in what was logged since log_from_.
  std::size_t logged(const std::string& piece) {
    // The log only grows during a test. Cutting it at the byte offset leaves the lines of the
    // round being checked.
    return count_of(log_text().substr(log_from_), piece);
  }
  std::size_t log_from_ = 0;

  std::unique_ptr<Guarded<db::Connection>> catalogue_;
  std::string version_;
};

// Axis and shot traces fill oy_payi and leave puan null, while subject traces do the reverse.
// Checking both shapes keeps the two kinds from being mixed in the one table.
TEST_F(SenseTagWriterTest, TagsEachClipOnceWithItsTraces) {
  clips(1, 3);
  write_sense_tags(*catalogue_);
  EXPECT_EQ(logged("sense etiketleri: 3 klip, "), 1u) << log_text();
  EXPECT_TRUE(candidates().empty());
  EXPECT_EQ(count("SELECT count(*) FROM sense_etiketlenen WHERE surum = '" + version_ + "'"), 3);
  EXPECT_TRUE(version_.starts_with("siglip2-base-p16-384@s3|")) << version_;
  EXPECT_TRUE(version_.ends_with("|m3")) << version_;
  for (const char* key :
       {"sense_yakin", "sense_genis", "sense_ic", "sense_dis", "sense_selfie", "sense_drone"})
    EXPECT_EQ(count(std::string("SELECT count(*) FROM sense_karar_izi WHERE anahtar = '") + key +
                    "' AND oy_payi IS NOT NULL AND puan IS NULL AND surum = '" + version_ + "'"),
              3)
        << key;
  // At least one subject trace must exist, or the next check, which expects zero badly shaped
  // ones, would pass on an empty set.
  EXPECT_GT(count("SELECT count(*) FROM sense_karar_izi WHERE anahtar LIKE 'sense_konu_%' "
                  "AND puan IS NOT NULL AND oy_payi IS NULL"),
            0);
  EXPECT_EQ(count("SELECT count(*) FROM sense_karar_izi WHERE anahtar LIKE 'sense_konu_%' "
                  "AND (puan IS NULL OR oy_payi IS NOT NULL)"),
            0);
  EXPECT_EQ(count("SELECT count(*) FROM sense_etiket t WHERE NOT EXISTS (SELECT 1 FROM "
                  "sense_karar_izi i WHERE i.file_id = t.file_id AND i.anahtar = t.anahtar)"),
            0)
      << "every chip has its trace";

  // The offset still points at the start of the log, so the count covers both calls. Staying at 1
  // means the second round wrote no line at all.
  write_sense_tags(*catalogue_);
  EXPECT_EQ(logged("sense etiketleri: "), 1u) << "nothing new to tag";
}

// Exactly 500 clips must give one line, without an extra one for an empty second batch. One clip
// more starts a new batch.
TEST_F(SenseTagWriterTest, BatchesOfFiveHundred) {
  const struct {
    std::int64_t clips;
    std::vector<std::string> lines;
  } cases[] = {{500, {"sense etiketleri: 500 klip, "}},
               {501, {"sense etiketleri: 500 klip, ", "sense etiketleri: 1 klip, "}}};
  std::int64_t first = 1;
  for (const auto& c : cases) {
    // Removing the marks makes the clips of the previous case candidates again, so the second case
    // needs just one new clip.
    sql("DELETE FROM sense_etiketlenen");
    log_from_ = log_text().size();
    // The first case adds clips 1 to 500 and moves first to 501. The second then adds 501 - 500 =
    // 1 clip, for 501 in total.
    clips(first, c.clips - (first == 1 ? 0 : 500), 1);
    first += c.clips;
    write_sense_tags(*catalogue_);
    EXPECT_EQ(logged("sense etiketleri: "), c.lines.size()) << c.clips << "\n" << log_text();
    for (const auto& line : c.lines) EXPECT_EQ(logged(line), 1u) << c.clips << ": " << line;
    EXPECT_TRUE(candidates().empty()) << c.clips;
  }
}

// Clean-up goes by version, not by whether vectors exist. Clip 1 loses its old trace and mark and
// is tagged again; clip 2 has no vectors but a current mark, so its chip stays.
TEST_F(SenseTagWriterTest, AnotherVersionIsRetiredAndTaggedAgain) {
  clips(1, 1);
  clips(2, 1, 0);  // no vectors, but chips of the current version: kept
  sql("INSERT INTO sense_etiket VALUES (1, 'sense_drone'), (2, 'sense_selfie');"
      "INSERT INTO sense_karar_izi VALUES (1, 'sense_drone', 1.0, 0.5, NULL, 'eski|surum');"
      "INSERT INTO sense_etiketlenen VALUES (1, 'eski|surum'), (2, '" +
      version_ + "')");
  write_sense_tags(*catalogue_);
  EXPECT_EQ(count("SELECT count(*) FROM sense_karar_izi WHERE surum = 'eski|surum'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM sense_etiketlenen WHERE surum = 'eski|surum'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM sense_etiketlenen WHERE file_id = 1 AND surum = '" +
                  version_ + "'"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM sense_etiket WHERE file_id = 2"), 1);
}

// Clips that cannot be read get no mark and so remain candidates. A loop that ran until no
// candidates were left would fetch the same 500 for ever; a batch that tags none has to end the
// call.
TEST_F(SenseTagWriterTest, UnreadableClipsStayCandidatesAndEndTheCall) {
  clips(1, 500, 2, /*malformed=*/true);
  write_sense_tags(*catalogue_);
  EXPECT_EQ(logged("sense etiketleri: 0 klip, "), 1u) << "one batch, then the call ends";
  EXPECT_EQ(candidates().size(), 500u);
}

TEST_F(SenseTagWriterTest, VisualSwitchedOffTouchesNothing) {
  clips(1, 2);
  // The old version's mark would be retired in a normal round, so its survival shows that the
  // switch is checked before the clean-up, not just before tagging.
  sql("UPDATE settings SET value = '0' WHERE key = 'plugin.visual.enabled';"
      "INSERT INTO sense_etiket VALUES (1, 'sense_drone');"
      "INSERT INTO sense_etiketlenen VALUES (1, 'eski|surum')");
  write_sense_tags(*catalogue_);
  EXPECT_EQ(count("SELECT count(*) FROM sense_etiket"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM sense_etiketlenen"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM sense_karar_izi"), 0);
}

TEST_F(SenseTagWriterTest, AClipTaggedMeanwhileIsDropped) {
  clips(1, 3);
  // The hook plays another caller that marks clip 2 after the batch was chosen but before it is
  // written. The writer has to look at the marks again, or clip 2 would get traces from both.
  set_sense_writer_pause_for_tests(
      [this] { sql("INSERT INTO sense_etiketlenen VALUES (2, '" + version_ + "')"); });
  write_sense_tags(*catalogue_);
  EXPECT_EQ(logged("sense etiketleri: 2 klip, "), 1u) << log_text();
  EXPECT_EQ(count("SELECT count(*) FROM sense_karar_izi WHERE file_id = 2"), 0);
  EXPECT_GT(count("SELECT count(*) FROM sense_karar_izi WHERE file_id = 3"), 0);
}

TEST_F(SenseTagWriterTest, AFailedWriteLeavesNoPartialRows) {
  clips(1, 3);
  // The trigger rejects the mark of the second clip only. Empty tables afterwards mean that a
  // batch is written as one unit: rows already inserted for clip 1 are rolled back as well.
  sql("CREATE TRIGGER fail_second BEFORE INSERT ON sense_etiketlenen WHEN NEW.file_id = 2 "
      "BEGIN SELECT RAISE(ABORT, 'disk dolu'); END");
  write_sense_tags(*catalogue_);
  EXPECT_EQ(logged("sense etiketleri yazılamadı: disk dolu"), 1u) << log_text();
  for (const char* table : {"sense_etiket", "sense_karar_izi", "sense_etiketlenen"})
    EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table), 0) << table;
  // With no marks written, the whole batch is offered again in the next round.
  EXPECT_EQ(candidates().size(), 3u);
}

// Both queries must agree on who is a candidate: a live clip with at least one vector of the
// current model and no mark of the current version. An old mark or additional vectors of another
// model do not disqualify it, as clips 3 and 6 show.
TEST_F(SenseTagWriterTest, CandidatesAmongGivenFilesFollowTheFullList) {
  clips(1, 6);
  clips(7, 1, 0);
  const struct {
    std::int64_t id;
    std::string setup;
    bool candidate;
  } cases[] = {
      {1, "", true},
      {2, "INSERT INTO sense_etiketlenen VALUES (2, '" + version_ + "')", false},
      {3, "INSERT INTO sense_etiketlenen VALUES (3, 'eski|surum')", true},
      {4, "UPDATE files SET deleted_at = 1 WHERE id = 4", false},
      {5, "UPDATE embeddings SET model = 'baska-model' WHERE file_id = 5", false},
      {6,
       "INSERT INTO embeddings (file_id, start_ms, model, dim, vec) "
       "SELECT 6, 5000, 'baska-model', dim, vec FROM embeddings WHERE file_id = 6 LIMIT 1",
       true},
      {7, "", false},   // no vectors at all
      {99, "", false},  // not in the catalogue
  };
  std::vector<std::int64_t> asked;
  std::vector<std::int64_t> expected;
  for (const auto& c : cases) {
    if (!c.setup.empty()) sql(c.setup);
    // Inserting at the front gives 99, 7, 6 down to 1 as the question and 6, 3, 1 as the answer. A
    // query that returned ids in ascending order would fail.
    asked.insert(asked.begin(), c.id);  // backwards: the answer keeps the given order
    if (c.candidate) expected.insert(expected.begin(), c.id);
  }
  auto db = catalogue_->lock();
  auto among = sense_tag_candidates_among(**db, makine::visual_model_id(), version_, asked);
  ASSERT_TRUE(among);
  EXPECT_EQ(*among, expected);
  auto all = sense_tag_candidates(**db, makine::visual_model_id(), version_);
  ASSERT_TRUE(all);
  // The order of the full list is not part of the check, so both sides are sorted before
  // comparing.
  std::ranges::sort(*all);
  std::ranges::sort(expected);
  EXPECT_EQ(*all, expected) << "both ask the same question";
}

// The candidates have to be read afresh for each batch. With 1000 clips and clip 900 marked during
// the first batch, the lines must say 500 and 499; a list fixed at the start would still contain
// 900.
TEST_F(SenseTagWriterTest, ChangesBetweenBatchesAreSeenByTheNextBatch) {
  const struct {
    const char* name;
    std::int64_t clips;
    std::function<void()> between;
    std::vector<std::string> lines;
    std::int64_t tagged;
  } cases[] = {
      {"tagged by another call",
       1000,
       [this] { sql("INSERT INTO sense_etiketlenen VALUES (900, '" + version_ + "')"); },
       {"sense etiketleri: 500 klip, ", "sense etiketleri: 499 klip, "},
       1000},
      {"the next batch's clips tagged by another call",
       1500,
       [this] {
         // Marks the 500 clips after the first batch. The second batch must go on to 1001 to 1500
         // instead of stopping at a range with nothing left to do.
         sql("INSERT INTO sense_etiketlenen SELECT id, '" + version_ +
             "' FROM files WHERE id BETWEEN 501 AND 1000");
       },
       {"sense etiketleri: 500 klip, ", "sense etiketleri: 500 klip, "},
       1500},
      {"deleted",
       1000,
       [this] {
         sql("UPDATE files SET deleted_at = 1 WHERE id = 900");
         // A deletion made by plain SQL has to be reported by hand, as clips() does for its
         // inserts, so that the caches learn of it.
         db::record_changed_file_ids({900});
       },
       {"sense etiketleri: 500 klip, ", "sense etiketleri: 499 klip, "},
       999},
      {"new clips",
       600,
       [this] { clips(601, 10, 1); },
       {"sense etiketleri: 500 klip, ", "sense etiketleri: 110 klip, "},
       610},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM sense_etiket; DELETE FROM sense_karar_izi; DELETE FROM sense_etiketlenen;"
        "DELETE FROM embeddings; DELETE FROM files");
    // The next case reuses ids from 1, so cached frames of the deleted clips have to go too.
    drop_frame_vector_cache();
    clips(1, c.clips, 1);
    int pauses = 0;
    set_sense_writer_pause_for_tests([&] {
      // The writer pauses in each batch, but the change is made in the first one only. Repeating
      // it would insert the same marks or clips twice.
      if (pauses++ == 0) c.between();
    });
    log_from_ = log_text().size();
    write_sense_tags(*catalogue_);
    // The hook refers to pauses, which ends with this loop pass, so it is removed before then.
    set_sense_writer_pause_for_tests(nullptr);
    EXPECT_EQ(logged("sense etiketleri: "), c.lines.size()) << c.name << "\n" << log_text();
    // A line can be expected more than once: the second case lists the 500 line twice, so the log
    // must hold it exactly twice.
    for (const auto& line : c.lines)
      EXPECT_EQ(logged(line), static_cast<std::size_t>(std::ranges::count(c.lines, line)))
          << c.name << ": " << line;
    EXPECT_TRUE(candidates().empty()) << c.name;
    EXPECT_EQ(count("SELECT count(*) FROM sense_etiketlenen"), c.tagged) << c.name;
    // Clip 900 is marked by the other caller, deleted, or absent in these cases, so the writer
    // must not leave a trace for it.
    EXPECT_EQ(count("SELECT count(*) FROM sense_karar_izi WHERE file_id = 900"), 0) << c.name;
  }
}

// The first batch has 300 unreadable and 200 readable clips. The 300 stay candidates and fill the
// second batch up with the other 200. The third holds the 300 alone, tags none and ends the call,
// hence 200 twice and 0 once.
TEST_F(SenseTagWriterTest, UnreadableClipsDoNotHoldBackReadableOnes) {
  clips(1, 300, 2, /*malformed=*/true);
  clips(301, 400, 1);
  write_sense_tags(*catalogue_);
  EXPECT_EQ(logged("sense etiketleri: 200 klip, "), 2u) << log_text();
  EXPECT_EQ(logged("sense etiketleri: 0 klip, "), 1u) << log_text();
  const auto left = candidates();
  EXPECT_EQ(left.size(), 300u);
  EXPECT_TRUE(std::ranges::all_of(left, [](std::int64_t id) { return id <= 300; }));
}

// A subject's lift is its score less the catalogue's baseline: the plain mean
// of every live clip's mean direction against the concept, tagged ones
// included. A deleted clip with vectors must not move it.
TEST_F(SenseTagWriterTest, SubjectLiftsAreMeasuredAgainstTheLiveClips) {
  // Clips 1 to 3 form the batch, 4 is deleted and 5 is already tagged. The baseline must therefore
  // come from 1, 2, 3 and 5.
  clips(1, 3, 3);
  clips(4, 2, 3);
  sql("UPDATE files SET deleted_at = 1 WHERE id = 4");
  db::record_changed_file_ids({4});
  sql("INSERT INTO sense_etiketlenen VALUES (5, '" + version_ + "')");
  write_sense_tags(*catalogue_);

  const auto concepts = load_concept_vectors("kavramlar", photo_prompts());
  ASSERT_TRUE(concepts);
  // Rebuilds a clip's mean direction: its unit frames are summed and the sum is scaled to length
  // 1. The 3 must match the frame count given to clips() above.
  const auto frames_of = [this](std::int64_t id) {
    std::vector<float> sum(kDim, 0.0f);
    for (int f = 0; f < 3; ++f) {
      const auto v = unit_of(static_cast<std::uint64_t>(id * 31 + f));
      for (std::size_t i = 0; i < kDim; ++i) sum[i] += v[i];
    }
    double n = 0;
    for (float x : sum) n += static_cast<double>(x) * x;
    for (float& x : sum) x = static_cast<float>(x / std::sqrt(n));
    return sum;
  };
  // This mean is deliberately left at its own length. Scaling it to 1 would raise the baseline and
  // change each lift.
  const auto average_of = [&](std::initializer_list<std::int64_t> ids) {
    std::vector<double> sum(kDim, 0.0);
    for (const std::int64_t id : ids) {
      const auto mean = frames_of(id);
      for (std::size_t i = 0; i < kDim; ++i) sum[i] += mean[i];
    }
    std::vector<float> out(kDim);
    for (std::size_t i = 0; i < kDim; ++i) out[i] = static_cast<float>(sum[i] / ids.size());
    return out;
  };
  const auto live = average_of({1, 2, 3, 5});
  // Baselines that a mistaken clip selection would give: one leaves out the tagged clip 5, the
  // other includes the deleted clip 4.
  const std::vector<float> wrong_averages[] = {average_of({1, 2, 3}),  // the batch only
                                               average_of({1, 2, 3, 4, 5})};
  std::unordered_map<std::string, std::size_t> index;
  // Maps a trace key to its position, which also indexes the loaded vectors, so scene_concepts()
  // and photo_prompts() have to share one order.
  for (std::size_t i = 0; i < scene_concepts().size(); ++i)
    index["sense_konu_" + scene_concepts()[i].kimlik] = i;

  auto db = catalogue_->lock();
  auto stmt = (*db)->prepare(
      "SELECT anahtar, puan, ort_marj FROM sense_karar_izi "
      "WHERE file_id = 1 AND anahtar LIKE 'sense_konu_%'");
  ASSERT_TRUE(stmt);
  int seen = 0;
  bool fixture_tells_apart[2] = {false, false};
  while (*stmt->step()) {
    const std::string key = stmt->column_text(0);
    ASSERT_TRUE(index.contains(key)) << key;
    const auto& concept_vector = (*concepts)[index[key]];
    const float score = makine::dot_product(frames_of(1), concept_vector);
    EXPECT_NEAR(stmt->column_double(1), score, 1e-6) << key;
    // The stored ort_marj is the lift. A score of 0.40 over a baseline of 0.25 would give 0.15.
    const float lift = score - makine::dot_product(live, concept_vector);
    EXPECT_NEAR(stmt->column_double(2), lift, 1e-6) << key;
    // Notes whether a wrong baseline moves some lift by more than 1e-4, a hundred times the
    // tolerance above. If neither did, the comparison could not tell a right selection from a
    // wrong one.
    for (const auto& wrong : wrong_averages)
      fixture_tells_apart[&wrong - wrong_averages] |=
          std::abs(score - makine::dot_product(wrong, concept_vector) - lift) > 1e-4;
    ++seen;
  }
  // Without a single subject row the loop would have checked nothing.
  EXPECT_GE(seen, 1);
  EXPECT_TRUE(fixture_tells_apart[0] && fixture_tells_apart[1]);
}

}  // namespace
}  // namespace corvak::sense
