// Applying chosen plugin proposals to a real catalogue in one savepoint, the
// run history, and undoing a run without taking back the user's later edits.
#include <gtest/gtest.h>

#include "plugin/apply.h"
#include "support/catalogue_state.h"

namespace corvak::plugin {
namespace {

// Gives each test a catalogue with one installed plugin, demo, and three clips. The tests address
// the clips by the ids 1 to 3, so the order in which they are added matters.
class PluginApply : public testing::CatalogueStateTest {
 protected:
  void SetUp() override {
    // The base class has to set up first, because add_file below already needs the catalogue.
    CatalogueStateTest::SetUp();
    // Applying looks the plugin up, and an id without a manifest is refused, as the "other" case
    // below shows.
    write_file(".local/share/com.nalvoworks.corvak/plugins/demo/manifest.json",
               R"({"id":"demo","name":"Demo","version":"1","enables":["x"],"komut":"run"})");
    for (int i = 1; i <= 3; ++i) add_file("/c/" + std::to_string(i) + ".mov", 1);
  }
  // Applies proposals that are expected to succeed. A failure is recorded with its text and an
  // empty result is returned, so the caller's checks go on without reading a value that is not
  // there.
  EklentiSonucu apply(const std::vector<PluginOneri>& items) {
    auto r = apply_plugin_proposals(*state_, "demo", items);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : EklentiSonucu{};
  }
  std::int64_t undo(std::int64_t run) {
    auto r = plugin_undo(db(), run);
    EXPECT_TRUE(r) << r.error();
    // The -1 keeps a failed undo apart from 0, which means that nothing was reverted.
    return r.value_or(-1);
  }
  std::string text(const std::string& sql) {
    // A missing outer answer and an SQL NULL both end up as the word NULL, so this helper cannot
    // tell them apart.
    return db().query_optional_text(sql).value_or(std::nullopt).value_or("NULL");
  }
  // Builds a proposal from the three parts the tests vary; the last two optional members stay
  // empty.
  static PluginOneri p(std::int64_t clip, std::string kind, std::string value) {
    return {clip, "c", std::move(kind), std::move(value), std::nullopt, std::nullopt};
  }
};

TEST_F(PluginApply, EmptyItemsWriteNothingAndBadKindsOrPluginsAreRefused) {
  const auto r = apply({});
  EXPECT_EQ(r.clips, 0);
  EXPECT_FALSE(r.run_id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM plugin_runs"), 0);
  // The plugin is checked even when there is nothing to apply.
  EXPECT_NE(
      apply_plugin_proposals(*state_, "other", {}).error().find("error.backend.plugin_missing"),
      std::string::npos);
  EXPECT_EQ(apply_plugin_proposals(*state_, "demo", {p(1, "state", "x")}).error(),
            "Eklenti desteklenmeyen 'state' önerisini uygulamaya çalıştı.");
}

TEST_F(PluginApply, AHeldMutationFlagRefusesAndChangesNothing) {
  // The flag is set by hand to act as another change in progress. The refusal must come before any
  // write, so neither the note nor a run row may appear.
  state_->mutation_running = true;
  const auto r = apply_plugin_proposals(*state_, "demo", {p(1, "note", "x")});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("error.backend.busy_mutation"), std::string::npos);
  EXPECT_EQ(text("SELECT note FROM files WHERE id = 1"), "NULL");
  EXPECT_EQ(count("SELECT COUNT(*) FROM plugin_runs"), 0);
  state_->mutation_running = false;
  apply({p(1, "note", "x")});
  EXPECT_FALSE(state_->mutation_running.load());  // given back after the work
}

TEST_F(PluginApply, TheLastNoteWinsAndRatingsAreClamped) {
  // Clip 1 gets two notes and only the later one is applied, hence one note. The ratings 7 and -2
  // are clamped to 5 and 0, while 4.5 is not a whole number and becomes 0.
  const auto r = apply({p(1, "note", "first"), p(1, "note", "second"), p(1, "rating", "7"),
                        p(2, "rating", "-2"), p(3, "rating", "4.5")});
  EXPECT_EQ(r.clips, 3);
  EXPECT_EQ(r.notes, 1);
  EXPECT_EQ(r.ratings, 3);
  ASSERT_TRUE(r.run_id);
  EXPECT_EQ(text("SELECT note FROM files WHERE id = 1"), "second");
  for (const auto& [clip, value] :
       std::vector<std::pair<int, std::string>>{{1, "5"}, {2, "0"}, {3, "0"}})
    EXPECT_EQ(text("SELECT value FROM decisions WHERE kind = 'rating' AND file_id = " +
                   std::to_string(clip)),
              value);
  // The run row counts distinct clips: five proposals touch three clips.
  EXPECT_EQ(count("SELECT clips FROM plugin_runs"), 3);
}

TEST_F(PluginApply, FindingsTagsAndCollections) {
  // Clip 1 is already in the collection, and its created_at of 9 turns up again in the effect row
  // checked below.
  must(db().exec(
      "INSERT INTO collections (id, name, created_at) VALUES (5, 'YAZ', 9);"
      "INSERT INTO collection_items (collection_id, file_id, sort_order) VALUES (5, 1, 1)"));
  // A finding is split at its first bar. "1500|word" starts at 1500, "ab|x" has no readable time
  // and starts at 0, "a|b|c" keeps "b|c" as its text, and "plain" is all text at 0.
  const auto r =
      apply({p(1, "finding", "1500|word"), p(2, "finding", "ab|x"), p(2, "finding", "a|b|c"),
             p(3, "finding", "plain"), p(1, "collection", "yaz"), p(2, "collection", "yaz"),
             p(1, "tag", "plaj"), p(2, "tag", "plaj")});
  EXPECT_EQ(r.findings, 4);
  EXPECT_EQ(text("SELECT start_ms || ':' || text FROM moments WHERE file_id = 1"), "1500:word");
  EXPECT_EQ(
      text("SELECT group_concat(start_ms || ':' || text, ',') FROM moments WHERE file_id = 2"),
      "0:x,0:b|c");
  // The plugin's id is part of the kind, and the source marks the moment as not made by the user.
  EXPECT_EQ(text("SELECT kind || ' ' || source FROM moments WHERE file_id = 3"), "plugin:demo ai");
  // The collection named in other letters is reused; only clip 2 was new in it.
  EXPECT_EQ(r.collections, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM collections"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM plugin_effects WHERE kind = 'collection_created'"), 0);
  // Only clip 2 has an effect row, since clip 1 was a member before the run. It holds the clip 2,
  // the collection 5 and the 9 that matches the collection's created_at.
  EXPECT_EQ(text("SELECT group_concat(file_id || ':' || value || ':' || previous) FROM "
                 "plugin_effects WHERE kind = "
                 "'collection_item'"),
            "2:5:9");
  EXPECT_EQ(r.tags, 2);

