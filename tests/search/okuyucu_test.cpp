// The search's own reader beside the catalogue's connection: a search that
// sieves on it, and runs its full-text statements on the read connections
// it lends, gives exactly the outcome of the search on one connection, and a
// reader or read connection left from a catalogue that was swapped is never
// used.
#include "search/okuyucu.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "db/catalogue_open.h"
#include "db/read_connections.h"
#include "db/search_rows.h"
#include "dil_kaydi/language_table.h"
#include "metin_vektor.h"
#include "search/arama.h"
#include "search/cekirdek.h"
#include "search_core_fixture.h"
#include "visual.h"

namespace corvak::db {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;

// A unit vector whose cosine with at_cosine(1) is exactly c, because the second component fills
// the length up to one: 0.8 gives (0.8, 0.6, 0, ...). c must lie between -1 and 1, or the square
// root is not a number.
std::vector<float> at_cosine(float c) {
  std::vector<float> v(metin_vektor::kTextDim, 0.0f);
  v[0] = c;
  v[1] = std::sqrt(1 - c * c);
  return v;
}

// A catalogue file opened the way the application opens it, in place of
// the fixture's catalogue in memory.
class SearchReaderTest : public corvak::testing::SearchCoreTest {
 protected:
  // The vector caches are reached through free functions and not through the fixture, so they are
  // emptied before the new catalogue is opened; vectors of another test's clips could otherwise
  // answer for equal ids. The base set-up runs first because its connection is the one replaced
  // here. A file is needed since a catalogue in memory gets no reader.
  void SetUp() override {
    SearchCoreTest::SetUp();
    visual::drop_frame_vector_cache();
    metin_vektor::drop_text_vector_cache();
    db_ = std::make_unique<Connection>(open_file(file()));
  }
  // Leaves no cached vectors behind for whichever test runs next in the process.
  void TearDown() override {
    visual::drop_frame_vector_cache();
    metin_vektor::drop_text_vector_cache();
  }

  // The name the catalogue is opened by; the swap test puts another file under this same name.
  fs::path file() const { return root() / "corvak.db"; }

  // The files opened here are new or intact, so having one set aside as corrupt counts as a
  // failure. The connection is moved out to the caller, who then owns it.
  static Connection open_file(const fs::path& path) {
    auto opened = set_aside_corrupt_catalogue(path);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
    EXPECT_FALSE(opened->set_aside);
    return std::move(opened->connection);
  }

  // Both languages are always given, so condition words such as etiket: and month names such as
  // haziran are read under the same set in every test.
  static LanguageSet tr_en() {
    LanguageSet languages;
    languages.insert(*parse_language_code("tr"));
    languages.insert(*parse_language_code("en"));
    return languages;
  }

  // Conditions are cut out of the text first and what remains becomes the single search term. A
  // text made up of conditions alone gets no term, since an empty one is not added.
  static search::SearchQuery words(const std::string& text) {
    search::SearchQuery query = search::parse_query_conditions(text, tr_en());
    if (!query.free_text.empty()) query.terms = {query.free_text};
    return query;
  }

  // The tables fill this by position, so a new field belongs at the end: {"deniz", {},
  // std::nullopt, true, true} means no keys, no scope, speech searched and a text vector attached.
  struct Run {
    std::string text;
    std::vector<std::string> keys;
    std::optional<search::Kapsam> scope;
    bool speech = false;
    bool text_vector = false;
  };

  // A null reader keeps the whole search on the catalogue's connection and serves as the
  // reference; any other reader must give the same outcome. The query is built anew on each call
  // because the search takes it over.
  std::expected<search::SearchOutcome, std::string> search(const Run& run,
                                                           search::SearchReader* reader) {
    search::SearchQuery query = words(run.text);
    // The query vector is the first axis, so the cosine given to a stored vector is its similarity
    // to the query.
    if (run.text_vector) query.text_vector = at_cosine(1.0f);
    auto outcome = search::search_catalogue(
        db(), search::SearchChannels{run.speech, false}, run.keys, std::move(query),
        search::VisualQuery{std::uint8_t{0}}, run.scope, std::nullopt, false, reader);
    if (!outcome) return std::unexpected(outcome.error().message());
    return std::move(*outcome);
  }

