// One search end to end over a real catalogue: the filtered flag and the
// empty search, the text-list weight, accent promotion, the visual channel's
// skip codes and log line, supersession, the text-vector checks, and the
// lists and marks the search command reads, and the grade of every hit.
#include "search/cekirdek.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "makine/candidates.h"
#include "metin_motoru/text_engine_support.h"
#include "metin_vektor.h"
#include "search/arama.h"
#include "search/grading.h"
#include "search_core_fixture.h"
#include "visual.h"

namespace corvak::db {
namespace {

using Ids = std::vector<std::int64_t>;

// A unit vector of `n` values at cosine `c` to the first axis.
std::vector<float> at_cosine(float c, std::size_t n = metin_vektor::kTextDim) {
  // Needs n of at least 2, because v[0] and v[1] are both written; the other values stay zero.
  std::vector<float> v(n, 0.0f);
  v[0] = c;
  // Makes the length 1: for c = 0.9 the second value is sqrt(1 - 0.81), about 0.436. A dot product
  // with at_cosine(1) then gives back c itself, so a test can name the score it wants. c must lie
  // in -1..1, or the root is NaN.
  v[1] = std::sqrt(1 - c * c);
  return v;
}

// Fixture for searches over one catalogue. The two vector caches are dropped around each test
// because they are reached through free functions and not through the catalogue, so vectors loaded
// by one test could otherwise be met by the next.
class SearchCore : public testing::SearchCoreTest {
 protected:
  void SetUp() override {
    // The base goes first: it prepares the fixture that the helpers below work on.
    SearchCoreTest::SetUp();
    visual::drop_frame_vector_cache();
    metin_vektor::drop_text_vector_cache();
  }
  void TearDown() override {
    visual::drop_frame_vector_cache();
    metin_vektor::drop_text_vector_cache();
  }

  // A moment with its stored text vector at cosine `c` to the query axis.
  void text_vector(std::int64_t file, const std::string& kind, const std::string& text, float c) {
    // The moment row comes first because its id goes into the MomentRow below. File, kind and text
    // are repeated there with the same values, so the vector describes the row just added.
    const std::int64_t id = moment(file, kind, text);
    const std::pair<metin_vektor::MomentRow, std::vector<float>> pairs[] = {
        {{id, file, 0, 1000, kind, text}, at_cosine(c)}};
    auto stored = metin_vektor::store_text_vectors(db(), pairs);
    // Exactly one vector must have been stored. A failed ASSERT leaves only this helper, not the
    // test that called it, so the test runs on and shows its own failures as well.
    ASSERT_TRUE(stored && *stored == 1u) << (stored ? "" : stored.error());
  }

  // Writes a frame row straight into the embeddings table under the current visual model id. The
  // tests that add frames between two searches drop the frame cache afterwards, so the next search
  // loads the new rows.
  void frame_vector(std::int64_t file, std::int64_t start_ms, float c) {
    // Four values keep the frames short. The length must agree with the literal 4 for dim in the
    // INSERT and with the four-value query vectors the tests pass as run.visual.
    const auto blob = metin_vektor::vector_to_blob(at_cosine(c, 4));
    auto insert = db().prepare(
        "INSERT INTO embeddings (file_id, start_ms, model, dim, vec) VALUES (?1, ?2, ?3, 4, ?4)");
    ASSERT_TRUE(insert);
    // Fills ?1 to ?3; the vector is bound on its own as parameter 4 because it is a blob.
    ASSERT_TRUE(insert->bind_all(file, start_ms, makine::visual_model_id()));
    ASSERT_TRUE(insert->bind_blob(4, blob));
    auto done = insert->run();
    ASSERT_TRUE(done) << done.error().message;
  }

  // Builds a query the way the tests need it: conditions are parsed out first, and whatever free
  // text is left becomes one single term. "alfa bravo charlie delta" therefore gives one term of
  // four words, and an empty text or conditions alone give no term.
  static search::SearchQuery words(const std::string& text, LanguageSet languages = {}) {
    search::SearchQuery query = search::parse_query_conditions(text, languages);
    if (!query.free_text.empty()) query.terms = {query.free_text};
    return query;
  }

