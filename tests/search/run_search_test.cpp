// The search pipeline over an application state with a catalogue in memory:
// results, ranks and ids when a clip goes away meanwhile, the answer's keys,
// supersession at a check point and by dropping, and the slow-search line.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/app_state.h"
#include "db/search_rows.h"
#include "makine/generations.h"
#include "makine/heavy_slots.h"
#include "makine/thread_stop.h"
#include "search/aktif_arama.h"
#include "search/clip_listing.h"
#include "search/run_search.h"
#include "support/catalogue_state.h"

namespace corvak::search {
namespace {

using namespace std::chrono_literals;

// The listing as it runs when a clip left the library after the search.
class ListingAfterRemoval final : public ClipListing {
 public:
  explicit ListingAfterRemoval(std::int64_t id) : id_(id) {}
  // Marks the clip deleted between the choice of the ids and the reading of their rows, then lets
  // the normal listing run. The ids passed in still contain the clip, but its row is no longer
  // listed.
  db::SqlResult<std::vector<search::VideoRow>> list_clips_by_ids(
      db::Connection& db, std::span<const std::int64_t> ids) const override {
    if (auto gone = db.execute("UPDATE files SET deleted_at = 1 WHERE id = ?1", id_); !gone)
      return std::unexpected(gone.error());
    return ClipListing::list_clips_by_ids(db, ids);
  }

 private:
  std::int64_t id_;
};

class SearchPipelineTest : public testing::CatalogueStateTest {
 protected:
  // The listing set by a test is a local object that is gone by now. Clearing the pointer keeps
  // the next test's searches from calling through it.
  void TearDown() override { set_clip_listing(nullptr); }
  // Returns the ids in the order of the names. The index is rebuilt once, after the last insert,
  // so that it covers all the clips.
  std::vector<std::int64_t> add_clips(std::initializer_list<const char*> names) {
    std::vector<std::int64_t> ids;
    for (const char* name : names) {
      must(
          db().execute("INSERT INTO files (path, file_name, size, mtime, created_at) VALUES "
                       "(?1, ?2, 1, 1, 0)",
                       std::string("/klipler/") + name, name));
      ids.push_back(db().last_insert_rowid());
    }
    auto indexed = db::rebuild_search_index(db());
    EXPECT_TRUE(indexed) << indexed.error().message;
    return ids;
  }
  // Each call starts a new generation without a request number, and so supersedes whatever search
  // came before it.
  std::expected<SearchAnswer, std::string> search(std::vector<std::string> terms) {
    return run_search(*state_, begin_active_search(std::nullopt), terms, {}, std::nullopt, "tr");
  }
};

TEST_F(SearchPipelineTest, AClipGoneMeanwhileKeepsItsIdButLeavesNoResult) {
  const auto ids =
      add_clips({"deniz kenari.mp4", "deniz feneri.mp4", "deniz yildizi.mp4", "dag.mp4"});
  const auto all = search({"deniz"});
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->ids.size(), 3u);
  // The middle hit is the one to go, so that a result is left on either side of the gap.
  const std::int64_t middle = all->ids[1];

  const ListingAfterRemoval listing(middle);
  set_clip_listing(&listing);
  const auto answer = search({"deniz"});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->ids, all->ids);
  ASSERT_EQ(answer->results.size(), 2u);
  EXPECT_EQ(answer->results[0].clip_id, all->ids[0]);
  EXPECT_EQ(answer->results[1].clip_id, all->ids[2]);
  // The rank is the clip's place in ids counted from 0, not its place in results, which is 1 here.
  // The gap left by the missing clip is not closed.
  EXPECT_EQ(answer->results[1].rank, 2u);
  EXPECT_EQ(answer->results[0].band, "kesin") << "its name holds the word whole";
  EXPECT_FALSE(answer->results[0].evidence.empty());
  EXPECT_EQ(answer->results[0].evidence[0].source, "filename");

  const auto json = search_answer_json(*answer);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // The JSON object keeps its insertion order, so this fixes the order of the keys as well as
  // their names.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "results", "ids", "total", "from_text", "text_ids", "from_visual",
                      "visual_ids", "visual_used", "visual_skip", "sureler", "moments", "kosullar",
                      "metinler", "coverage", "sayilar", "gorsel_belirgin", "aday_siniri"}));
  // The total counts the ids, including the clip that left, and not the two results.
  EXPECT_EQ(json["total"], 3);
  EXPECT_EQ(json["metinler"], nlohmann::ordered_json::array({"deniz"}));
  (void)ids;
}

TEST_F(SearchPipelineTest, ASearchHeldAtACheckPointEndsSupersededWhenANewerOneStarts) {
  add_clips({"deniz.mp4"});
  std::future<std::expected<SearchAnswer, std::string>> running;
  {
    auto held = state_->catalogue.lock();  // the search waits here
    // Started here and not inside the task: otherwise the thread might begin its generation after
    // the newer search and would then be the latest one itself.
    const std::uint64_t generation = begin_active_search(1);
    running = std::async(std::launch::async, [this, generation] {
      return run_search(*state_, generation, {"deniz"}, {}, std::nullopt, "tr");
    });
    // The newer search begins while the lock is still held, so the older one cannot get past the
    // catalogue before it is superseded.
    begin_active_search(2);
  }
  // Waits outside the block, because the search needs the lock that is released at its end;
  // waiting inside would never finish.
  const auto result = running.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "search.superseded");
}