  // Every field the search command reads, the same on both paths.
  static void expect_same(const search::SearchOutcome& one, const search::SearchOutcome& two) {
    // These lists are compared element by element, so the ranking must agree and not just the set
    // of clips.
    EXPECT_EQ(two.ids, one.ids);
    EXPECT_EQ(two.context_ids, one.context_ids);
    EXPECT_EQ(two.text_ids, one.text_ids);
    EXPECT_EQ(two.primary_count, one.primary_count);
    EXPECT_EQ(two.truncated, one.truncated);
    EXPECT_EQ(two.corrected, one.corrected);
    EXPECT_EQ(two.hit_marks, one.hit_marks);
    EXPECT_EQ(two.bands, one.bands);
    EXPECT_EQ(two.visual_skip, one.visual_skip);
    // The loop indexes both lists, so a difference in length has to stop here. The assertion
    // leaves only this helper; the calling test goes on.
    ASSERT_EQ(two.text_hits.size(), one.text_hits.size());
    for (std::size_t i = 0; i < one.text_hits.size(); ++i) {
      EXPECT_EQ(two.text_hits[i].moment.id, one.text_hits[i].moment.id);
      EXPECT_EQ(two.text_hits[i].score, one.text_hits[i].score);
    }
    EXPECT_EQ(two.query.conditions, one.query.conditions);
  }

  // The statements the catalogue's own connection runs while it lives.
  class StatementTexts {
   public:
    // SQLite keeps one trace callback per connection and is handed the address of texts_, so the
    // object must stay where it was built and two of them must not watch one connection at a time.
    explicit StatementTexts(Connection& db) : db_(db) {
      sqlite3_trace_v2(db_.handle(), SQLITE_TRACE_STMT, &StatementTexts::seen, &texts_);
    }
    // An event mask of zero ends the trace while texts_ still exists; a later statement would
    // otherwise write into a destroyed vector.
    ~StatementTexts() { sqlite3_trace_v2(db_.handle(), 0, nullptr, nullptr); }
    // How many full-text candidate statements ran.
    long matches() const {
      // Statements are recognised by a piece of their SQL. If the query's wording changes, this
      // count falls to zero and the check on spread searches fails, which is the sign to update
      // the text here.
      return std::ranges::count_if(texts_, [](const std::string& t) {
        return t.find("ORDER BY bm25(search_fts)") != std::string::npos;
      });
    }
    // Whether a condition, key or scope sieve ran.
    bool sieved() const {
      // Each fragment marks one form of the sieve, so a new form needs its own fragment or it goes
      // unseen.
      return std::ranges::any_of(texts_, [](const std::string& t) {
        return t.find("json_each(?1) j CROSS JOIN files f") != std::string::npos ||
               t.find(") k WHERE") != std::string::npos ||
               t.find("WHERE f.id IN (") != std::string::npos;
      });
    }

   private:
    // For this event SQLite passes the prepared statement as the third argument. sqlite3_sql gives
    // its text with the parameters unexpanded, which is why a fragment can contain ?1. The text is
    // copied at once, as the statement may be finalised before the list is read.
    static int seen(unsigned, void* texts, void* stmt, void*) {
      static_cast<std::vector<std::string>*>(texts)->push_back(
          sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
      return 0;
    }
    Connection& db_;
    std::vector<std::string> texts_;
  };

  // The vector hangs on a moment, so the moment is written first and its id reused. Exactly one
  // vector must be stored; with none, the comparisons would agree without trying the vector
  // channel.
  void text_vector(std::int64_t file, const std::string& text, float c) {
    const std::int64_t id = moment(file, "transcript", text);
    const std::pair<metin_vektor::MomentRow, std::vector<float>> pairs[] = {
        {{id, file, 0, 1000, "transcript", text}, at_cosine(c)}};
    auto stored = metin_vektor::store_text_vectors(db(), pairs);
    ASSERT_TRUE(stored && *stored == 1u) << (stored ? "" : stored.error());
  }

