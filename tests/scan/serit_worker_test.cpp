// The filmstrip worker over a real catalogue with its pauses and builds
// handed in: which clips each cycle takes, what it stores, and how long it
// waits when it has nothing to do, no focus, or must step aside.
#include <gtest/gtest.h>

#include <mutex>

#include "app/app.h"
#include "db/settings.h"
#include "komut/tarama/tarama.h"
#include "makine/bookkeeping.h"
#include "platform/volumes.h"
#include "scan/serit_worker.h"
#include "support/catalogue_state.h"

namespace corvak::scan {
namespace {

using std::chrono::milliseconds;

// Runs the worker loop on the test's own thread with recorded pauses and builds instead of real
// ones. A test sets up clips, priority ids and settings, calls run(), and then reads pauses_,
// batches_ and the stored paths.
class FilmstripWorker : public corvak::testing::CatalogueStateTest {
 protected:
  // Runs the worker until it has paused `pauses` times (or ended by itself).
  void run(std::size_t pauses, std::function<void(std::size_t)> on_pause = {}) {
    FilmstripWorkerHooks hooks;
    hooks.pause = [&, pauses](milliseconds ms) {
      std::lock_guard lock(mutex_);
      pauses_.push_back(ms.count());
      // Called with mutex_ held, so the callback must not lock it again; it may change the state
      // the worker sees after this pause.
      if (on_pause) on_pause(pauses_.size());
      // The last allowed pause returns false, which ends the worker: run(5) leaves exactly five
      // entries unless the worker ends sooner.
      return pauses_.size() < pauses;
    };
    hooks.ffmpeg_available = [this] { return ffmpeg_; };
    hooks.build = [this](const FilmstripCandidate& c) -> std::optional<FilmstripResult> {
      std::lock_guard lock(mutex_);
      // A batch is closed by four clips or by a pause, so the records show how the worker grouped
      // its work.
      if (batches_.empty() || batches_.back().size() == 4 || new_batch_) batches_.emplace_back();
      new_batch_ = false;
      batches_.back().push_back(c.id);
      // Only the path is made up, no file is written; an empty one plays a failed build.
      return FilmstripResult{c.id, fail_ ? "" : "/strips/" + std::to_string(c.id) + ".jpg"};
    };
    // A batch ends when the worker pauses after it.
    auto pause = hooks.pause;
    // The wrapper holds a copy of the recording pause, taken before hooks.pause is replaced. Its
    // lock must be released before that copy is called, because the copy locks the same mutex,
    // which is not recursive.
    hooks.pause = [this, pause](milliseconds ms) {
      {
        std::lock_guard lock(mutex_);
        new_batch_ = true;
      }
      return pause(ms);
    };
    run_filmstrip_worker(state_, std::move(hooks));
  }
  std::vector<std::int64_t> add_clips(int n) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < n; ++i) {
      ids.push_back(add_file("/m/clip" + std::to_string(i) + ".mp4", 10));
      // Later clips get a higher mtime, so the last id is the newest.
      must(db().execute("UPDATE files SET mtime = ?2 WHERE id = ?1", ids.back(), 100 + i));
    }
    return ids;
  }
  void set_priority(std::vector<std::int64_t> ids) {
    **state_->filmstrip_priority.lock() = std::move(ids);
  }
  void background(bool on) {
    must(db::write_setting(db(), kFilmstripBackgroundSetting, on ? "on" : "off"));
  }
  // Keeps a clip never built, "NULL", apart from a failed one, which has an empty text. A failed
  // query reads as "NULL" too.
  std::string stored(std::int64_t id) {
    auto text = db().query_optional_text("SELECT filmstrip_path FROM files WHERE id = ?1", id);
    return text && *text ? **text : "NULL";
  }

  std::mutex mutex_;
  std::vector<std::int64_t> pauses_;
  std::vector<std::vector<std::int64_t>> batches_;
  bool new_batch_ = true;
  bool ffmpeg_ = true;
  bool fail_ = false;
};