  // What a search gets besides its query. The defaults switch nothing on: no keys, no scope, no
  // token, and a visual query that holds the code 0 instead of a vector. With free text that code
  // comes back as kVisualKurulmadi.
  struct Run {
    search::SearchChannels channels;
    std::vector<std::string> keys;
    search::VisualQuery visual = std::uint8_t{0};
    std::optional<search::Kapsam> scope;
    std::optional<makine::SupersedeToken> token;
  };
  // Keeps the runtime error whole, for the test that must tell a Cancelled error from the other
  // kinds.
  runtime::Expected<search::SearchOutcome> search_with_kind(search::SearchQuery query,
                                                            const Run& run) {
    return search::search_catalogue(db(), run.channels, run.keys, std::move(query), run.visual,
                                    run.scope, run.token, false);
  }
  // The form most tests use: the error is cut down to its message, so it can be streamed into an
  // assertion or searched as a string.
  std::expected<search::SearchOutcome, std::string> search(search::SearchQuery query,
                                                           const Run& run) {
    auto outcome = search_with_kind(std::move(query), run);
    if (!outcome) return std::unexpected(outcome.error().message());
    return std::move(*outcome);
  }
  std::expected<search::SearchOutcome, std::string> search(search::SearchQuery query) {
    return search(std::move(query), Run{});
  }
};

TEST_F(SearchCore, AnEmptySearchRunsNothingAndTheMaybeScopeListsTheLibrary) {
  // The dates fix the expected order: captured_at 300, then mtime 200 for the clip without a
  // capture date, then captured_at 100. They are added in another order, so insertion order cannot
  // pass for the right one.
  const std::int64_t old_clip = add("/old.mov", "captured_at = 100");
  const std::int64_t new_clip = add("/new.mov", "captured_at = 300");
  const std::int64_t by_mtime = add("/mid.mov", "mtime = 200");
  // A deleted clip with the newest date: it would head the list if deleted rows were let in.
  add("/gone.mov", "captured_at = 400, deleted_at = 1");
  decide(old_clip, "state", "maybe");
  decide(by_mtime, "state", "maybe");
  index();

  // No scope, the scope "all" and a scope with an empty name must all count as no narrowing, so an
  // empty text under them is an empty search.
  for (const std::optional<search::Kapsam>& scope :
       {std::optional<search::Kapsam>{},
        std::optional<search::Kapsam>{search::Kapsam{"all", "", {}, 0}},
        std::optional<search::Kapsam>{search::Kapsam{"", "", {}, 0}}}) {
    // Made anew for each scope and before the search, so a count of 0 shows that the search
    // returned without touching the catalogue, not merely that it found nothing.
    StatementCount statements(db());
    Run run;
    run.scope = scope;
    auto outcome = search(words(""), run);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->ids.empty());
    EXPECT_TRUE(outcome->text_ids.empty());
    EXPECT_TRUE(outcome->hit_marks.empty());
    EXPECT_EQ(outcome->visual_skip, search::kVisualNoSkip);
    EXPECT_EQ(statements.count(), 0);
  }

