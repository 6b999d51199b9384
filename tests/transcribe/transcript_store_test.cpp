// A clip's transcription stored and read back: raw segments, moments, the
// heard-language record, usage counters and the raw-segment reader.
#include "transcribe/transcript_store.h"

#include <gtest/gtest.h>

#include "runtime/usage_counts.h"
#include "support/catalogue_state.h"
#include "transcribe/ham_desifre.h"

namespace corvak::transcribe {
namespace {

using konusma_kalibre::TranscriptSentence;

// A finished transcription is written to the catalogue and checked with plain SQL.
// store_transcription takes one outcome and spreads it over the raw-segment table, the moments
// table, the settings row of heard languages and the usage counters. The later tests call the
// language counter and the raw-segment reader without a database. The usage counters outlive a
// single call, so tests that check them empty them first with take_usage_counts.
class TranscriptStoreTest : public testing::CatalogueStateTest {
 protected:
  // A failed query and a NULL both come back as no value, so a comparison with expected text fails
  // the test without throwing.
  std::optional<std::string> text(const std::string& sql, std::int64_t id) {
    return db().query_optional_text(sql, id).value_or(std::nullopt);
  }
  // A failed query gives -1, which cannot be mistaken for a count of zero.
  std::int64_t count(const std::string& sql, std::int64_t id) {
    return db().query_int64(sql, id).value_or(-1);
  }
};

// Word probabilities are fractions here; the stored sentence carries the same two words as whole
// percentages, 80 and 50.
const HamBolut kSegment{
    "Hello, world",
    0,
    1500,
    {{"Hello,", 0, 600, 0.8, "token_offset"}, {"world", 700, 1400, 0.5, "token_offset"}}};

TEST_F(TranscriptStoreTest, SentencesBecomeMomentsAndRawSegmentsCompactJson) {
  const std::int64_t id = add_file("/v/a.mov", 10);
  TranscriptionOutcome outcome{
      {kSegment},
      {{.start_ms = 0, .end_ms = 1500, .text = "Hello, world", .word_confidences = {80, 50}}},
      forced_model_tag("en"),
      std::nullopt};
  // The result counts the sentences written as moments, not the raw segments.
  ASSERT_EQ(store_transcription(db(), id, outcome), 1);
  // The text is compared whole, so key order, the absence of spaces and the number format are all
  // part of what is checked.
  EXPECT_EQ(
      text("SELECT bolutler FROM ham_desifre WHERE file_id = ?1", id),
      R"([{"metin":"Hello, world","baslangic":0,"bitis":1500,"kelimeler":[)"
      R"({"metin":"Hello,","baslangic":0,"bitis":600,"olasilik":0.8,"kaynak":"token_offset"},)"
      R"({"metin":"world","baslangic":700,"bitis":1400,"olasilik":0.5,"kaynak":"token_offset"}]}])");
  EXPECT_EQ(text("SELECT model FROM ham_desifre WHERE file_id = ?1", id),
            "whisper-base:en@turbo-b3-s4");
  // Word confidences are stored one byte per word: 80 is hex 50 and 50 is hex 32, giving 5032.
  EXPECT_EQ(text("SELECT text || '|' || hex(vec) || '|' || source || '|' || model FROM moments "
                 "WHERE file_id = ?1",
                 id),
            "Hello, world|5032|ai|whisper-base:en@turbo-b3-s4");
}

TEST_F(TranscriptStoreTest, AUserCorrectionOutlivesTheNextStore) {
  const std::int64_t id = add_file("/v/a.mov", 10);
  // The source value 'kullanici' marks the row as the user's, which is what keeps it through the
  // store below.
  must(db().execute(
      "INSERT INTO moments (file_id, start_ms, end_ms, kind, text, vec, source) VALUES "
      "(?1, 4000, 5000, 'transcript', 'my words', X'', 'kullanici')",
      id));
  // The first sentence covers the same 4000 to 5000 as the user's row and is dropped; the second
  // touches nothing and is kept. That is why the store reports 1 for two sentences.
  TranscriptionOutcome outcome{{},
                               {{.start_ms = 4000, .end_ms = 5000, .text = "machine words"},
                                {.start_ms = 6000, .end_ms = 7000, .text = "later words"}},
                               forced_model_tag("en"),
                               std::nullopt};
  ASSERT_EQ(store_transcription(db(), id, outcome), 1);
  // The inner query sorts the rows before they are joined, so the expected string has a fixed
  // order.
  EXPECT_EQ(text("SELECT group_concat(text || ':' || source, ',') FROM (SELECT * FROM moments "
                 "WHERE file_id = ?1 "
                 "ORDER BY start_ms)",
                 id),
            "my words:kullanici,later words:ai");
}

TEST_F(TranscriptStoreTest, NothingKeptLeavesOneMarkerAndNoRawSegments) {
  const std::int64_t id = add_file("/v/a.mov", 10);
  // An older raw record is planted so that the test sees it removed, not merely never written.
  must(db().execute("INSERT INTO ham_desifre (file_id, model, bolutler) VALUES (?1, 'old', '[]')",
                    id));
  // There is a raw segment but no sentence. Without sentences the raw segment is not stored
  // either.
  TranscriptionOutcome outcome{{kSegment}, {}, detected_model_tag("tr"), std::nullopt};
  (void)take_usage_counts();
  ASSERT_EQ(store_transcription(db(), id, outcome), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ham_desifre WHERE file_id = ?1", id), 0);
  // The marker runs from 0 to 0 with nothing between the colons, and its model tag still records
  // the detected language.
  EXPECT_EQ(text("SELECT start_ms || '-' || end_ms || ':' || text || ':' || model FROM moments "
                 "WHERE file_id = ?1",
                 id),
            "0-0::whisper-base:auto:tr@turbo-b3-s4");
  EXPECT_EQ(usage_count("konusma.dil.tr"), 1u);
  EXPECT_EQ(usage_count("konusma.algilandi"), 1u);
  EXPECT_EQ(usage_count("konusma.bos"), 1u);
}

TEST_F(TranscriptStoreTest, HeardLanguagesAreCountedInPlaceOrAppended) {
  struct Case {
    std::string heard;
    std::string stored;
  };
  // A language already in the list has its number raised where it stands, de:1 to de:2. A new one
  // goes to the end with a count of 1.
  const Case cases[] = {{"de", "fr:3,de:2"}, {"it", "fr:3,de:1,it:1"}};
  for (const Case& c : cases) {
    const std::int64_t id = add_file("/v/" + c.heard + ".mov", 10);
    // The row is put back to its starting value each round; otherwise the second case would begin
    // from the first one's result.
    must(
        db().execute("INSERT OR REPLACE INTO settings (key, value) VALUES "
                     "('speech.heard_unlisted', 'fr:3,de:1')"));
    TranscriptionOutcome outcome{{},
                                 {{.start_ms = 0, .end_ms = 900, .text = "bonjour tout le monde"}},
                                 forced_model_tag("fr"),
                                 c.heard};
    ASSERT_TRUE(store_transcription(db(), id, outcome));
    EXPECT_EQ(
        db().query_optional_text("SELECT value FROM settings WHERE key = 'speech.heard_unlisted'")
            .value_or(std::nullopt),
        c.stored);
  }
}

TEST(TranscriptLanguageCounters, CountTheTagsLanguageAndMode) {
  struct Case {
    std::string tag;
    std::string language_key;
    bool detected;
  };
  // Detected and hinted tags count as detected, forced ones do not. The three-letter haw gets its
  // own key, while pt-BR and a tag that holds no language fall under diger.
  const Case cases[] = {
      {detected_model_tag("tr"), "konusma.dil.tr", true},
      {hint_model_tag("de"), "konusma.dil.de", true},
      {forced_model_tag("haw"), "konusma.dil.haw", false},
      {forced_model_tag("pt-BR"), "konusma.dil.diger", false},
      {"silero-vad-v5.1.2", "konusma.dil.diger", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    (void)take_usage_counts();
    // The second argument is false for a transcription that kept something, so konusma.bos stays
    // at zero.
    record_detected_language(c.tag, false);
    EXPECT_EQ(usage_count(c.language_key), 1u);
    EXPECT_EQ(usage_count("konusma.algilandi"), c.detected ? 1u : 0u);
    EXPECT_EQ(usage_count("konusma.bos"), 0u);
  }
  EXPECT_EQ(hint_model_tag("de"), "whisper-base:ipucu:de@turbo-b3-s4");
}

TEST(RawSegmentReader, TakesObjectsOrArraysAndRefusesWhatItCannotTrust) {
  const std::vector<HamBolut> expected{{"Hi", 0, 900, {{"Hi", 0, 900, 0.5, "dtw"}}}};
  EXPECT_EQ(read_raw_segments(raw_segments_json(expected)), expected);
  // The same segment written as arrays, with values in field order instead of under names, must
  // read back equal.
  EXPECT_EQ(read_raw_segments(R"([["Hi",0,900,[["Hi",0,900,0.5,"dtw"]]]])"), expected);
  // An unknown key is skipped, and an empty word list is accepted.
  EXPECT_EQ(
      read_raw_segments(R"([{"metin":"Hi","baslangic":0,"bitis":900,"extra":1,"kelimeler":[]}])")
          ->size(),
      1u);
  // An empty list is a valid result with no segments, not an error.
  EXPECT_EQ(read_raw_segments("[]")->size(), 0u);
  struct Refused {
    std::string json;
    std::string names;  // a piece the error text must hold
  };
  // Each row breaks one rule: a repeated key, an unknown word source, a missing key, text where a
  // number belongs, too few array values, an object instead of a list, and JSON that stops early.
  const Refused refused[] = {
      {R"([{"metin":"Hi","metin":"Ho","baslangic":0,"bitis":9,"kelimeler":[]}])", "metin"},
      {R"([{"metin":"Hi","baslangic":0,"bitis":9,"kelimeler":[["Hi",0,9,0.5,"guess"]]}])", "guess"},
      {R"([{"metin":"Hi","baslangic":0,"kelimeler":[]}])", "bitis"},
      {R"([{"metin":"Hi","baslangic":"0","bitis":9,"kelimeler":[]}])", "baslangic"},
      {R"([["Hi",0,9]])", "HamBolut"},
      {R"({"metin":"Hi"})", "sequence"},
      {R"([)", ""},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.json);
    const auto read = read_raw_segments(r.json);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(r.names), std::string::npos) << read.error();
  }
}

}  // namespace
}  // namespace corvak::transcribe