TEST_F(FilmstripWorker, SixPriorityIdsAreTakenFourThenTwoAndThenItIdles) {
  const auto ids = add_clips(8);
  set_priority({ids[5], ids[4], ids[3], ids[2], ids[1], ids[0]});
  run(5);
  ASSERT_EQ(batches_.size(), 2u);
  // Sorted because the test fixes which clips share a batch, not their order in it.
  std::ranges::sort(batches_[0]);
  EXPECT_EQ(batches_[0], (std::vector<std::int64_t>{ids[2], ids[3], ids[4], ids[5]}));
  std::ranges::sort(batches_[1]);
  EXPECT_EQ(batches_[1], (std::vector<std::int64_t>{ids[0], ids[1]}));
  // 800 ms before the first cycle, 300 after each of the two batches, then 500 for each idle
  // round.
  EXPECT_EQ(pauses_, (std::vector<std::int64_t>{800, 300, 300, 500, 500}));
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(stored(ids[i]), "/strips/" + std::to_string(ids[i]) + ".jpg");
  EXPECT_EQ(stored(ids[6]), "NULL") << "background mode is off";
  EXPECT_TRUE((**state_->filmstrip_priority.lock()).empty());
}

TEST_F(FilmstripWorker, APriorityIdWhoseClipHasASheetIsUsedUpWithoutABuild) {
  const auto ids = add_clips(1);
  must(db().execute("UPDATE files SET atlas_path = '/a.jpg' WHERE id = ?1", ids[0]));
  set_priority({ids[0]});
  run(3);
  EXPECT_TRUE(batches_.empty());
  // The 700 ms follow the cycle that took the id but found no clip to build; the list is then
  // empty and the worker idles at 500.
  EXPECT_EQ(pauses_, (std::vector<std::int64_t>{800, 700, 500}));
  EXPECT_TRUE((**state_->filmstrip_priority.lock()).empty());
}

TEST_F(FilmstripWorker, BackgroundModeWorksNewestFirstAndAFailedBuildIsNeverPickedAgain) {
  const auto ids = add_clips(5);
  background(true);
  fail_ = true;
  run(4);
  ASSERT_EQ(batches_.size(), 2u);
  EXPECT_EQ(batches_[0], (std::vector<std::int64_t>{ids[4], ids[3], ids[2], ids[1]}));
  EXPECT_EQ(batches_[1], (std::vector<std::int64_t>{ids[0]}));
  // After the batches of four and one nothing is left to select, since an empty text is not NULL.
  // If failures stayed NULL, the same clips would come back in place of the 15000 ms pause.
  EXPECT_EQ(pauses_, (std::vector<std::int64_t>{800, 300, 300, 15000}));
  for (auto id : ids) EXPECT_EQ(stored(id), "");
}

TEST_F(FilmstripWorker, WithNothingToDoItChecksEvery500MsOffAnd15SecondsOn) {
  add_clips(1);
  run(4);
  EXPECT_EQ(pauses_, (std::vector<std::int64_t>{800, 500, 500, 500}));
  // run() counts the entries in pauses_, so leftovers from the first run would end the second one
  // at its first pause.
  pauses_.clear();
  // Marks the clip as already tried; with background mode on it would otherwise be built.
  must(db().execute("UPDATE files SET filmstrip_path = ''"));
  background(true);
  run(3);
  EXPECT_EQ(pauses_, (std::vector<std::int64_t>{800, 15000, 15000}));
  EXPECT_TRUE(batches_.empty());
}

TEST_F(FilmstripWorker, NoCycleStartsWithoutFocusAndItHoldsWhileOthersWork) {
  const auto ids = add_clips(1);
  set_priority({ids[0]});
  struct Case {
    const char* what;
    std::function<void(bool)> hold;
    std::int64_t pause;
  } cases[] = {
      {"no focus", [this](bool on) { state_->window_focused = !on; }, 2000},
      {"an import", [this](bool on) { state_->user_jobs_running = on ? 1 : 0; }, 400},
      {"an analysis", [this](bool on) { state_->analysis_rounds_running = on ? 1 : 0; }, 400},
      {"a restore", [this](bool on) { state_->stop_passes = on; }, 800},
  };
  for (const auto& c : cases) {
    pauses_.clear();
    c.hold(true);
    // The priority id waits all the while, so an empty batch list shows that the hold, and not a
    // lack of work, kept the worker from building.
    run(3);
    EXPECT_EQ(pauses_, (std::vector<std::int64_t>{800, c.pause, c.pause})) << c.what;
    EXPECT_TRUE(batches_.empty()) << c.what;
    c.hold(false);
  }
  // Focus comes back: the next cycle builds.
  pauses_.clear();
  state_->window_focused = false;
  run(4, [this](std::size_t n) {
    // Focus returns during the first 2000 ms pause; the next cycle builds (300) and the one after
    // finds nothing (500).
    if (n == 2) state_->window_focused = true;
  });
  EXPECT_EQ(pauses_, (std::vector<std::int64_t>{800, 2000, 300, 500}));
  EXPECT_EQ(stored(ids[0]), "/strips/" + std::to_string(ids[0]) + ".jpg");
}