  // With a real scope the same empty text is a request to list, so the search does run.
  Run maybe;
  maybe.scope = search::Kapsam{"maybe", "", {}, 0};
  auto outcome = search(words(""), maybe);
  ASSERT_TRUE(outcome) << outcome.error();
  // The text list holds the three live clips, even new_clip, which has no decision. The scope is
  // applied later: only ids loses new_clip, while context_ids keeps the list from before the
  // scope.
  EXPECT_EQ(outcome->text_ids, (search::Ids{new_clip, by_mtime, old_clip}));
  EXPECT_EQ(outcome->primary_count, 3u);
  EXPECT_EQ(outcome->context_ids, (search::Ids{new_clip, by_mtime, old_clip}));
  EXPECT_EQ(outcome->ids, (search::Ids{by_mtime, old_clip}));
  EXPECT_EQ(outcome->visual_skip, search::kVisualNoSkip)
      << "no free text: the visual channel stays out";
}

TEST_F(SearchCore, FiveWordsWeightTheTextListLess) {
  const std::int64_t named = add("/alfa bravo charlie delta echo.mov");
  std::vector<std::int64_t> vector_hits;
  for (int i = 0; i < 6; ++i) {
    vector_hits.push_back(add("/v" + std::to_string(i) + ".mov"));
    // Cosines fall from 0.9 to 0.4 in steps of 0.1, which gives the six clips a fixed order. Their
    // text shares no word with the queries, so they can only come in through the vector channel.
    text_vector(vector_hits.back(), "transcript", "konuşma", 0.9f - 0.1f * i);
  }
  index();
  Run run;
  run.channels.speech_searchable = true;
  // Both texts are fully contained in the name of the first clip, so it matches either way. Only
  // the number of words differs, four against five, and that is what moves the clip.
  struct Case {
    std::string text;
    bool text_first;  // weight 0.5 ties the best text-vector hit; 0.125 is below them all
  } cases[] = {{"alfa bravo charlie delta", true}, {"alfa bravo charlie delta echo", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    search::SearchQuery query = words(c.text);
    // Lies on the first axis, so each stored vector scores the cosine it was made with.
    query.text_vector = at_cosine(1.0f);
    auto outcome = search(std::move(query), run);
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_EQ(outcome->text_hits.size(), 6u);
    ASSERT_EQ(outcome->ids.size(), 7u);
    const auto at = std::ranges::find(outcome->ids, named) - outcome->ids.begin();
    if (c.text_first) {
      // A tie may be broken either way, so the named clip can stand at 0 or 1.
      EXPECT_LE(at, 1);
    } else {
      // Index 6 is the last of seven: at the lower weight even the weakest vector hit, cosine 0.4,
      // ranks above the text hit.
      EXPECT_EQ(at, 6);
    }
  }
}

TEST_F(SearchCore, AccentedWordsPromoteTheHitsThatHoldThem) {
  // The plain names repeat the word, three and two times against one, so that the index has a
  // reason to rank them above the accented clip.
  const std::int64_t plain3 = add("/cafe cafe cafe.mov");
  const std::int64_t accented = add("/café bar.mov");
  const std::int64_t plain2 = add("/cafe cafe.mov");
  const std::int64_t lake_plain = add("/gol gol.mov");
  const std::int64_t lake = add("/göl.mov");
  index();
  LanguageSet turkish;
  turkish.insert(*parse_language_code("tr"));

  // Asks the index alone, without the promotion, to give the order that the full search is
  // compared with.
  auto full_text = [&](const std::string& text, LanguageSet languages) {
    auto fts = search::build_fts_query(db(), text, {text}, 800, false, false, languages);
    // EXPECT and not ASSERT, since the lambda returns a value and a fatal assertion needs a void
    // function. On failure an empty result goes back, and the size checks below stop the test.
    EXPECT_TRUE(fts);
    return fts ? *fts : search::FtsResult{};
  };
  const search::FtsResult cafe = full_text("cafe", {});
  ASSERT_EQ(cafe.ids.size(), 3u);
  // Guards the test itself: if the index already put the accented clip first, the promotion could
  // be missing and the checks below would still pass.
  ASSERT_NE(cafe.ids.front(), accented) << "the index alone must not already rank it first";

  // Turkish must make no difference here, because é is not a Turkish letter.
  for (const LanguageSet languages : {LanguageSet{}, turkish}) {
    auto outcome = search(words("Café", languages));
    ASSERT_TRUE(outcome) << outcome.error();
    // The promoted clip leads and the others keep the order of the index. The primary count falls
    // to 1, since only the accented clip holds the word as typed.
    search::Ids want = {accented};
    for (const std::int64_t id : cafe.ids)
      if (id != accented) want.push_back(id);
    EXPECT_EQ(outcome->text_ids, want);
    EXPECT_EQ(outcome->primary_count, 1u);
    EXPECT_EQ(outcome->ids.front(), accented);
  }
  (void)plain2;
  (void)plain3;

  // The counterpart: with Turkish among the languages "göl" has no accented word, so nothing is
  // promoted, and both the order and the primary count must equal those of the plain search for
  // "gol".
  const search::FtsResult gol = full_text("gol", turkish);
  ASSERT_EQ(gol.ids.size(), 2u);
  auto outcome = search(words("göl", turkish));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->text_ids, gol.ids) << "ö is a letter of its own in Turkish";
  EXPECT_EQ(outcome->primary_count, gol.primary_count);
  (void)lake;
  (void)lake_plain;
}

// Pins the form in which words are compared. The four kinds of i become one, a letter followed by
// a combining mark becomes the single composed letter where there is one, and accents survive. ß
// and ø stay as they are, and digits, signs and Japanese pass through unchanged.
TEST(FoldForMatching, FoldsCaseAndMergesMarks) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"IİıI", "iiii"},           {"CAFÉ", "café"},
      {"cafe\u0301", "café"},  // decomposed acute merges
      {"s\u0326a", "șa"},      // comma below
      {"a\u0307", "a"},        // no such pair: the mark is dropped
      {"\u0301x", "x"},        // a mark with nothing before it
      {"ÇĞÖŞÜ", "çğöşü"},         {"Straße ØRE", "straße øre"},
      {"東京 123!", "東京 123!"},
  };
  for (const Case& c : cases) EXPECT_EQ(search::fold_for_matching(c.in), c.want) << c.in;
}

