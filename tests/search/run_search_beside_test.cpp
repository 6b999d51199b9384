// The search over a catalogue file with read connections beside the live
// one: counts and the listing run on them, and the answer is the one the
// search gives on the live connection alone. Also what the readers see once
// the catalogue changed under them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "db/catalogue_open.h"
#include "db/search_rows.h"
#include "search/aktif_arama.h"
#include "search/run_search.h"
#include "support/temp_home.h"

namespace corvak::search {
namespace {

namespace fs = std::filesystem;

// The input of one search. The name in what is used only in failure messages; an empty scope means
// the whole library is searched.
struct SearchCase {
  const char* what;
  std::vector<std::string> terms;
  std::vector<std::string> filters;
  std::optional<sinav::AramaKapsamiGirdisi> scope;
};

// Works on a catalogue in a real file, because further connections have to open the same data and
// a private in-memory database is visible only to its own connection.
class SearchBesideTest : public testing::HomeTest {
 protected:
  void SetUp() override {
    auto opened = db::open_catalogue(file());
    ASSERT_TRUE(opened) << opened.error().text();
    auto [tx, rx] = app::IncomingMediaChannel::make();
    state_ = std::make_shared<app::AppState>(std::move(tx), root() / "thumbs", std::move(*opened));
  }
  fs::path file() const { return root() / "corvak.db"; }
  // The lock lasts only for this expression, so a following answer() can take it for its search.
  db::Connection& db() { return **state_->catalogue.lock(); }
  void sql(const std::string& text) {
    auto done = db().exec(text);
    ASSERT_TRUE(done) << done.error().message << "\n" << text;
  }
  // The modification time follows from the length of the name: "deniz kenari.mp4" has 16
  // characters and gets 1700000000 + 9600. Names of equal length therefore tie on time. The
  // columns text is pasted into the UPDATE as SQL and can replace the defaults, such as the 1920
  // by 1080 size.
  std::int64_t add(const std::string& name, const std::string& columns = "") {
    auto done = db().execute(
        "INSERT INTO files (path, file_name, size, mtime, duration_ms, width, height, created_at) "
        "VALUES (?1, ?2, 1000, ?3, 30000, 1920, 1080, 0)",
        "/klipler/" + name, name, 1700000000 + static_cast<std::int64_t>(name.size()) * 600);
    EXPECT_TRUE(done) << done.error().message;
    // Read before the UPDATE and before any other insert, since the next inserted row would
    // replace this value.
    const std::int64_t id = db().last_insert_rowid();
    if (!columns.empty()) sql("UPDATE files SET " + columns + " WHERE id = " + std::to_string(id));
    return id;
  }
  // A name that is already there is reused, so tagging three clips "yaz" leaves one row in tags.
  // The name goes between quotes as it is and must hold no quote itself.
  void tag(std::int64_t id, const std::string& name) {
    sql("INSERT OR IGNORE INTO tags (name) VALUES ('" + name + "')");
    sql("INSERT INTO file_tags (file_id, tag_id) SELECT " + std::to_string(id) +
        ", id FROM tags WHERE name = '" + name + "'");
  }
  // The tests call this after their last change to the clips and before they search, so that the
  // text index holds the names, titles and notes just written.
  void index() {
    auto done = db::rebuild_search_index(db());
    ASSERT_TRUE(done) << done.error().message;
  }
  // The answer without its timings, which differ from run to run.
  nlohmann::ordered_json answer(const SearchCase& c) {
    auto found =
        run_search(*state_, begin_active_search(std::nullopt), c.terms, c.filters, c.scope, "tr");
    EXPECT_TRUE(found) << c.what << ": " << (found ? "" : found.error());
    // The test has already failed at this point; a null answer lets the remaining cases still run.
    if (!found) return nullptr;
    auto json = search_answer_json(*found);
    json.erase("sureler");
    return json;
  }
  std::shared_ptr<app::AppState> state_;
};

TEST_F(SearchBesideTest, ReadConnectionsGiveTheAnswerOfTheLiveConnectionAlone) {
  const auto a = add("deniz kenari.mp4", "width = 1080, height = 1920, note = 'deniz notu'");
  const auto b = add("deniz feneri.mov", "duration_ms = 1500");
  const auto c = add("dag yolu.mp4", "title = 'deniz manzarasi'");
  // The name matches "deniz" but the clip is marked deleted, so a reader that treated deleted rows
  // differently would give another answer.
  const auto d = add("deniz yildizi.mxf", "deleted_at = 5");
  const auto e = add("orman.mp4", "fps = 120");
  add("gece deniz.mp4", "width = 3840, height = 2160");
  tag(a, "yaz");
  tag(b, "yaz");
  tag(c, "kis");
  tag(e, "yaz");
  sql("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (" + std::to_string(b) +
      ", 'state', 'maybe', 0)");
  sql("INSERT INTO collections (name, created_at) VALUES ('secilen', 0)");
  sql("INSERT INTO collection_items (collection_id, file_id, sort_order) SELECT id, " +
      std::to_string(a) + ", 0 FROM collections");
  sql("INSERT INTO settings (key, value) VALUES ('plugin.speech.enabled', '1')");
  (void)d;
  index();
  // There is exactly one collection, so this query and the SELECT that filled collection_items
  // both mean the same row.
  const std::int64_t kept = *db().query_int64("SELECT id FROM collections");

  const SearchCase cases[] = {
      {"one word", {"deniz"}, {}, std::nullopt},
      {"a filter", {"deniz"}, {"vertical"}, std::nullopt},
      {"two filters of one group", {"deniz"}, {"short", "long"}, std::nullopt},
      {"an unknown filter", {"deniz"}, {"boyle_bir_anahtar_yok"}, std::nullopt},
      {"a tag scope", {"deniz"}, {}, sinav::AramaKapsamiGirdisi{"", 0, "yaz", {}}},
      {"a collection scope", {"deniz"}, {}, sinav::AramaKapsamiGirdisi{"", kept, "", {"noted"}}},
      {"no match", {"yokboyle"}, {}, std::nullopt},
      {"two words", {"deniz", "yaz"}, {}, std::nullopt},
  };
  // With a limit of 0 no reader is opened, so these answers come from the live connection and
  // serve as the reference. The check on opened() below proves it.
  state_->catalogue_readers.set_limit(0);
  std::vector<nlohmann::ordered_json> alone;
  for (const SearchCase& s : cases) alone.push_back(answer(s));
  ASSERT_EQ(state_->catalogue_readers.opened(), 0u);
  // Two empty answers would also be equal, so the first reference must hold results and counts for
  // the comparison to mean something.
  ASSERT_FALSE(alone[0]["results"].empty());
  ASSERT_FALSE(alone[0]["sayilar"].empty());

  state_->catalogue_readers.set_limit(app::kCatalogueReaders);
  // Twice: first on new readers, then on kept ones with their kept chips.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < std::size(cases); ++i)
      EXPECT_EQ(answer(cases[i]), alone[i]) << cases[i].what << ", round " << round;
  }
  // At least one reader was really used, and the sixteen searches of both rounds together opened
  // no more than the limit.
  EXPECT_GT(state_->catalogue_readers.opened(), 0u);
  EXPECT_LE(state_->catalogue_readers.opened(), app::kCatalogueReaders);
}

// A clip whose values are of another kind than their columns' sends the
// counts back to the per-key statements: on the readers as on the live
// connection alone, and with the same counts as when it is not there.
TEST_F(SearchBesideTest, AClipWithValuesOfAnotherKindIsCountedAlikeBesideAndAlone) {
  add("deniz kenari.mp4", "width = 1080, height = 1920, fps = 25");
  // The upper-case extension still counts as "mov", while a note of only spaces does not count as
  // "noted".
  add("deniz feneri.MOV", "fps = 120, codec = 'HEVC', note = '  '");
  add("deniz yolu.mp4", "karanlik_oran = 'koyu', audio_db = 'sessiz'");
  index();
  // Text compares above every number: the odd clip is dark, not silent,
  // and not analysed.
  struct Case {
    SearchCase search;
    std::map<std::string, std::int64_t> counts;
  };
  // Clips without a size of their own are 1920 by 1080, which gives two horizontal ones beside the
  // vertical first. The filter in the second case leaves only the odd clip, so each count there is
  // 0 or 1.
  const Case cases[] = {
      {{"one word", {"deniz"}, {}, std::nullopt},
       {{"vertical", 1},
        {"horizontal", 2},
        {"karanlik", 1},
        {"no_audio", 0},
        {"unanalyzed", 3},
        {"fps_slowmo", 1},
        {"noted", 0},
        {"mov", 1}}},
      {{"a filter", {"deniz"}, {"karanlik"}, std::nullopt},
       {{"vertical", 0},
        {"horizontal", 1},
        {"karanlik", 1},
        {"no_audio", 0},
        {"unanalyzed", 1},
        {"fps_slowmo", 0},
        {"noted", 0},
        {"mov", 0}}},
  };
  for (const Case& c : cases) {
    state_->catalogue_readers.set_limit(0);
    const auto alone = answer(c.search);
    state_->catalogue_readers.set_limit(app::kCatalogueReaders);
    EXPECT_EQ(answer(c.search), alone) << c.search.what;
    std::map<std::string, std::int64_t> counted;
    // Only the names listed in the case are compared. A name missing from the answer stays out of
    // the map and fails the check, so a count of 0 has to come as a row of its own.
    for (const auto& row : alone["sayilar"])
      if (c.counts.contains(row["name"])) counted[row["name"]] = row["count"];
    EXPECT_EQ(counted, c.counts) << c.search.what;
  }
}

TEST_F(SearchBesideTest, KeptReadersSeeWhatTheLiveConnectionWroteSinceTheirLastSearch) {
  add("deniz kenari.mp4");
  index();
  const SearchCase search{"one word", {"deniz"}, {}, std::nullopt};
  EXPECT_EQ(answer(search)["results"].size(), 1u);
  // Remembered so that the end of the test can tell reused readers from newly opened ones.
  const auto opened = state_->catalogue_readers.opened();
  ASSERT_GT(opened, 0u);

  // Written on the live connection after the readers have already served a search; a reader
  // holding on to its old view would still find one clip.
  const auto later = add("deniz feneri.mp4", "width = 1080, height = 1920");
  tag(later, "yaz");
  index();
  const auto seen = answer(search);
  // The reference is taken after the readers have answered, from the live connection alone and
  // over the same data.
  state_->catalogue_readers.set_limit(0);
  EXPECT_EQ(seen, answer(search));
  EXPECT_EQ(seen["results"].size(), 2u);
  EXPECT_EQ(state_->catalogue_readers.opened(), opened);  // the same readers
}

}  // namespace
}  // namespace corvak::search