  // A tag every clip has already: nothing changed, so no run row stays.
  const auto again = apply({p(1, "tag", "plaj")});
  EXPECT_EQ(again.tags, 0);
  EXPECT_FALSE(again.run_id);
  // The one row is that of the first apply.
  EXPECT_EQ(count("SELECT COUNT(*) FROM plugin_runs"), 1);
}

TEST_F(PluginApply, ANoteForAClipThatIsGoneIsNotCounted) {
  must(db().exec("UPDATE files SET deleted_at = 1 WHERE id = 3"));
  // Clip 3 is marked deleted and clip 99 does not exist. Both proposals are passed over without
  // failing the call, and the title for clip 1 still goes in.
  const auto r = apply({p(3, "note", "x"), p(99, "title", "y"), p(1, "title", "  Başlık  ")});
  EXPECT_EQ(r.notes, 0);
  EXPECT_EQ(r.titles, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM plugin_effects"), 1);
  // The title is stored without the spaces around it.
  EXPECT_EQ(text("SELECT value FROM plugin_effects"), "Başlık");
}

TEST_F(PluginApply, UndoKeepsWhatTheUserChangedSince) {
  const auto r = apply({p(1, "note", "run note"), p(2, "note", "run note"), p(1, "rating", "4"),
                        p(2, "rating", "4"), p(1, "collection", "Yeni"), p(1, "finding", "10|x")});
  ASSERT_TRUE(r.run_id);
  // The user edits clip 2's note, rates clip 1 again, fills the run's
  // collection with clip 3 and marks a moment of their own of that kind.
  must(db().exec("UPDATE files SET note = 'mine' WHERE id = 2"));
  // Decisions are added as new rows and the highest id counts, so this row makes the run's rating
  // of clip 1 an older one.
  must(db().exec(
      "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (1, 'rating', '2', 5)"));
  // Selecting from the whole table works because the run's own collection is the only one in this
  // catalogue.
  must(
      db().exec("INSERT INTO collection_items (collection_id, file_id, sort_order) SELECT id, 3, 9 "
                "FROM collections"));
  // This moment has the same clip and kind as the run's finding, so an undo that deleted by kind
  // alone would take it too.
  must(
      db().exec("INSERT INTO moments (file_id, start_ms, kind, text, source) VALUES (1, 20, "
                "'plugin:demo', 'own', "
                "'kullanici')"));

  // Reverted: note 1, rating 2, the item of clip 1, the findings; kept:
  // note 2, rating 1 and the collection the user filled.
  EXPECT_EQ(undo(*r.run_id), 4);
  EXPECT_EQ(text("SELECT note FROM files WHERE id = 1"), "NULL");
  EXPECT_EQ(text("SELECT note FROM files WHERE id = 2"), "mine");
  EXPECT_EQ(text("SELECT value FROM decisions WHERE file_id = 1 AND kind = 'rating' ORDER BY id "
                 "DESC LIMIT 1"),
            "2");
  // Clip 2 had no rating before the run, and the undo brings it back to no value.
  EXPECT_EQ(text("SELECT value FROM decisions WHERE file_id = 2 AND kind = 'rating' ORDER BY id "
                 "DESC LIMIT 1"),
            "NULL");
  EXPECT_EQ(count("SELECT COUNT(*) FROM collections WHERE name = 'Yeni'"), 1);
  // The run's item for clip 1 is gone, while the user's clip 3 stays and keeps the collection from
  // being removed.
  EXPECT_EQ(text("SELECT group_concat(file_id) FROM collection_items"), "3");
  EXPECT_EQ(text("SELECT group_concat(text) FROM moments WHERE file_id = 1"), "own");
  // A second undo of the same run and an undo of an unknown run both report 0 instead of an error.
  EXPECT_EQ(undo(*r.run_id), 0);
  EXPECT_EQ(undo(12345), 0);
}

TEST_F(PluginApply, HistoryListsTheFiftyNewest) {
  // Sixty runs are stored and the fifty newest come back first to last, so created_at goes from 60
  // down to 11. Run 60 is marked undone to show that undone runs stay in the list.
  for (int i = 1; i <= 60; ++i)
    must(
        db().execute("INSERT INTO plugin_runs (plugin, name, created_at, clips, undone_at) VALUES "
                     "('demo', 'Demo', "
                     "?1, 1, ?2)",
                     i, i == 60 ? std::optional<std::int64_t>(99) : std::nullopt));
  const auto history = plugin_history(db());
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 50u);
  EXPECT_EQ((*history)[0]["created_at"], 60);
  EXPECT_EQ((*history)[0]["undone_at"], 99);
  EXPECT_EQ((*history)[49]["created_at"], 11);
  // The exact text fixes the order of the members and shows that empty ones are written as null,
  // not left out.
  EXPECT_EQ(
      (*history)[1].dump(),
      R"({"id":59,"plugin":"demo","name":"Demo","created_at":59,"clips":1,"message":null,"undone_at":null})");
}

TEST(PluginValues, RatingsAndFindingsAsTheyAreWritten) {
  // A leading plus is accepted. A number too large to hold gives 0 like any unreadable text; it is
  // not clamped to 5 as 7 is.
  for (const auto& [text, value] :
       std::vector<std::pair<std::string, std::int64_t>>{{"7", 5},
                                                         {"-2", 0},
                                                         {"4.5", 0},
                                                         {"", 0},
                                                         {"word", 0},
                                                         {"+3", 3},
                                                         {"99999999999999999999", 0}})
    EXPECT_EQ(parse_rating_value(text), value) << text;
  EXPECT_EQ(split_finding_value("1500|word"), (std::pair<std::int64_t, std::string>{1500, "word"}));
  EXPECT_EQ(split_finding_value("ab|x"), (std::pair<std::int64_t, std::string>{0, "x"}));
  EXPECT_EQ(split_finding_value("plain"), (std::pair<std::int64_t, std::string>{0, "plain"}));
  const std::vector<PluginOneri> items = {
      {1, "", "note", "a"}, {1, "", "tag", "t"}, {1, "", "note", "b"}, {2, "", "note", "c"}};
  // Clip 1 has notes at 0 and 2, so index 0 is dropped. The tag and the other clip's note keep
  // their places.
  EXPECT_EQ(plan_proposal_order(items), (std::vector<std::size_t>{1, 2, 3}));
}

}  // namespace
}  // namespace corvak::plugin
