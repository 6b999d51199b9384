// The full-text query over a real catalogue index: expressions, merging,
// limits, removed files, word correction, and typed operators.
#include "search/arama.h"

#include <gtest/gtest.h>

#include <set>

#include "db/catalogue_fixture.h"
#include "db/migration.h"
#include "db/search_rows.h"
#include "dil_kaydi/dil_kaydi_support.h"
#include "search/sorgu.h"

namespace corvak::db {
using namespace corvak::search;
namespace {

using testing::must;
using testing_support::langs;
using Ids = std::vector<std::int64_t>;

// What one query returned, together with each full-text expression it ran and the row limit passed
// with it, in the order they ran. This lets a test pin the sequence of queries as well as the
// hits.
struct SearchRun {
  search::FtsResult result;
  std::vector<std::pair<std::string, std::int64_t>> expressions;
};

// Each test gets its own in-memory catalogue. The order of calls is add_file() for the rows,
// index() once they are all in, then search().
class FullTextTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test works on a catalogue
  // without its tables.
  void SetUp() override { ASSERT_TRUE(migrate_catalogue(db, PreMigrationBackup::NotWanted)); }

  // A live file named `name`, with an optional transcript line; the index is
  // written by the catalogue's own normalisation.
  std::int64_t add_file(const std::string& name, const std::string& transcript = "") {
    // The running number goes into the path, so two files may share a name and still have
    // different paths.
    must(db.execute(
        "INSERT INTO files (path, file_name, size, mtime, created_at) VALUES (?1, ?2, 1, 1, 1)",
        "/m/" + std::to_string(++files_) + "/" + name, name));
    // Read before the transcript is inserted: after that insert the connection would report the id
    // of the `moments` row instead.
    const std::int64_t id = db.last_insert_rowid();
    if (!transcript.empty()) {
      must(
          db.execute("INSERT INTO moments (file_id, start_ms, kind, text) VALUES (?1, 0, "
                     "'transcript', ?2)",
                     id, transcript));
    }
    return id;
  }
  void index() { must(rebuild_search_index(db)); }

  SearchRun search(std::string_view text, std::int64_t limit, bool speech = false,
                   std::vector<std::string> terms = {},
                   LanguageSet languages = langs({"tr", "en"})) {
    // Filled from two sides: the trace adds the expressions while the query runs, and the hits are
    // copied in at the end.
    SearchRun run;
    const search::FtsTrace trace = [&](std::string_view e, std::int64_t l) {
      // Copies the text, because a string_view does not keep the expression alive after the
      // callback returns.
      run.expressions.emplace_back(std::string(e), l);
    };
    auto result = search::build_fts_query(db, text, terms, limit, speech, false, languages, trace);
    // ASSERT macros need a function returning void, so a failed query is only recorded here and
    // the caller gets an empty result. The conditional keeps error() from being called on a
    // success.
    EXPECT_TRUE(result.has_value()) << text << ": " << (result ? "" : result.error().message);
    if (result) run.result = *result;
    return run;
  }