// The words come back folded, "Café" as "café". Without a language ö counts as an accent; with
// Turkish it is a plain letter, so "göl" drops out and "café" stays. ß, ø and ı count as accents
// in neither case.
TEST(AccentedQueryWords, TurkishLettersAndOwnLettersAreNotAccents) {
  LanguageSet turkish;
  turkish.insert(*parse_language_code("tr"));
  EXPECT_EQ(search::accented_query_words("Café göl straße", {}),
            (std::vector<std::string>{"café", "göl"}));
  EXPECT_EQ(search::accented_query_words("Café göl straße", turkish),
            (std::vector<std::string>{"café"}));
  EXPECT_TRUE(search::accented_query_words("øre ıslak", {}).empty());
}

TEST_F(SearchCore, VisualChannelCodesAndItsLogLine) {
  const std::int64_t beach = add("/beach.mov");
  const std::int64_t other = add("/other.mov");
  index();
  // Four values, the same length as the vectors frame_vector stores.
  const std::vector<float> vector = at_cosine(1.0f, 4);

  // These cases run while no frame vector is stored, as the last one needs. The first two carry a
  // code in place of a vector, and 0 and 1 come back as their own skip values. The camera name
  // carries a usable vector but must not reach the empty index, so it reports no skip.
  struct Case {
    std::string name;
    std::string text;
    search::VisualQuery visual;
    std::uint8_t skip;
  } before_frames[] = {
      {"engine not ready passes through", "beach", std::uint8_t{0}, search::kVisualKurulmadi},
      {"not encoded passes through", "beach", std::uint8_t{1}, search::kVisualKodlanmadi},
      {"camera file name runs the text stage only", "GOPR0123", vector, search::kVisualNoSkip},
      {"no frame vectors yet", "beach", vector, search::kVisualIndeksBos},
  };
  for (const Case& c : before_frames) {
    SCOPED_TRACE(c.name);
    Run run;
    run.visual = c.visual;
    auto outcome = search(words(c.text), run);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->visual_skip, c.skip);
    EXPECT_FALSE(outcome->visual_used);
    EXPECT_TRUE(outcome->visual_hits.empty());
  }
  EXPECT_NE(log_text().find("görsel arama: indeks boş"), std::string::npos);

  // Two frames of one clip and one of another: three vectors, but beach counts with its best
  // frame, 0.9, which is still below 0.91234. So other must come first.
  frame_vector(beach, 0, 0.5f);
  frame_vector(beach, 2000, 0.9f);
  frame_vector(other, 0, 0.91234f);
  visual::drop_frame_vector_cache();
  // The text matches no clip but is still free text, which the visual channel needs in order to
  // run.
  Run run;
  run.visual = vector;
  auto outcome = search(words("nothing matches this"), run);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->visual_skip, search::kVisualNoSkip);
  EXPECT_TRUE(outcome->visual_used);
  EXPECT_EQ(outcome->gomu_sayisi, 3u);
  EXPECT_FALSE(outcome->sicak) << "the first use loads the cache";
  ASSERT_FALSE(outcome->visual_hits.empty());
  EXPECT_EQ(outcome->visual_hits.front().file_id, other);
  EXPECT_EQ(outcome->ids.front(), other) << "visual hits alone make the ranking";
  // The count of hits is taken from the outcome, so the line is checked against what the search
  // really returned.
  const std::string line =
      "görsel arama: 3 gömü, " + std::to_string(outcome->visual_hits.size()) + " vuruş (";
  EXPECT_NE(log_text().find(line), std::string::npos) << log_text();
  // 0.91234 appears as 0.9123, so the score is logged with four decimals.
  EXPECT_NE(log_text().find("en iyi 0.9123, taban 0.065"), std::string::npos) << log_text();

  auto again = search(words("nothing matches this"), run);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->sicak) << "nothing changed since the load";

  // The token holds generation 1 while the counter already stands at 2, so the search counts as
  // superseded from its start.
  std::atomic<std::uint64_t> generation{2};
  run.token = makine::SupersedeToken{&generation, 1};
  auto superseded = search(words("beach"), run);
  ASSERT_TRUE(superseded) << superseded.error();
  // A superseded visual channel only reports itself busy and gives no hits; the search still
  // succeeds. The text-vector channel, tested further down, fails the whole search in the same
  // situation.
  EXPECT_EQ(superseded->visual_skip, search::kVisualMesgul);
  EXPECT_FALSE(superseded->visual_used);
  EXPECT_TRUE(superseded->visual_hits.empty());
  EXPECT_EQ(superseded->ids, search::Ids{beach}) << "the text hits stay";

  visual::poison_frame_vector_cache_for_tests(true);
  // The token goes first, so that the busy code can only come from the poisoned cache.
  run.token.reset();
  auto busy = search(words("beach"), run);
  // Undone before the assertions: a failing ASSERT leaves the test at once and would keep the
  // cache poisoned for the tests after it.
  visual::poison_frame_vector_cache_for_tests(false);
  ASSERT_TRUE(busy) << busy.error();
  EXPECT_EQ(busy->visual_skip, search::kVisualMesgul);
}