  // Has no read connections to lend, so it moves the sieve alone and leaves full-text statements
  // on the catalogue's connection.
  search::SearchReader reader_;
  // Readers that also lend read connections to the full-text statements:
  // one for each statement, and a single one that several statements share.
  ReadConnections readers_{search::kFtsReadersBeside};
  // Keeps the address of readers_, so it is declared after it: members are destroyed in reverse
  // order and the pool outlives its user. The same holds for the pair below.
  search::SearchReader lending_{&readers_};
  ReadConnections one_reader_{1};
  search::SearchReader lending_one_{&one_reader_};
};

// Each search runs once alone and once beside each of three readers, and the outcomes must match
// field by field. The trace shows where the statements ran, because equal results alone would not
// prove that the reader was used.
TEST_F(SearchReaderTest, SievingOnTheReaderGivesTheOneConnectionOutcome) {
  // Two camera codes share one display name, so a condition on the name has to gather both.
  camera("a7", "Sony A7");
  camera("a7b", "Sony A7");
  camera("gp", "GoPro");
  // Recorded at noon UTC on 15 June 2024, the next clip a day later and the third in November
  // 2023, so a month and an exact day select different clips. The 95 seconds pass both ">90sn" and
  // "1-2dk"; 30 and 200 seconds fall outside the second.
  const std::int64_t shore = add("/deniz kenari.mov",
                                 "width = 1920, height = 1080, fps = 25, duration_ms = 95000, "
                                 "camera_raw = 'a7', captured_at = 1718452800");
  const std::int64_t day = add("/deniz gunu.mp4",
                               "width = 3840, height = 2160, fps = 50, duration_ms = 30000, "
                               "camera_raw = 'gp', captured_at = 1718539200");
  const std::int64_t forest = add("/orman deniz.mov",
                                  "width = 1920, height = 1080, fps = 23.976, duration_ms = "
                                  "200000, camera_raw = 'a7b', captured_at = 1700000000");
  const std::int64_t upright = add("/deniz dik.mov",
                                   "width = 1080, height = 1920, fps = 24, duration_ms = 5000, "
                                   "camera_raw = 'gp'");
  const std::int64_t city = add("/sehir.mov", "width = 1920, height = 1080, fps = 24");
  const std::int64_t gone = add("/deniz eski.mov", "width = 1920, height = 1080");
  const std::int64_t night = add("/deniz gece.mov", "width = 1280, height = 720, fps = 29.97");
  tag(day, "Tatil");
  tag(city, "Tatil");
  tag(upright, "iş");
  const std::int64_t project = collection(forest, "Proje");
  collection(city, "Proje");
  decide(forest, "state", "maybe");
  decide(city, "state", "maybe");
  decide(upright, "state", "reject");
  decide(upright, "state", "maybe");  // the newest decision counts
  moment(city, "transcript", "deniz dalgası");
  // The cosines differ so that the vector hits have a definite order.
  text_vector(night, "gece", 0.9f);
  text_vector(gone, "eski", 0.95f);
  text_vector(city, "şehir", 0.8f);
  index();
  // Deleted only after its name was indexed and its vector stored. At 0.95 it would be the closest
  // vector hit, so a path that forgot the deletion would show it.
  sql("UPDATE files SET deleted_at = 1 WHERE id = " + std::to_string(gone));

  // The values of a Kapsam are the state filter, the tag, the filter keys and the collection id,
  // with "" and 0 for none. Unknown keys, a blank key and a quoted filter are included because
  // both paths must also agree on input that has no meaning.
  const Run runs[] = {
      {"deniz", {"fhd"}},
      {"deniz", {"fhd", "fps_cine"}},
      {"deniz", {"vertical", "fps_cine"}},
      {"deniz", {"bilinmeyen"}},
      {"deniz", {" "}},
      {"kamera:sony deniz", {}},
      {"kamera:SONY deniz", {"fhd"}},
      {"etiket:tatil deniz", {}, std::nullopt, true, true},
      {"etiket:yok deniz", {"fhd"}},
      {"etiket:yok kelimeyok", {"fhd"}},
      {"klasör:proje", {}},
      {"süre:>90sn deniz", {}},
      {"süre:1-2dk", {"fhd"}},
      {"haziran deniz", {}},
      {"15 haziran 2024", {}},
      {"deniz", {}, search::Kapsam{"maybe", "", {}, 0}},
      {"", {}, search::Kapsam{"maybe", "", {}, 0}},
      {"deniz", {}, search::Kapsam{"reject", "", {}, 0}},
      {"deniz", {"fhd"}, search::Kapsam{"", "Tatil", {}, 0}},
      {"deniz", {}, search::Kapsam{"all", "", {}, project}},
      {"deniz", {}, search::Kapsam{"", "", {"vertical"}, 0}},
      {"deniz", {"fhd"}, search::Kapsam{"maybe' OR 1=1 --", "", {}, 0}},
      {"deniz", {}, search::Kapsam{"sirada", "", {}, 0}},
      {"deniz", {}, search::Kapsam{"klasorlenen", "", {"fps_cine"}, 0}},
      {"deniz", {"fhd"}, search::Kapsam{"maybe", "Tatil", {"fps_cine"}, project}, true, true},
      {"", {"fhd"}},
      {"deniz", {}, std::nullopt, true, true},  // not filtered: nothing to sieve
      // Several words: the phrase, NEAR and broadening statements beside.
      {"deniz kenari", {"fhd"}},
      {"deniz gunu gece", {}, std::nullopt, true, true},
      {"orman deniz", {}, search::Kapsam{"maybe", "", {}, 0}},
      {"deniz dalgası", {}, std::nullopt, true, false},
      {"kenarı denizde", {"fps_cine"}},
      {"denzi", {}},  // misspelt: corrected on the catalogue's connection
  };
  // Counts the runs that sieve at all, as seen on the catalogue's connection when it searches
  // alone.
  int sieved_beside = 0;
  int spread = 0;  // searches whose several statements ran beside
  const auto compare_paths = [&] {
    for (const Run& run : runs) {
      SCOPED_TRACE(run.text + " keys " + std::to_string(run.keys.size()) +
                   (run.scope ? " scope " + run.scope->filter + "/" + run.scope->tag : ""));
      // Dropped before every search, so that each one loads the text vectors itself and none
      // profits from the search before it.
      metin_vektor::drop_text_vector_cache();
      // Watches the catalogue's connection only; whatever a reader or a lent connection runs does
      // not appear here.
      std::optional<StatementTexts> texts(db());
      auto one = search(run, nullptr);
      ASSERT_TRUE(one) << one.error();
      // Both values are read before the trace is replaced in the loop, since the replacement
      // discards the recorded texts.
      const bool one_sieved = texts->sieved();
      const long matches_alone = texts->matches();
      if (one_sieved) ++sieved_beside;
      for (search::SearchReader* beside : {&reader_, &lending_, &lending_one_}) {
        SCOPED_TRACE(beside == &reader_    ? "sieving only"
                     : beside == &lending_ ? "lending four"
                                           : "lending one");
        // Asked for again before each search, as the reader has to be checked against the present
        // state of the catalogue.
        search::SearchReader* reader = beside->for_search(db(), 1);
        ASSERT_NE(reader, nullptr);
        metin_vektor::drop_text_vector_cache();
        // emplace destroys the old trace before it builds the new one. The other order would let
        // the old destructor switch off the trace just set up.
        texts.emplace(db());
        auto two = search(run, reader);
        ASSERT_TRUE(two) << two.error();
        // A small library is always waited for: no sieve runs on the catalogue's connection.
        EXPECT_FALSE(texts->sieved());
        if (beside != &reader_) {
          // The first statement, and a corrected one, on the catalogue's connection.
          EXPECT_LE(texts->matches(), two->corrected.empty() ? 1 : 2);
          // Reached once for each of the two lending readers, so one run with three or more
          // statements adds two.
          if (matches_alone >= 3) ++spread;
        }
        expect_same(*one, *two);
      }
      texts.reset();
    }
  };
  compare_paths();
  // Guards the table itself: if too few runs sieve, or the fragments no longer match, the check
  // that no sieve ran on the catalogue's connection would hold for nothing.
  EXPECT_GE(sieved_beside, 18) << "the table must exercise the reader";
  // Twelve means at least six runs of the table, each counted for both lending readers.
  EXPECT_GE(spread, 12) << "the table must spread statements over the lent connections";
  // Ids too far apart for a table by id: the sorted ids are searched instead.
  sql("INSERT INTO files (id, path, file_name, size, mtime, created_at, width, height, fps) "
      "VALUES (10000000, '/deniz uzak.mov', 'deniz uzak.mov', 1, 1, 0, 1920, 1080, 24)");
  // Indexed again after the insert, so the far clip can be a full-text hit in the second pass.
  index();
  {
    SCOPED_TRACE("far ids");
    compare_paths();
  }

  // Cases whose outcome is known, so both paths cannot agree on a wrong one.
  search::SearchReader* reader = reader_.for_search(db(), 1);
  // One clip has deniz in its name and the other only in its speech, so both appear because the
  // speech channel is on. The ids are sorted here and below since membership is the point and not
  // the rank.
  auto tagged = search({"etiket:tatil deniz", {}, std::nullopt, true, false}, reader);
  ASSERT_TRUE(tagged) << tagged.error();
  search::Ids tagged_ids = tagged->ids;
  std::ranges::sort(tagged_ids);
  EXPECT_EQ(tagged_ids, (search::Ids{day, city})) << "city holds deniz in its speech";
  // A tag that does not exist empties the result and is reported on its condition.
  auto missing = search({"etiket:yok deniz", {"fhd"}}, reader);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_TRUE(missing->ids.empty());
  ASSERT_EQ(missing->query.conditions.size(), 1u);
  EXPECT_TRUE(missing->query.conditions[0].bulunamadi);
  // The same unknown tag, but here the words find nothing first, so the flag stays unset; callers
  // cannot take an unset flag as proof that the tag exists.
  auto nothing = search({"etiket:yok kelimeyok", {"fhd"}}, reader);
  ASSERT_TRUE(nothing) << nothing.error();
  ASSERT_EQ(nothing->query.conditions.size(), 1u);
  EXPECT_FALSE(nothing->query.conditions[0].bulunamadi) << "an empty list sets no flag";
  auto sony = search({"kamera:SONY deniz", {"fhd"}}, reader);
  ASSERT_TRUE(sony) << sony.error();
  search::Ids sony_ids = sony->ids;
  std::ranges::sort(sony_ids);
  EXPECT_EQ(sony_ids, (search::Ids{shore, forest})) << "both cameras named Sony A7";
  // With no words, the scope alone makes the list. The upright clip belongs to it because its
  // later maybe replaces the reject.
  auto maybe = search({"", {}, search::Kapsam{"maybe", "", {}, 0}}, reader);
  ASSERT_TRUE(maybe) << maybe.error();
  search::Ids maybe_ids = maybe->ids;
  std::ranges::sort(maybe_ids);
  EXPECT_EQ(maybe_ids, (search::Ids{forest, upright, city}));
}

// Goes below the search to the full-text query itself, where the order in which statements are
// taken can be observed as well as the hits.
TEST_F(SearchReaderTest, StatementsBesideTheCatalogueGiveItsHitsInItsOrder) {
  for (int i = 0; i < 12; ++i) add("/deniz " + std::to_string(i) + ".mov", "width = 1920");
  add("/deniz kenari.mov", "width = 1920");
  add("/kenari deniz gece.mov", "width = 1920");
  add("/gece deniz.mov", "width = 1920");
  add("/kenar.mov", "width = 1920");
  const std::int64_t spoken = add("/sessiz.mov", "width = 1920");
  moment(spoken, "transcript", "deniz kenari gece");
  index();
  // The terms are given apart from the text, so a case can have none or fewer words than its text.
  struct Case {
    std::string text;
    std::vector<std::string> terms;
    std::int64_t limit;
    bool speech;
  } cases[] = {
      {"deniz", {"deniz"}, -1, false},
      {"deniz kenari gece", {"deniz kenari gece"}, -1, true},
      {"deniz kenari gece", {"deniz kenari gece"}, 800, true},
      // Filled by the first statements: the broadening one is not taken.
      {"deniz gece", {"deniz gece"}, 3, false},
      {"deniz gece", {"deniz gece"}, 0, false},
      {"gece deniz", {}, 16, true},
      {"kenari deniz", {"deniz"}, -1, true},
      {"denzi kenarx", {}, -1, false},  // nothing found: corrected
  };
  using Trace = std::vector<std::pair<std::string, std::int64_t>>;
  // The callback records each expression and its limit as the statement is taken. With no
  // connections beside, everything runs on the catalogue's connection, which gives the trace to
  // compare with.
  const auto fts = [&](const Case& c, search::FtsReaders beside, Trace& trace) {
    return search::build_fts_query(
        db(), c.text, c.terms, c.limit, c.speech, false, tr_en(),
        [&](std::string_view e, std::int64_t limit) { trace.emplace_back(e, limit); }, beside);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " limit " + std::to_string(c.limit));
    Trace alone_trace;
    auto alone = fts(c, {}, alone_trace);
    ASSERT_TRUE(alone) << alone.error().message;
    // More than three clips match, so the limit must cut the list to three and report it.
    if (c.limit == 3) EXPECT_TRUE(alone->truncated && alone->ids.size() == 3);
    // Makes sure the misspelt case really reaches the correction.
    if (c.text.starts_with("denzi")) EXPECT_FALSE(alone->corrected.empty());
    // One and two connections are fewer than the pool holds, so statements must also come out
    // right when they share.
    for (const std::size_t count : {std::size_t{1}, std::size_t{2}, search::kFtsReadersBeside}) {
      SCOPED_TRACE(std::to_string(count) + " beside");
      // The leases own the connections and the pointers below only borrow them, so lent has to
      // live until the query is done.
      auto lent = readers_.lease(db(), 1, count);
      ASSERT_EQ(lent.size(), count);
      std::vector<Connection*> beside;
      for (auto& lease : lent) beside.push_back(&*lease);
      Trace trace;
      auto spread = fts(c, beside, trace);
      ASSERT_TRUE(spread) << spread.error().message;
      // Compares the whole result, so a hit that arrives earlier on another connection must not
      // move up.
      EXPECT_EQ(*spread, *alone);
      EXPECT_EQ(trace, alone_trace) << "the same statements taken in the same order";
    }
  }
}

TEST_F(SearchReaderTest, AShortListOverALargeLibraryComesOutTheSameOnEitherConnection) {
  // Large enough that a short list may be sieved on the catalogue's
  // connection while the reader's scan is cut short.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
      "INSERT INTO files (path, file_name, size, mtime, created_at, width, height, fps) "
      "SELECT '/c' || i || '.mov', 'c' || i || '.mov', 1, i, 0, 1920, 1080, 24 + (i % 3) FROM n");
  // The bulk rows are all 1920x1080 with fps 24, 25 or 26, so the keys match thousands of clips
  // while the word matches two.
  const std::int64_t rare = add("/nadir.mov", "width = 1920, height = 1080, fps = 24");
  add("/nadir iki.mov", "width = 1280, height = 720, fps = 24");
  decide(rare, "state", "maybe");
  index();
  const Run runs[] = {
      {"nadir", {"fhd", "fps_cine"}},
      {"nadir", {}, search::Kapsam{"maybe", "", {"fhd"}, 0}},
      {"etiket:yok nadir", {}},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.text);
    // Repeated because the two connections may finish in a different order each time, and the
    // outcome must not depend on which one does.
    for (int round = 0; round < 3; ++round) {
      auto one = search(run, nullptr);
      auto two = search(run, reader_.for_search(db(), 1));
      ASSERT_TRUE(one && two);
      expect_same(*one, *two);
    }
  }
  // A fixed answer beside the comparison: the other clip with this word is 1280x720 and fails the
  // fhd key.
  auto kept = search(runs[0], reader_.for_search(db(), 1));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->ids, search::Ids{rare});
}