TEST_F(FilmstripWorker, ClipsNotedUnreachableUnderSeritAreNotSelected) {
  makine::forget_unreachable_clips();
  const auto ids = add_clips(2);
  makine::note_unreachable_clip(kFilmstripChannel, ids[1]);
  // A note under another channel must not hide the clip from the filmstrip worker.
  makine::note_unreachable_clip("gorsel", ids[0]);
  background(true);
  run(3);
  ASSERT_EQ(batches_.size(), 1u);
  EXPECT_EQ(batches_[0], (std::vector<std::int64_t>{ids[0]}));
  makine::forget_unreachable_clips();
}

TEST_F(FilmstripWorker, ClipsOnAnUnpluggedVolumeAreNotSelected) {
  set_test_media_root(root() / "media");
  // The listing of volumes is cached, so it is dropped whenever the test root changes. No CARD_A
  // folder is made under that root, which is what makes the card count as unplugged.
  invalidate_listing_cache();
  const std::string card = (root() / "media" / "CARD_A" / "DCIM").string();
  must(db().execute("INSERT INTO sources (path, last_scan_at) VALUES (?1, 1)", card));
  const auto on_card = add_file(card + "/C0001.MP4", 10);
  const auto here = add_file("/m/here.mp4", 10);
  background(true);
  run(3);
  // Put back before the assertions, because a failing ASSERT leaves the test at once and would
  // pass the test root on to later tests.
  set_test_media_root({});
  invalidate_listing_cache();
  ASSERT_EQ(batches_.size(), 1u);
  EXPECT_EQ(batches_[0], (std::vector<std::int64_t>{here}));
  EXPECT_EQ(stored(on_card), "NULL");
}

TEST_F(FilmstripWorker, ItEndsWithoutFfmpegOrWithABrokenCatalogueLock) {
  add_clips(1);
  background(true);
  ffmpeg_ = false;
  run(10);
  // Ten pauses were allowed, so the single entry means that the worker ended by itself.
  EXPECT_EQ(pauses_, (std::vector<std::int64_t>{800}));
  ffmpeg_ = true;
  pauses_.clear();
  set_priority({1});
  poison_catalogue_lock();
  run(10);
  EXPECT_EQ(pauses_, (std::vector<std::int64_t>{800})) << "the worker ended at its source read";
}

TEST(FilmstripCondition, UnreachableRootsAndIdsAreAppended) {
  EXPECT_EQ(filmstrip_candidate_condition({}, {}),
            "filmstrip_path IS NULL AND atlas_path IS NULL AND deleted_at IS NULL");
  // The root is compared as a prefix with its slash: "/media/u/O'K/" has 13 characters, counted
  // before the quote is doubled for SQL. Without the slash a neighbour such as "/media/u/O'K2"
  // would be left out as well.
  EXPECT_EQ(filmstrip_candidate_condition({"/media/u/O'K"}, {3, 9}),
            "filmstrip_path IS NULL AND atlas_path IS NULL AND deleted_at IS NULL AND substr(path, "
            "1, 13) <> '/media/u/O''K/' AND id NOT IN (3,9)");
}

class PrioritizeFilmstrips : public corvak::testing::CatalogueStateTest {
 protected:
  app::CommandResult call(nlohmann::json args) {
    app::CommandCall c;
    c.name = "prioritize_filmstrips";
    c.args = std::move(args);
    c.app = app_;
    return komut::tarama::cmd_prioritize_filmstrips(c);
  }
};

// The new list keeps the order given, 3, 1, 2, and nothing of the old one remains.
TEST_F(PrioritizeFilmstrips, TheListIsReplacedWholeAndABrokenLockLeavesIt) {
  **state_->filmstrip_priority.lock() = {9, 9, 9};
  EXPECT_EQ(call({{"ids", {3, 1, 2}}}), app::CommandResult(nullptr));
  EXPECT_EQ(**state_->filmstrip_priority.lock(), (std::vector<std::int64_t>{3, 1, 2}));
  const auto bad = call({{"ids", "3"}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("ids"), std::string::npos) << bad.error();
  try {
    // The exception leaves the block while the guard is alive, which breaks the lock for later
    // users; the command must still answer with null and not with an error.
    auto held = state_->filmstrip_priority.lock();
    throw std::runtime_error("failing holder");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(call({{"ids", {5}}}), app::CommandResult(nullptr));
}

}  // namespace
}  // namespace corvak::scan
