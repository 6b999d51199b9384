/*
 * Runs the pass that fingerprints clip files and lets a clip inherit the analysis of another with
 * the same content_id. update_content_fingerprints is driven with real files on disk, while
 * inherit_from_twin is tested alone on bare rows for its choice of twin and of what to copy.
 * Catalogue rows, the change list, the search index, the log and the count of running passes show
 * the outcome.
 */
#include "onbellek/content_fingerprints.h"

#include <gtest/gtest.h>

#include "db/change_notification.h"
#include "support/catalogue_state.h"

namespace corvak::onbellek {
namespace {

class ContentFingerprints : public corvak::testing::CatalogueStateTest {
 protected:
  // A clip file on disk and its row.
  std::int64_t add_clip(const std::string& name, const std::string& bytes) {
    // The size stored in the row is the real byte count, so the row agrees with the file that the
    // pass reads.
    const auto path = write_file("clips/" + name, bytes);
    return add_file(path.string(), static_cast<std::int64_t>(bytes.size()));
  }
  void add_transcript(std::int64_t id, const std::string& text, const std::string& model) {
    must(db().execute(
        "INSERT INTO moments (file_id, start_ms, end_ms, kind, text, model) VALUES (?1, 0, 900, "
        "'transcript', ?2, ?3)",
        id, text, model));
  }
  // One row in each table that can be inherited. The transcript and the raw segments share the
  // model tr, which matters when a copy has a transcript of its own.
  void add_analysis(std::int64_t id) {
    add_transcript(id, "merhaba dunya", "tr");
    must(db().execute("INSERT INTO ham_desifre (file_id, model, bolutler) VALUES (?1, 'tr', '[]')",
                      id));
    must(db().execute(
        "INSERT INTO embeddings (file_id, start_ms, model, dim, vec) VALUES (?1, 0, 'gorsel-1', 2, "
        "x'0000803f0000803f')",
        id));
    must(
        db().execute("INSERT INTO gorsel_cozumu (file_id, surum, yontem, yazildi) VALUES (?1, 3, "
                     "'kare', 1)",
                     id));
  }
  std::int64_t rows_of(const std::string& table, std::int64_t id) {
    // A table name cannot be bound as a parameter, so it is joined into the text.
    return count("SELECT COUNT(*) FROM " + table + " WHERE file_id = " + std::to_string(id));
  }
};

TEST_F(ContentFingerprints, AnImportedCopyIsFingerprintedAndInheritsItsTwinsAnalysis) {
  const std::string bytes(3000, 'k');
  const auto original = add_clip("A001.MOV", bytes);
  auto first = update_content_fingerprints(app_.get(), *state_, {});
  ASSERT_TRUE(first) << first.error();
  add_analysis(original);

  const auto copy = add_clip("copy/A001.MOV", bytes);
  // Same length as the copy but other bytes, so a match by size alone would wrongly give it the
  // analysis.
  const auto other = add_clip("B001.MOV", std::string(3000, 'z'));
  must(db().execute("INSERT INTO sense_etiket (file_id, anahtar) VALUES (?1, 'eski')", copy));
  // Read after the inserts, so that the list below holds just what the pass itself announces: the
  // copy, which gained rows, but not B001.MOV, which only got a fingerprint.
  const auto seen = db::changed_files_generation();

  auto done = update_content_fingerprints(app_.get(), *state_, {});
  ASSERT_TRUE(done) << done.error();
  // The copy and B001.MOV; the original already had its content_id.
  EXPECT_EQ(*done, 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE content_id IS NULL"), 0);
  EXPECT_EQ(rows_of("moments", copy), 1);
  EXPECT_EQ(rows_of("ham_desifre", copy), 1);
  EXPECT_EQ(rows_of("embeddings", copy), 1);
  EXPECT_EQ(rows_of("gorsel_cozumu", copy), 1);
  EXPECT_EQ(rows_of("sense_etiket", copy), 0);  // decided from other vectors
  // The copied transcript must be findable too, so the search index has to follow the inserted
  // moment.
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM search_fts WHERE search_fts MATCH 'merhaba' AND file_id = " +
            std::to_string(copy)),
      1);
  auto changed = db::changed_file_ids_since(seen);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->ids, (std::vector<std::int64_t>{copy}));
  for (const char* table : {"moments", "embeddings", "ham_desifre", "gorsel_cozumu"})
    EXPECT_EQ(rows_of(table, other), 0) << table;
  EXPECT_EQ(state_->catalogue_passes_running.load(), 0u);

  // Nothing left to fingerprint: nothing is written and the pass still ends.
  auto again = update_content_fingerprints(app_.get(), *state_, {});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(state_->catalogue_passes_running.load(), 0u);
}