// Two searches without a commit between them may share a sieve; after a commit, the outcome must
// follow the new rows.
TEST_F(SearchReaderTest, TheKeptSieveServesOnlyWhileNothingWasCommitted) {
  camera("gp", "GoPro");
  // The changes below name clips by the literal ids 1, 2 and 3, so these three must stay the first
  // clips added, in this order.
  const std::int64_t wide = add("/deniz a.mov", "width = 1920, height = 1080, camera_raw = 'gp'");
  const std::int64_t also = add("/deniz b.mov", "width = 1920, height = 1080, camera_raw = 'gp'");
  const std::int64_t tagged = add("/deniz c.mov", "width = 1920, height = 1080");
  tag(tagged, "Yaz");
  index();
  struct Case {
    std::string name;
    Run run;
    std::string change;  // committed on the catalogue's connection between two searches
  } cases[] = {
      {"a key's column",
       {"deniz", {"fhd"}},
       "UPDATE files SET width = 640, height = 360 WHERE id = 1"},
      {"a clip deleted", {"deniz", {"fhd"}}, "UPDATE files SET deleted_at = 5 WHERE id = 2"},
      {"a camera renamed", {"kamera:gopro deniz", {}}, "UPDATE cameras SET display_name = 'Hero'"},
      {"a state decided",
       {"deniz", {}, search::Kapsam{"maybe", "", {}, 0}},
       "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (3, 'state', 'maybe', 0)"},
      {"a tag added",
       {"deniz", {}, search::Kapsam{"", "Yaz", {}, 0}},
       "INSERT INTO file_tags (file_id, tag_id) SELECT 1, id FROM tags WHERE name = 'Yaz'"},
  };
  // Changes are not undone and build on each other. By the camera case clip 1 is already small and
  // clip 2 deleted, so clip 1 is the one that the rename takes out.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = search(c.run, reader_.for_search(db(), 1));
    ASSERT_TRUE(first) << first.error();
    auto again = search(c.run, reader_.for_search(db(), 1));
    ASSERT_TRUE(again) << again.error();
    expect_same(*first, *again);
    // Committed on a connection other than the reader's, so the reader has to notice a write it
    // did not make.
    sql(c.change);
    auto one = search(c.run, nullptr);
    auto two = search(c.run, reader_.for_search(db(), 1));
    ASSERT_TRUE(one && two);
    // If the change left the ids as they were, an outdated sieve would pass the comparison that
    // follows.
    EXPECT_NE(one->ids, first->ids) << "the change must show";
    expect_same(*one, *two);
  }
  (void)wide;
  (void)also;
}