TEST_F(SearchCore, TextVectorChannelFailures) {
  const std::int64_t clip = add("/deniz.mov");
  text_vector(clip, "transcript", "deniz", 0.8f);
  index();
  std::atomic<std::uint64_t> generation{2};
  std::vector<float> not_finite = at_cosine(0.5f);
  // Only one value is spoiled and the length stays right, so nothing but the finite check can
  // refuse this vector.
  not_finite[2] = NAN;
  struct Case {
    std::string name;
    std::vector<float> vector;
    bool superseded;
    std::string error;
  } cases[] = {
      {"superseded", at_cosine(1.0f), true, "iptal"},
      {"empty", {}, false, "boş vektör"},
      {"not finite", not_finite, false, "sonlu olmayan eleman"},
      {"383 values", std::vector<float>(383, 0.05f), false, "boyut 383, beklenen 384"},
      {"zero norm", std::vector<float>(384, 0.0f), false, "sıfır norm"},
  };
  // The clip has a valid stored vector and the channel is on, so each failure comes from the query
  // vector or the token and not from an empty store. The 383 values of 0.05 are finite and not
  // zero: only their number is wrong.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    search::SearchQuery query = words("deniz");
    query.text_vector = c.vector;
    Run run;
    run.channels.speech_searchable = true;
    if (c.superseded) run.token = makine::SupersedeToken{&generation, 1};
    // Uses the form that keeps the error kind, which the last check of the loop needs.
    auto outcome = search_with_kind(std::move(query), run);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), c.error);
    // Only the superseded search ends Cancelled: the command words that one apart.
    EXPECT_EQ(outcome.error().is(runtime::ErrorKind::Cancelled), c.superseded);
  }
  search::SearchQuery query = words("deniz");
  query.text_vector = std::vector<float>(383, 0.05f);
  auto no_channel = search(std::move(query));
  ASSERT_TRUE(no_channel) << "with neither channel on the vector is not looked at";
  EXPECT_TRUE(no_channel->text_hits.empty());
}

// The vector channels start before the full-text stage; a search whose
// full-text stage fails still answers that failure first, writes no
// channel's log line, and leaves the frame cache usable for the next one.
TEST_F(SearchCore, AFailedFullTextStageWinsOverTheChannelsAndFreesTheirCaches) {
  const std::int64_t beach = add("/beach.mov");
  text_vector(beach, "transcript", "deniz", 0.8f);
  frame_vector(beach, 0, 0.9f);
  index();
  Run run;
  run.channels.speech_searchable = true;
  run.visual = at_cosine(1.0f, 4);

  // With the table renamed, the full-text stage fails on a missing table and the message names
  // search_fts, which tells this failure from one of a channel.
  ASSERT_TRUE(db().exec("ALTER TABLE search_fts RENAME TO search_fts_away"));
  // Remembers the end of the log, so that only lines written by the failing searches are looked
  // at.
  const std::size_t log_before = log_text().size();
  // One valid vector and one of the wrong length. In the second round two stages can fail, and the
  // message must still be the full-text one, not the one about the size.
  for (const std::vector<float>& vector : {at_cosine(1.0f), std::vector<float>(383, 0.05f)}) {
    search::SearchQuery query = words("beach");
    query.text_vector = vector;
    auto failed = search(std::move(query), run);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("search_fts"), std::string::npos) << failed.error();
  }
  EXPECT_EQ(log_text().find("görsel arama:", log_before), std::string::npos) << log_text();
  ASSERT_TRUE(db().exec("ALTER TABLE search_fts_away RENAME TO search_fts"));

  search::SearchQuery query = words("beach");
  query.text_vector = at_cosine(1.0f);
  auto outcome = search(std::move(query), run);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->visual_used);
  EXPECT_EQ(outcome->visual_skip, search::kVisualNoSkip);
  ASSERT_EQ(outcome->text_hits.size(), 1u);
  // The full text, the text vector and the frame all point to the same clip, which must appear
  // once in the fused list.
  EXPECT_EQ(outcome->ids, search::Ids{beach});
}