  Connection db = testing::open_memory_catalogue();
  int files_ = 0;
};

TEST_F(FullTextTest, WorkedExampleRunsTheFixedSequence) {
  const std::int64_t phrase = add_file("kirmizi araba.mp4");
  const std::int64_t near = add_file("kirmizi eski araba.mp4");
  // Five words stand between `araba` and `kirmizi`, too many for the NEAR distance of 3, and the
  // order is reversed. Only the queries that ask for both words anywhere find this clip.
  const std::int64_t spoken = add_file("yol.mp4", "araba bir iki uc dort bes kirmizi");
  const std::int64_t one = add_file("araba.mp4");
  index();
  const SearchRun run = search("kirmizi araba", 800, true);
  // The fixed order is words, phrase, NEAR, terms, then the broadening that joins the words with
  // OR. The limit is 801 for a requested 800: the one extra row shows that more exists without
  // counting all hits.
  const std::vector<std::pair<std::string, std::int64_t>> want = {
      {"(core:kirmizi* OR speech:kirmizi*) AND (core:araba* OR speech:araba*)", 801},
      {"core:\"kirmizi araba\"* OR speech:\"kirmizi araba\"*", 801},
      {"core:NEAR(\"kirmizi\"* \"araba\"*, 3) OR speech:NEAR(\"kirmizi\"* \"araba\"*, 3)", 801},
      {"(core:\"kirmizi\"* OR speech:\"kirmizi\"*) AND (core:\"araba\"* OR speech:\"araba\"*)",
       801},
      {"(core:kirmizi* OR speech:kirmizi*) OR (core:araba* OR speech:araba*)", 801},
  };
  EXPECT_EQ(run.expressions, want);
  // Term hits that are phrase or near hits first, then the other term hits,
  // then what only the broadening found.
  ASSERT_EQ(run.result.ids.size(), 4u);
  // Compared as a set, since the order between the phrase hit and the near hit is not part of the
  // rule.
  EXPECT_EQ((std::set<std::int64_t>(run.result.ids.begin(), run.result.ids.begin() + 2)),
            (std::set<std::int64_t>{phrase, near}));
  EXPECT_EQ(run.result.ids[2], spoken);
  EXPECT_EQ(run.result.ids[3], one);
  // `one` holds only `araba` and came from the broadening, so it is in the ids but not in this
  // count.
  EXPECT_EQ(run.result.primary_count, 3u);
  EXPECT_FALSE(run.result.truncated);
  EXPECT_TRUE(run.result.corrected.empty());
}

TEST_F(FullTextTest, OneWordAndUnspacedWordsSkipPhraseOrNear) {
  add_file("deniz.mp4");
  add_file("東京タワー.mp4");
  index();
  // A single word has no neighbour, so there is nothing for a phrase or NEAR query to test.
  const SearchRun one = search("deniz", 800);
  ASSERT_EQ(one.expressions.size(), 2u);  // word and term queries only
  EXPECT_EQ(one.expressions[0].first, "(core:deniz*)");
  EXPECT_EQ(one.expressions[1].first, "(core:\"deniz\"*)");
  EXPECT_EQ(one.result.ids.size(), 1u);

  const SearchRun tokyo = search("東京", 800);
  for (const auto& [expression, limit] : tokyo.expressions) {
    EXPECT_EQ(expression.find("NEAR"), std::string::npos) << expression;
  }
  ASSERT_FALSE(tokyo.expressions.empty());
  // Text written without spaces is searched as a phrase of single characters, so `東` and `京` must
  // be adjacent, as they are in `東京タワー`.
  EXPECT_EQ(tokyo.expressions[1].first, "core:\"東 京\"");
  EXPECT_EQ(tokyo.result.ids.size(), 1u);
}

TEST_F(FullTextTest, FillerWordsLeaveTheWordQueryUnlessAllAreFillers) {
  const std::int64_t both = add_file("kedi ve kopek.mp4");
  index();
  const SearchRun run = search("kedi ve kopek", 800);
  EXPECT_EQ(run.expressions[0].first, "(core:kedi*) AND (core:kopek*)");
  // The phrase keeps `ve`, because it stands between the other two words in the file name and they
  // would not be adjacent without it.
  EXPECT_EQ(run.expressions[1].first, "core:\"kedi ve kopek\"*");
  EXPECT_EQ(run.result.ids, Ids{both});
  const SearchRun fillers = search("ve ile", 800);
  // With fillers alone, dropping them would leave no word to search for, so they are kept.
  EXPECT_EQ(fillers.expressions[0].first, "(core:ve*) AND (core:ile*)");
}

TEST_F(FullTextTest, LimitTruncatesWithoutBroadening) {
  // 900 matches against a limit of 800 fill the result from the word query's hits, which leaves no
  // room to broaden.
  for (int i = 0; i < 900; ++i) add_file("mavi deniz " + std::to_string(i) + ".mp4");
  index();
  const SearchRun limited = search("mavi deniz", 800);
  EXPECT_EQ(limited.result.ids.size(), 800u);
  EXPECT_TRUE(limited.result.truncated);
  EXPECT_EQ(limited.result.primary_count, 800u);
  for (const auto& [expression, limit] : limited.expressions) {
    EXPECT_EQ(limit, 801);
    // Inside a word's group the columns are joined by a plain OR; `) OR (` appears only between
    // the groups of two words, which marks the broadening query.
    EXPECT_EQ(expression.find(") OR ("), std::string::npos) << "broadened: " << expression;
  }
  const SearchRun unlimited = search("mavi deniz", -1);
  EXPECT_EQ(unlimited.result.ids.size(), 900u);
  EXPECT_FALSE(unlimited.result.truncated);
  // A negative limit means no limit and is passed on as it is: adding one would turn -1 into 0 and
  // return no rows.
  EXPECT_EQ(unlimited.expressions.back().second, -1);
  // Several queries find the same files, so the merge must drop repeats; 900 distinct ids show
  // that it does.
  EXPECT_EQ(std::set<std::int64_t>(unlimited.result.ids.begin(), unlimited.result.ids.end()).size(),
            900u);
}

TEST_F(FullTextTest, BroadeningFillsOnlyTheRoomLeft) {
  const std::int64_t both = add_file("kirmizi kamyon.mp4");
  add_file("kirmizi elma.mp4");
  add_file("mavi kamyon.mp4");
  index();
  // One file holds both words, which leaves one place for the two files that hold a single word.
  // The second of them does not fit, so the result counts as truncated.
  const SearchRun room = search("kirmizi kamyon", 2);
  EXPECT_EQ(room.result.ids.size(), 2u);
  EXPECT_EQ(room.result.ids[0], both);
  EXPECT_TRUE(room.result.truncated);
  const SearchRun all = search("kirmizi kamyon", 800);
  EXPECT_EQ(all.result.ids.size(), 3u);
  EXPECT_FALSE(all.result.truncated);
  EXPECT_EQ(all.result.primary_count, 1u);
}

TEST_F(FullTextTest, RemovedFilesAndSwitchedOffChannelsNeverAppear) {
  const std::int64_t kept = add_file("plaj.mp4");
  const std::int64_t removed = add_file("plaj gece.mp4");
  const std::int64_t spoken = add_file("x.mp4", "plaj sesleri");
  index();
  // Marked as removed after index() and not indexed again, so leaving the file out must not depend
  // on a rebuild.
  must(db.execute("UPDATE files SET deleted_at = 1 WHERE id = ?1", removed));
  // `spoken` has the word only in its transcript, so it may appear only when speech is searched.
  const SearchRun core_only = search("plaj", 800, false);
  EXPECT_EQ(core_only.result.ids, Ids{kept});
  const SearchRun with_speech = search("plaj", 800, true);
  EXPECT_EQ(std::set<std::int64_t>(with_speech.result.ids.begin(), with_speech.result.ids.end()),
            (std::set<std::int64_t>{kept, spoken}));
}

TEST_F(FullTextTest, CorrectsMisspeltWordsWhenNothingMatched) {
  const std::int64_t cat = add_file("kedi.mp4");
  // Puts `ev` into the vocabulary, one letter away from the `ew` searched below, so only the
  // length rule can keep that result empty.
  add_file("ev.mp4");
  index();
  const SearchRun corrected = search("kefi", 800);
  EXPECT_EQ(corrected.result.ids, Ids{cat});
  EXPECT_EQ(corrected.result.corrected, std::vector<std::string>{"kedi"});
  // Hits found through a corrected word are not primary, although they are the whole result.
  EXPECT_EQ(corrected.result.primary_count, 0u);
  EXPECT_FALSE(corrected.result.truncated);
  // The corrected query comes last and runs with the plain limit of 800, not 801.
  EXPECT_EQ(corrected.expressions.back(),
            (std::pair<std::string, std::int64_t>{"(core:kedi*)", 800}));

  EXPECT_EQ(search("ew", 800).result, search::FtsResult{});  // two letters: never corrected
  EXPECT_EQ(search("zzzzzz", 800).result,
            search::FtsResult{});  // nothing near: empty, not an error
  EXPECT_EQ(search("  ", 800).result, search::FtsResult{});
  EXPECT_EQ(search("?!", 800).result, search::FtsResult{});
}

TEST_F(FullTextTest, TypedOperatorsNeverBreakAnExpression) {
  const std::int64_t red = add_file("kirmizi araba.mp4");
  add_file("deniz kum.mp4");
  index();
  // Each text contains characters or words that FTS5 reads as syntax: quotes, stars, column names
  // with a colon, AND, NOT and NEAR. Passed on as typed, many would be a syntax error. Only
  // success is checked here, not which files match.
  const char* queries[] = {
      "\"kırmızı araba\"",
      "(deniz OR kum)",
      "kamera:\"x",
      "deniz*",
      "^deniz",
      "-deniz",
      "deniz AND kum",
      "NOT deniz",
      "NEAR(deniz kum)",
      "deniz NEAR kum",
      "core:deniz",
      "speech : kum",
      "\"",
      "*",
      "\" OR \"",
      "a:b:c",
      "deniz^2 -kum*",
      "{core}: (x)",
      "Ⓐ ⃝ \u200c \u0301",
      "ＡＮＤ ＯＲ",
      "\\\"deniz\\\"",
      "'deniz'",
      "deniz''kum",
  };
  for (const char* typed : queries) {
    const search::SearchQuery query = search::parse_query_conditions(typed, langs({"tr", "en"}));
    std::vector<std::string> terms;
    // Parsing may leave no free text; then the term list stays empty instead of holding an empty
    // term.
    if (!query.free_text.empty()) terms.push_back(query.free_text);
    for (const bool speech : {false, true}) {
      auto result = search::build_fts_query(db, query.free_text, terms, 800, speech, true,
                                            langs({"tr", "en"}));
      EXPECT_TRUE(result.has_value()) << typed << ": " << (result ? "" : result.error().message);
    }
  }
  // A quoted phrase is searched like the same words without quotes.
  const auto quoted = search::parse_query_conditions("\"Kırmızı araba\"", langs({"tr", "en"}));
  // The typed text has a capital `K` and dotless `ı`, the file name plain `kirmizi`, so the match
  // also relies on both being normalised alike.
  EXPECT_EQ(search(quoted.free_text, 800, false, {quoted.free_text}).result.ids, Ids{red});
}

TEST_F(FullTextTest, VocabularyReadsOnlyTheSearchedColumns) {
  // `kopek` occurs only in the transcript, so finding it shows that the speech column was read.
  add_file("kedi.mp4", "kopek");
  index();
  const auto core = must(search::vocabulary_terms(db, false, false));
  EXPECT_NE(std::find(core.begin(), core.end(), "kedi"), core.end());
  EXPECT_EQ(std::find(core.begin(), core.end(), "kopek"), core.end());
  const auto speech = must(search::vocabulary_terms(db, true, true));
  EXPECT_NE(std::find(speech.begin(), speech.end(), "kopek"), speech.end());
}

TEST(ExpandTermVariants, MakesOneGroupPerTerm) {
  const FtsColumns columns = search::fts_columns(true, false);
  const auto tr = langs({"tr", "en"});
  const std::vector<std::string> kol = search::expand_term_variants({"kol"}, {"core"}, tr);
  ASSERT_EQ(kol.size(), 1u);
  // A single known word is expanded into inflected forms, each matched exactly and without a star.
  // Only both ends of the group are pinned, so forms may change in the middle.
  EXPECT_TRUE(kol[0].starts_with("(core:\"kol\" OR core:\"kola\" OR core:\"kole\" OR ")) << kol[0];
  EXPECT_TRUE(kol[0].ends_with(" OR core:\"kolunuz\")")) << kol[0];
  // A file-name-like term is matched by prefix, as one phrase.
  EXPECT_EQ(expand_term_variants({"A001_C002"}, columns, tr),
            std::vector<std::string>{"(core:\"A001 C002\"* OR speech:\"A001 C002\"*)"});
  EXPECT_EQ(expand_term_variants({"bir şey"}, columns, langs({"en"})),
            std::vector<std::string>{"(core:\"bir şey\" OR speech:\"bir şey\")"});
  EXPECT_EQ(expand_term_variants({"mavi deniz"}, columns, tr),
            std::vector<std::string>{"(core:\"mavi deniz\"* OR speech:\"mavi deniz\"*)"});
  // A term without letters or digits yields no group at all, so the answer can be shorter than the
  // input; an empty pair of brackets would break the expression.
  EXPECT_EQ(expand_term_variants({"?!", "IMG 4711"}, {"core"}, tr),
            std::vector<std::string>{"(core:\"IMG 4711\"*)"});
  // The stem `araba` is added beside the typed `arabada`, and each form is tried in every column
  // before the next form follows.
  EXPECT_EQ(search::word_match_group(tr, columns, "arabada"),
            "(core:arabada* OR speech:arabada* OR core:araba* OR speech:araba*)");
  // One letter gets no star, since as a prefix it would match every word that begins with it.
  EXPECT_EQ(search::word_match_group(tr, {"core"}, "a"), "(core:a)");
}

TEST(WordCorrection, ScriptsDistancesAndChoices) {
  // Digits do not decide the script: `kedi42` is Latin and `1234` has none. Mixed scripts give no
  // answer either. `Other` also carries a number, here the start of the Devanagari block, so two
  // different scripts of that class compare unequal.
  const struct {
    std::string_view word;
    std::optional<search::WordScript> want;
  } scripts[] = {
      {"kedi42", search::WordScript{search::ScriptClass::Latin}},
      {"서울", search::WordScript{search::ScriptClass::Hangul}},
      {"東京", search::WordScript{search::ScriptClass::Unspaced}},
      {"москва", search::WordScript{search::ScriptClass::Cyrillic}},
      {"αθήνα", search::WordScript{search::ScriptClass::Greek}},
      {"قاهرة", search::WordScript{search::ScriptClass::Arabic}},
      {"नमस्ते", search::WordScript{search::ScriptClass::Other, 0x0900}},
      {"1234", std::nullopt},
      {"abcж", std::nullopt},
  };
  for (const auto& c : scripts) EXPECT_EQ(search::word_script(c.word), c.want) << c.word;

  EXPECT_EQ(search::word_edit_distance("kedi", "kefi"), 1u);
  EXPECT_EQ(search::word_edit_distance("", "abc"), 3u);
  EXPECT_EQ(search::word_edit_distance("cafe\u0301", "cafe"), 1u);  // é with its mark is one unit
  // Replace `k` by `s`, replace `e` by `i`, append `g`: three edits.
  EXPECT_EQ(search::word_edit_distance("kitten", "sitting"), 3u);

  const std::vector<std::string> vocabulary{"kedi", "kedim", "kadi", "deniz", "denizler", "서울역"};
  // The answer keeps one entry per input word, in place. `kefi` becomes `kedi` at distance 1, as
  // `kadi` and `kedim` are at 2. `kedi` is in the vocabulary and stays, though both are one edit
  // away. `dnizlr` needs two insertions to become `denizler`. Short words, and words with no near
  // match in their own script, come back unchanged.
  EXPECT_EQ(
      search::correct_query_words(
          {"kefi", "kedi", "ke", "denis", "dnizlr", "서을역", "서을", "東京x", "кеди"}, vocabulary),
      (std::vector<std::string>{"kedi", "kedi", "ke", "deniz", "denizler", "서울역", "서을",
                                "東京x", "кеди"}));
}

}  // namespace
}  // namespace corvak::db