TEST_F(ContentFingerprints, InheritanceTakesOnlyWhatTheCopyLacksFromTheTwinWithResults) {
  // Ids in order: a twin without results, the twin with them, the copy, and
  // a removed twin that is ignored.
  const auto bare = add_file("/c/bare", 10);
  // Has a higher id than bare, so taking the first match would pick a twin with nothing to give.
  const auto analysed = add_file("/c/analysed", 10);
  const auto copy = add_file("/c/copy", 10);
  const auto lone = add_file("/c/lone", 10);
  const auto removed = add_file("/c/removed", 10);
  must(
      db().exec("UPDATE files SET content_id = 'same' WHERE path <> '/c/lone' AND path <> "
                "'/c/removed'"));
  must(db().execute("UPDATE files SET content_id = 'gone', deleted_at = 5 WHERE id = ?1", removed));
  must(db().execute("UPDATE files SET content_id = 'gone' WHERE id = ?1", lone));
  add_analysis(analysed);
  // This file has results to offer, so lone coming away with nothing can be put down to
  // deleted_at.
  add_analysis(removed);
  must(
      db().execute("INSERT INTO moments (file_id, start_ms, kind, text) VALUES (?1, 0, 'ocr', "
                   "'TABELA')",
                   analysed));
  add_transcript(copy, "kendi sozleri", "en");

  auto inherited = inherit_from_twin(db(), copy);
  ASSERT_TRUE(inherited) << inherited.error();
  // Moments are judged kind by kind: the copy has a transcript, so it takes just the ocr row,
  // which makes 1; the vector makes the other 1.
  EXPECT_EQ(*inherited, (InheritedRows{.twin = analysed, .moments = 1, .embeddings = 1}));
  EXPECT_EQ(db().query_optional_text(
                    "SELECT group_concat(kind || ':' || text, ',') FROM (SELECT kind, text FROM "
                    "moments WHERE file_id = ?1 ORDER BY kind)",
                    copy)
                .value(),
            "ocr:TABELA,transcript:kendi sozleri");
  // The raw segments follow the transcript model the copy has: its own "en".
  EXPECT_EQ(rows_of("ham_desifre", copy), 0);
  EXPECT_EQ(rows_of("gorsel_cozumu", copy), 1);

  // A second run finds nothing lacking.
  auto second = inherit_from_twin(db(), copy);
  ASSERT_TRUE(second);
  // The twin is still named, but the counts are 0, so repeating the step adds no duplicates.
  EXPECT_EQ(*second, (InheritedRows{.twin = analysed}));
  // The only other file of "gone" is removed from the library: no twin.
  auto alone = inherit_from_twin(db(), lone);
  ASSERT_TRUE(alone);
  EXPECT_EQ(*alone, InheritedRows{});
  EXPECT_EQ(rows_of("moments", lone), 0);
  EXPECT_EQ(rows_of("moments", bare), 0);
}

TEST_F(ContentFingerprints, AFailedCopyIsUndoneLoggedAndTheFingerprintKept) {
  const std::string bytes(500, 'q');
  const auto original = add_clip("orig.mov", bytes);
  // Fingerprints the original before the copy exists, so in the next pass the copy is the one new
  // clip.
  ASSERT_TRUE(update_content_fingerprints(app_.get(), *state_, {}));
  add_analysis(original);
  const auto copy = add_clip("copy.mov", bytes);
  // A vector copy refused halfway: the evidence rows copied before it must go too.
  must(db().exec(
      "CREATE TRIGGER refuse_vectors BEFORE INSERT ON embeddings BEGIN SELECT RAISE(ABORT, "
      "'vektor yazilamadi'); END"));

  auto done = update_content_fingerprints(app_.get(), *state_, {});
  ASSERT_TRUE(done) << done.error();
  // ABORT in SQLite undoes just the failing statement, so without a rollback the moments inserted
  // before it would remain. The fingerprint is not part of what is undone and still counts as 1.
  EXPECT_EQ(*done, 1u);
  EXPECT_EQ(count("SELECT content_id IS NOT NULL FROM files WHERE id = " + std::to_string(copy)),
            1);
  EXPECT_EQ(rows_of("moments", copy), 0);
  EXPECT_EQ(rows_of("ham_desifre", copy), 0);
  EXPECT_NE(log_text().find("ikizden devralma başarısız (klip " + std::to_string(copy) +
                            "): vektor yazilamadi"),
            std::string::npos)
      << log_text();
}

TEST_F(ContentFingerprints, ABrokenLockEndsTheStepWithItsTextAndLowersThePassCount) {
  add_clip("a.mov", "abc");
  poison_catalogue_lock();
  auto done = update_content_fingerprints(app_.get(), *state_, {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "poisoned lock: another task failed inside");
  // The running-pass count has to come down on the error path as well, or it would show a pass
  // that never ends.
  EXPECT_EQ(state_->catalogue_passes_running.load(), 0u);
}

TEST_F(ContentFingerprints, FilesThatGiveNothingAreCountedInOneLine) {
  // Rows without a file on disk are no error: the pass succeeds with 0 and logs how many clips
  // gave no fingerprint.
  add_file((root() / "missing-1.mov").string(), 40);
  add_file((root() / "missing-2.mov").string(), 40);
  auto done = update_content_fingerprints(app_.get(), *state_, {});
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, 0u);
  EXPECT_NE(log_text().find("2 klibin parmak izi çıkarılamadı"), std::string::npos) << log_text();
}

}  // namespace
}  // namespace corvak::onbellek