TEST_F(SearchCore, ListsAndMarks) {
  // Two clips are wider than high and one is higher than wide, so the "vertical" key later keeps
  // exactly one.
  const std::int64_t named = add("/deniz.mov", "width = 200, height = 100");
  const std::int64_t spoken = add("/s.mov", "width = 200, height = 100");
  const std::int64_t vector_only = add("/v.mov", "width = 100, height = 200");
  moment(spoken, "transcript", "deniz kenarı");
  text_vector(named, "ocr", "merhaba", 0.7f);
  text_vector(vector_only, "ocr", "başka", 0.9f);
  index();

  // The text vectors scanned on the catalogue's connection, then searched in
  // the cache on the channel's own thread.
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cache" : "scan");
    // Installing the model is what switches the search to the cache. The scan round must come
    // first, because the model stays installed from here on.
    if (cached) testing::install_text_model();
    metin_vektor::drop_text_vector_cache();
    Run screen;
    screen.channels.screen_text_searchable = true;
    search::SearchQuery query = words("deniz");
    query.text_vector = at_cosine(1.0f);
    auto outcome = search(query, screen);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(metin_vektor::text_vector_cache_state().has_value(), cached);
    // The full-text hit leads although its vector scores lower, 0.7 against 0.9; clips found by
    // vector alone are appended after it. The spoken clip is absent, as only the screen-text
    // channel is on.
    EXPECT_EQ(outcome->text_ids, (search::Ids{named, vector_only}));
    EXPECT_EQ(outcome->primary_count, 1u);
    ASSERT_EQ(outcome->text_hits.size(), 2u);
    EXPECT_EQ(outcome->hit_marks,
              (std::unordered_map<std::int64_t, bool>{{named, false}, {vector_only, true}}))
        << "a primary hit stays false";
    EXPECT_EQ(outcome->context_ids, outcome->ids) << "nothing sieved";

    // The query was passed as a copy above, so the same one can run again with only the key added.
    screen.keys = {"vertical"};
    auto keyed = search(query, screen);
    ASSERT_TRUE(keyed) << keyed.error();
    EXPECT_EQ(keyed->ids, search::Ids{vector_only});
    EXPECT_EQ(keyed->context_ids.size(), 2u) << "the chips count over the list before the keys";

    // Now only speech is on and there is no query vector, so both hits come from the full text:
    // one through the file name, one through the transcript.
    Run speech;
    speech.channels.speech_searchable = true;
    auto spoken_outcome = search(words("deniz"), speech);
    ASSERT_TRUE(spoken_outcome) << spoken_outcome.error();
    ASSERT_EQ(spoken_outcome->primary_count, 2u);
    EXPECT_EQ(spoken_outcome->hit_marks.at(named), true) << "found again outside speech";
    EXPECT_EQ(spoken_outcome->hit_marks.at(spoken), false) << "only its speech holds the word";
  }
}

TEST_F(SearchCore, ConditionsSieveTheFusedListAndComeBackFlagged) {
  const std::int64_t tagged = add("/deniz a.mov");
  const std::int64_t plain = add("/deniz b.mov");
  tag(tagged, "Tatil");
  index();
  LanguageSet languages;
  languages.insert(*parse_language_code("tr"));
  languages.insert(*parse_language_code("en"));
  // Both names hold "deniz", so only the tag condition can remove the second clip. The tag was
  // stored as "Tatil" and is asked for as "tatil": case does not matter.
  auto found = search(words("etiket:tatil deniz", languages));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->ids, search::Ids{tagged});
  ASSERT_EQ(found->query.conditions.size(), 1u);
  EXPECT_FALSE(found->query.conditions[0].bulunamadi);

  // An unknown tag is no error. The text list still has its two hits, but nothing passes the
  // condition, and the condition comes back flagged so that the caller can say why the result is
  // empty. Unlike keys and a scope, a condition also empties context_ids.
  auto missing = search(words("etiket:yok deniz", languages));
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_TRUE(missing->ids.empty());
  EXPECT_TRUE(missing->context_ids.empty());
  EXPECT_EQ(missing->text_ids.size(), 2u);
  ASSERT_EQ(missing->query.conditions.size(), 1u);
  EXPECT_TRUE(missing->query.conditions[0].bulunamadi);
  (void)plain;
}