TEST_F(SearchPipelineTest, SpeechIsSearchableOnceOneClipHasATranscript) {
  const makine::InstalledParts nothing{};  // no whisper, no models, no helpers
  // Asks again at each call, so every check sees the rows written just before it.
  auto speech = [&] { return search_capabilities(db(), nothing).speech; };
  const auto empty = search_capabilities(db(), nothing);
  EXPECT_EQ(coverage_json(empty)["core_text"],
            nlohmann::ordered_json::parse(
                R"({"enabled":true,"available":true,"searchable":true,"analyzed":0,"total":0})"));
  // Without its model and without a switch row, speech is off by default.
  EXPECT_FALSE(speech().enabled);
  must(db().execute("INSERT INTO settings (key, value) VALUES ('plugin.speech.enabled', '1')"));
  EXPECT_TRUE(speech().enabled);
  EXPECT_FALSE(speech().available);
  EXPECT_FALSE(speech().searchable);

  const auto ids = add_clips({"konusma.mp4"});
  must(
      db().execute("INSERT INTO moments (file_id, start_ms, end_ms, kind, text) VALUES (?1, 0, "
                   "900, 'transcript', 'merhaba')",
                   ids[0]));
  // A stored transcript can be searched without the model that makes transcripts, so searchable
  // turns true while available stays false.
  EXPECT_TRUE(speech().searchable);
  EXPECT_FALSE(speech().available);
  EXPECT_EQ(speech().analyzed, 1u);
}

TEST(SearchDropTest, DroppingAnswersForTheLatestRequestNumberOnce) {
  begin_active_search(5);
  // An older request number must not drop the search that is running now.
  EXPECT_FALSE(drop_active_search(4));
  EXPECT_TRUE(drop_active_search(5));
  EXPECT_FALSE(drop_active_search(5));

  // A request without a number is never dropped, only superseded.
  const std::uint64_t generation = begin_active_search(std::nullopt);
  // Number 0 does not stand for a missing number, and the counter stays where it was.
  EXPECT_FALSE(drop_active_search(0));
  EXPECT_EQ(makine::search_generation().load(), generation);

  // A newer search moved the counter on first: the drop changes nothing.
  const std::uint64_t held = begin_active_search(9);
  makine::search_generation().fetch_add(1);
  EXPECT_FALSE(drop_active_search(9));
  // Only the fetch_add above moved the counter; a drop that also moved it would give held + 2.
  EXPECT_EQ(makine::search_generation().load(), held + 1);
}

TEST(SearchDropTest, ADroppedSearchWaitingForAHeavySlotGivesUp) {
  std::vector<makine::HeavyTicket> held;
  // Every slot taken (an engine of another test may still hold one).
  while (makine::heavy_slots().view().calisan.size() < makine::heavy_slots().capacity()) {
    auto ticket = makine::acquire_heavy_slot(makine::HeavyKind::Kopya, [] { return false; });
    ASSERT_TRUE(ticket);
    held.emplace_back(*ticket);
  }
  const std::uint64_t generation = begin_active_search(77);
  auto waiting = std::async(std::launch::async, [generation] {
    // Sets the stop condition for this thread, which thread_stop_check() below asks while the
    // acquire waits. It turns true as soon as the counter leaves this search's generation.
    const makine::ThreadStopScope stop(
        [generation] { return makine::search_generation().load() != generation; });
    return makine::acquire_heavy_slot(makine::HeavyKind::Gorsel,
                                      [] { return makine::thread_stop_check(); });
  });
  // Waits up to 6000 times 20 ms, two minutes, until the request stands in the queue. Dropping
  // earlier would not test a search that is already waiting.
  for (int i = 0; i < 6000 && makine::heavy_slots().view().bekleyen.empty(); ++i)
    std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(makine::heavy_slots().view().bekleyen.empty());
  EXPECT_TRUE(drop_active_search(77));
  // The tickets in held still occupy their slots, and the drop makes the waiting request come back
  // without one.
  EXPECT_FALSE(waiting.get());
}

TEST(SlowSearchLineTest, OnlyAboveOneSecondWithWholeMilliseconds) {
  // The parts add up to 400 + 100 + 300 + 150 + 50, and a sum of exactly one second gives no line.
  EXPECT_FALSE(slow_search_line({400, 100, 300, 150, 50, 0, false}));  // exactly 1000
  // Here the sum is 1001. Each part is rounded on its own, 400.4 to 400 and 100.6 to 101, and the
  // part that took 0 is left out of the line.
  EXPECT_EQ(slow_search_line({400.4, 100.6, 300, 150, 50, 0, false}),
            "yavaş arama: 1001 ms — kapsam 400 · metin kodlayıcı 101 · metin dizini 300 · "
            "görsel sıralama 150 · kanıt 50");
}

TEST(ClearVisualIdsTest, TheFirstHitsThatAreResultsInVisualOrder) {
  const std::vector<makine::ScoreRow> hits = {
      {5, 0.9f, 0}, {7, 0.8f, 0}, {3, 0.7f, 0}, {9, 0.6f, 0}};
  // The first three hits are 5, 7 and 3. Clip 7 is no result, and clip 9 is one but comes fourth
  // among the hits. The order follows the hits, not the list of results.
  EXPECT_EQ(clear_visual_ids(hits, 3, {3, 9, 5}), (std::vector<std::int64_t>{5, 3}));
  EXPECT_TRUE(clear_visual_ids(hits, 0, {3, 9, 5}).empty());
  EXPECT_TRUE(clear_visual_ids(hits, 4, {}).empty());
}

}  // namespace
}  // namespace corvak::search