TEST_F(SearchReaderTest, AReaderOfASwappedCatalogueIsNeverUsed) {
  const std::int64_t old_clip = add("/deniz eski.mov", "width = 1920, height = 1080");
  index();
  // Opens the reader on the first file, so there is something outdated to hold on to when the file
  // is replaced.
  ASSERT_NE(reader_.for_search(db(), 1), nullptr);
  const Run run{"deniz", {"fhd"}};
  auto before = search(run, reader_.for_search(db(), 1));
  ASSERT_TRUE(before) << before.error();
  ASSERT_EQ(before->ids, search::Ids{old_clip});
  // Several words, so that more than one full-text statement runs and the lent connections are
  // really used.
  const Run words{"deniz eski yeni", {"fhd"}};

  // In the second case the generation stays the same across the swap, so it cannot be the only
  // thing the reader is checked by.
  struct Case {
    std::string name;
    std::uint64_t generation;  // what the state's generation is after the swap
    std::int64_t clip;         // the new catalogue's one clip
  } cases[] = {{"the swap raised the generation", 2, 50}, {"the file alone was replaced", 1, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(reader_.for_search(db(), 1), nullptr);  // a reader of the current file
    // Read connections kept on the current file.
    const std::uint64_t opened = readers_.opened();
    auto lent_before = search(words, lending_.for_search(db(), 1));
    ASSERT_TRUE(lent_before) << lent_before.error();
    ASSERT_EQ(lent_before->ids.size(), 1u);
    // Proves that the pool opened connections on the present file; without them the swap would
    // leave nothing outdated to reject.
    ASSERT_GT(readers_.opened(), opened);
    // A restore: the catalogue's connection lets the file go, another file
    // takes its name, and the connection opens it.
    {
      auto memory = Connection::open_in_memory();
      ASSERT_TRUE(memory);
      // The assignment closes the catalogue's connection to the file, while the readers still hold
      // theirs.
      db() = std::move(*memory);
    }
    const fs::path candidate = root() / "aday.db";
    {
      // The inner block closes this connection before the file is renamed. The index is rebuilt by
      // hand because the fixture's helper works on db(), which is in memory at this moment.
      Connection other = open_file(candidate);
      auto added = other.execute(
          "INSERT INTO files (id, path, file_name, size, mtime, created_at, width, height) VALUES "
          "(?1, '/deniz yeni.mov', 'deniz yeni.mov', 1, 1, 0, 1920, 1080)",
          c.clip);
      ASSERT_TRUE(added) << added.error().message;
      ASSERT_TRUE(rebuild_search_index(other));
    }
    // SQLite finds these two files by name, so those of the old catalogue would be taken for the
    // new one's. Removing one that is absent is not an error.
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(file().string() + suffix);
    // On POSIX the rename replaces the name, while connections already open go on reading the old
    // file. An outdated reader therefore would not fail; it would quietly answer with the old
    // clip.
    ASSERT_EQ(::rename(candidate.c_str(), file().c_str()), 0);
    db() = open_file(file());

    const std::pair<search::SearchReader*, const Run*> paths[] = {{&reader_, &run},
                                                                  {&lending_, &words}};
    for (const auto& [beside, query] : paths) {
      search::SearchReader* reader = beside->for_search(db(), c.generation);
      ASSERT_NE(reader, nullptr);
      auto one = search(*query, nullptr);
      auto two = search(*query, reader);
      ASSERT_TRUE(one && two);
      // The new clip's id, 50 or 60, differs from the one before it, so an answer from the old
      // file is recognised at once.
      EXPECT_EQ(one->ids, search::Ids{c.clip});
      expect_same(*one, *two);
    }
  }
}

// A reader is a second connection to the file. It sees committed rows only, and a catalogue in
// memory has no file to open, so in both cases the caller must get null and search on its own
// connection.
TEST_F(SearchReaderTest, NoReaderForACatalogueInMemoryOrInsideATransaction) {
  ASSERT_NE(reader_.for_search(db(), 1), nullptr);
  ASSERT_TRUE(db().exec("BEGIN"));
  EXPECT_EQ(reader_.for_search(db(), 1), nullptr) << "it would not see the open writes";
  ASSERT_TRUE(db().exec("COMMIT"));
  // The refusal lasts only as long as the transaction; after the commit a reader is given again.
  EXPECT_NE(reader_.for_search(db(), 1), nullptr);
  auto memory = Connection::open_in_memory();
  ASSERT_TRUE(memory);
  EXPECT_EQ(reader_.for_search(*memory, 1), nullptr);
}

}  // namespace
}  // namespace corvak::db