TEST(GradeHit, TheBestEvidenceDecides) {
  using search::Band;
  // Fields not named in an initialiser keep their defaults, so each case shows just the evidence
  // that matters. The pairs fix the precedence: whole words or a clear visual hit win, then any
  // full-text hit, and weak visual or text-vector hits count only when nothing better is there.
  struct Case {
    std::string name;
    search::HitEvidence evidence;
    Band band;
  } cases[] = {
      {"no free text: every kept clip is certain", {.conditions_only = true}, Band::Kesin},
      {"every word whole", {.whole_words = true, .full_text = true}, Band::Kesin},
      {"full text through a stem, prefix or correction", {.full_text = true}, Band::Sinirda},
      {"a clear visual hit", {.clear_visual = true}, Band::Kesin},
      {"a weak visual hit", {.weak_visual = true}, Band::Golge},
      {"a text-vector hit", {.text_vector = true}, Band::Golge},
      {"full text beats a weak visual hit",
       {.full_text = true, .weak_visual = true},
       Band::Sinirda},
      {"a clear visual hit beats a stem", {.full_text = true, .clear_visual = true}, Band::Kesin},
      {"no evidence at all", {}, Band::Sinirda},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(search::grade_hit(c.evidence), c.band);
  }
  // The words are plain ASCII, without ı or ö, and anything that compares them must use exactly
  // these spellings.
  EXPECT_EQ(search::band_word(Band::Kesin), "kesin");
  EXPECT_EQ(search::band_word(Band::Sinirda), "sinirda");
  EXPECT_EQ(search::band_word(Band::Golge), "golge");
}

// The grades a search gives from the real index: the clip's words as the
// index folds them, whatever column holds them.
TEST_F(SearchCore, FullTextHitsAreCertainOnlyWithEveryWordWhole) {
  const std::int64_t harbour = add("/liman sabahı.mp4");
  // Plays two parts: a hit by prefix only for "liman", and the exact word for "limanlar", where
  // harbour in turn is found only through its stem.
  const std::int64_t harbours = add("/limanlar.mov");
  const std::int64_t cafe = add("/Café Lumière.mov");
  const std::int64_t city = add("/İSTANBUL gece.mov");
  const std::int64_t light = add("/ışık testi.mov");
  const std::int64_t boat = add("/tekne.mov");
  // The clip's name holds "tekne" and its tag holds "Sabah", so a search for both words is whole
  // only if the texts of a clip are judged together.
  tag(boat, "Sabah");
  tag(harbour, "Tatil");
  index();
  LanguageSet turkish;
  turkish.insert(*parse_language_code("tr"));

  struct Case {
    std::string name;
    std::string query;
    LanguageSet languages;
    std::int64_t clip;
    search::Band band;
  } cases[] = {
      {"whole word in the name", "liman", {}, harbour, search::Band::Kesin},
      {"prefix only", "liman", {}, harbours, search::Band::Sinirda},
      {"folded form: no accent typed", "cafe", {}, cafe, search::Band::Kesin},
      {"folded form: accent typed", "lumière", {}, cafe, search::Band::Kesin},
      {"Turkish dotted capital I", "istanbul", turkish, city, search::Band::Kesin},
      {"Turkish dotless i typed in capitals", "IŞIK", turkish, light, search::Band::Kesin},
      {"the suffixed word itself", "limanlar", turkish, harbours, search::Band::Kesin},
      {"stem only", "limanlar", turkish, harbour, search::Band::Sinirda},
      {"correction only", "limam", {}, harbour, search::Band::Sinirda},
      {"several words, all whole", "liman sabahı", turkish, harbour, search::Band::Kesin},
      {"several words, one only a stem", "liman sabahlar", turkish, harbour, search::Band::Sinirda},
      {"the words in different texts of the clip", "tekne sabah", {}, boat, search::Band::Kesin},
      {"a condition word lowers nothing", "etiket:tatil liman", turkish, harbour,
       search::Band::Kesin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.query);
    auto outcome = search(words(c.query, c.languages));
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_TRUE(std::ranges::find(outcome->ids, c.clip) != outcome->ids.end());
    // Checked before at(), which would throw on a missing clip and hide the name of the case.
    ASSERT_TRUE(outcome->bands.contains(c.clip));
    EXPECT_EQ(outcome->bands.at(c.clip), c.band);
    // ids and bands must be equal in size: a clip without a grade, or a grade for a clip not
    // listed, would show here.
    EXPECT_EQ(outcome->bands.size(), outcome->ids.size()) << "every result is graded";
  }
  // The corrected word is reported back, while the hit itself was graded Sinirda in the table
  // above, since the typed word is not in the clip.
  auto corrected = search(words("limam"));
  ASSERT_TRUE(corrected) << corrected.error();
  EXPECT_EQ(corrected->corrected, std::vector<std::string>{"liman"});
}

TEST_F(SearchCore, VectorHitsAreShadowsUnlessTheVisualHitIsClear) {
  const std::int64_t first = add("/deniz.mov");
  const std::int64_t second = add("/denizler.mov");
  const std::int64_t third = add("/kumsal.mov");
  const std::int64_t spoken = add("/v.mov");
  text_vector(spoken, "ocr", "dalga", 0.9f);
  index();
  const std::vector<float> vector = at_cosine(1.0f, 4);
  // The text channels stay off in the first round, so the clip with only a text vector takes no
  // part yet.
  Run run;
  run.visual = vector;

  // A single visual hit is clear.
  frame_vector(third, 0, 0.9f);
  visual::drop_frame_vector_cache();
  auto alone = search(words("deniz"), run);
  ASSERT_TRUE(alone) << alone.error();
  ASSERT_EQ(alone->clear_visual_hits, 1u);
  EXPECT_EQ(alone->bands.at(third), search::Band::Kesin) << "a clear visual hit";
  EXPECT_EQ(alone->bands.at(first), search::Band::Kesin);
  EXPECT_EQ(alone->bands.at(second), search::Band::Sinirda);

  // Three hits without a cliff: none is clear.
  frame_vector(first, 0, 0.89f);
  frame_vector(second, 0, 0.88f);
  // The first search may have left one frame in the cache; dropping it makes the next search see
  // all three.
  visual::drop_frame_vector_cache();
  run.channels.screen_text_searchable = true;
  search::SearchQuery query = words("deniz");
  query.text_vector = at_cosine(1.0f);
  auto crowd = search(query, run);
  ASSERT_TRUE(crowd) << crowd.error();
  ASSERT_EQ(crowd->visual_hits.size(), 3u);
  // The scores 0.9, 0.89 and 0.88 lie only 0.01 apart, so none stands out. The clip that was
  // certain when alone drops to Golge though its own score is unchanged.
  ASSERT_EQ(crowd->clear_visual_hits, 0u);
  EXPECT_EQ(crowd->bands.at(third), search::Band::Golge) << "a weak visual hit alone";
  EXPECT_EQ(crowd->bands.at(spoken), search::Band::Golge) << "a text-vector hit alone";
  EXPECT_EQ(crowd->bands.at(first), search::Band::Kesin) << "its name holds the word";
  EXPECT_EQ(crowd->bands.at(second), search::Band::Sinirda) << "a prefix beats a weak hit";
}

TEST_F(SearchCore, ASearchOfConditionsAloneIsCertainOfWhatItKeeps) {
  const std::int64_t tagged = add("/deniz a.mov");
  const std::int64_t both = add("/kumsal.mov");
  add("/deniz b.mov");
  tag(tagged, "Tatil");
  tag(both, "Tatil");
  index();
  LanguageSet languages;
  languages.insert(*parse_language_code("tr"));
  auto found = search(words("etiket:tatil", languages));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->ids.size(), 2u);
  // Comparing the whole map also shows that the untagged clip received no grade.
  EXPECT_EQ(found->bands, (std::unordered_map<std::int64_t, search::Band>{
                              {tagged, search::Band::Kesin}, {both, search::Band::Kesin}}));

  Run keyed;
  // An empty text with a key is not an empty search: the key alone makes it run, and what it keeps
  // is graded certain, just as with a condition.
  keyed.keys = {"vertical"};
  // Only this clip is made higher than wide, so the key can keep no other.
  sql("UPDATE files SET width = 100, height = 200 WHERE id = " + std::to_string(both));
  auto filtered = search(words(""), keyed);
  ASSERT_TRUE(filtered) << filtered.error();
  EXPECT_EQ(filtered->ids, search::Ids{both});
  EXPECT_EQ(filtered->bands.at(both), search::Band::Kesin);
}

}  // namespace
}  // namespace corvak::db
