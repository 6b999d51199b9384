// The lost-file tracker's rules: which folders it watches, which catalogued
// files a change checks and what it reports, how changes gather into
// batches, and the forms it shares with the file-state command.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/migration.h"
#include "db/sqlite.h"
#include "kayip_izci/lost_file_sets.h"
#include "kayip_izci/tracker.h"
#include "support/temp_dir.h"

namespace corvak::kayip_izci {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

// Turns the chosen roots into strings, in the order choose_watch_roots returns them, so that tests
// can check order as well as content.
std::vector<std::string> roots_of(const DirectoryCounts& counts) {
  std::vector<std::string> out;
  for (const auto& r : choose_watch_roots(counts)) out.push_back(r.string());
  return out;
}

TEST(WatchRoots, FoldClimbAndCap) {
  DirectoryCounts card;
  // Two hundred sibling folders exceed the 64 roots allowed, so they are replaced by their common
  // parent.
  for (int i = 0; i < 200; ++i)
    card["/media/ana/CARD/DCIM/" + std::to_string(100 + i) + "GOPRO"] = 3;
  EXPECT_EQ(roots_of(card), (std::vector<std::string>{"/media/ana/CARD/DCIM"}));

  // Videos/a is covered by the watch on Videos. Videosx only shares leading letters with it and
  // needs a root of its own.
  DirectoryCounts nested{
      {"/home/ana/Videos", 1}, {"/home/ana/Videos/a", 2}, {"/home/ana/Videosx", 1}};
  EXPECT_EQ(roots_of(nested), (std::vector<std::string>{"/home/ana/Videos", "/home/ana/Videosx"}));

  // Seventy volumes with files at their top: they cannot climb, so the 64
  // holding most files stay, equal counts taken in path order.
  DirectoryCounts volumes;
  for (int i = 0; i < 70; ++i) {
    // Numbering from 10 keeps every name at two digits, so path order equals number order.
    const std::string name = "/media/ana/V" + std::to_string(10 + i);
    // V10 to V12 hold one file and lose to the 67 volumes with five. Of those, the first 64 in
    // path order are V13 to V76, and V77 to V79 drop out.
    volumes[name] = i < 3 ? 1 : 5;
  }
  const auto kept = roots_of(volumes);
  ASSERT_EQ(kept.size(), 64u);
  EXPECT_EQ(kept.front(), "/media/ana/V13");
  EXPECT_EQ(kept.back(), "/media/ana/V76");
  // /run/media/<user>/<name> is a volume root too: it never climbs out of it.
  DirectoryCounts run_media;
  for (int i = 0; i < 70; ++i) run_media["/run/media/ana/C" + std::to_string(i) + "/x"] = 1;
  for (const auto& r : roots_of(run_media)) EXPECT_TRUE(r.starts_with("/run/media/ana/C")) << r;

  // Home folders stay below the user's folder however many roots there are.
  DirectoryCounts spread;
  for (int i = 0; i < 70; ++i) spread["/home/u" + std::to_string(i) + "/a/b"] = 1;
  const auto homes = roots_of(spread);
  ASSERT_EQ(homes.size(), 64u);
  // The grandparent of a root must be /home, so /home/u0/a/b climbs to /home/u0/a and no higher.
  // Seventy users still give 70 roots then, and the cap cuts them to 64.
  for (const auto& r : homes) EXPECT_EQ(fs::path(r).parent_path().parent_path(), "/home") << r;
}

// Three real files and an index from path to id. The files are changed on disk between calls, and
// each call to check() stands for one change notice.
class CheckChangedPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    // The missing and unreadable sets are reached through free functions and outlive a test, so
    // ids left by an earlier one would hide or add changes here.
    replace_missing_file_ids({});
    replace_unreadable_file_ids({});
    fs::create_directories(dir_.path() / "a/b");
    for (const char* f : {"a/b/c.mov", "a/bc.mov", "a/b/d.mov"}) write_file(dir_.path() / f, "x");
    // The name a/bc.mov begins with the same letters as the folder a/b, which catches a plain text
    // prefix comparison.
    index_ = {{dir_.path() / "a/b/c.mov", 1},
              {dir_.path() / "a/bc.mov", 2},
              {dir_.path() / "a/b/d.mov", 3}};
  }
  // Passes a single changed path and replaces the volume lookup with a fixed answer, so no test
  // depends on real mounts.
  std::vector<FileState> check(const std::string& changed, bool volume_mounted = true) {
    return check_changed_paths(
        index_, {dir_.path() / changed},
        [volume_mounted](VolumeAvailabilityMemo&, const fs::path&) { return volume_mounted; });
  }
  TempDir dir_;
  PathIndex index_;
};

TEST_F(CheckChangedPaths, ReportsOnlyChangesOfFilesAtOrBelowThePath) {
  EXPECT_EQ(check("a/b"), std::vector<FileState>{});  // all there, nothing known otherwise
  fs::remove(dir_.path() / "a/b/c.mov");
  fs::remove(dir_.path() / "a/bc.mov");
  // /a/bc.mov does not lie below /a/b.
  EXPECT_EQ(check("a/b"), (std::vector<FileState>{{1, true, false, false}}));
  // A check also updates the known sets. The previous call recorded file 1 as missing, so the same
  // state is no longer a change.
  EXPECT_EQ(check("a/b"), std::vector<FileState>{});  // known missing: nothing new
  EXPECT_EQ(missing_file_ids(), (FileIdSet{1}));

  write_file(dir_.path() / "a/b/c.mov", "x");
  // The changed path may be the file itself. A state with all three flags false reports that the
  // file is back.
  EXPECT_EQ(check("a/b/c.mov"), (std::vector<FileState>{{1, false, false, false}}));
  EXPECT_EQ(missing_file_ids(), FileIdSet{});

  // A link pointing at itself: its status cannot be read.
  fs::remove(dir_.path() / "a/b/d.mov");
  fs::create_symlink(dir_.path() / "a/b/d.mov", dir_.path() / "a/b/d.mov");
  // File 2 has been gone since the first removal but is reported only now, because a is the first
  // changed path that covers it.
  EXPECT_EQ(check("a"), (std::vector<FileState>{{2, true, false, false}, {3, false, false, true}}));
  EXPECT_EQ(unreadable_file_ids(), (FileIdSet{3}));
  // The link has to go first: writing through a link that points at itself would fail.
  fs::remove(dir_.path() / "a/b/d.mov");
  write_file(dir_.path() / "a/b/d.mov", "x");
  EXPECT_EQ(check("a/b/d.mov"), (std::vector<FileState>{{3, false, false, false}}));
}

TEST_F(CheckChangedPaths, FilesOfAnUnmountedVolumeAreNotReported) {
  // Id 9 is not in the index. It shows that the check leaves the known set as it was, neither
  // adding the vanished files nor clearing it.
  replace_missing_file_ids({9});
  fs::remove_all(dir_.path() / "a");
  EXPECT_EQ(check("a", false), std::vector<FileState>{});
  EXPECT_EQ(missing_file_ids(), (FileIdSet{9}));
}

TEST(ChangeBatchTiming, QuietTimeAndCap) {
  ManualClock clock;
  ChangeBatch batch;
  EXPECT_FALSE(batch.wait_limit(clock.now()).has_value());
  batch.add({"/a"}, clock.now());
  // Without further changes the batch waits 400 ms after the last one. The steps below meet that
  // limit exactly: 399 ms is too early, 400 ms is due.
  EXPECT_EQ(batch.wait_limit(clock.now()), std::chrono::nanoseconds(400ms));
  clock.advance(399ms);
  EXPECT_FALSE(batch.due(clock.now()));
  clock.advance(1ms);
  EXPECT_TRUE(batch.due(clock.now()));
  EXPECT_EQ(batch.take(), (std::set<fs::path>{"/a"}));
  EXPECT_FALSE(batch.due(clock.now()));

  // A steady stream, one change every 300 ms, is still checked 2 s after its first.
  const auto first = clock.now();
  int checks = 0;
  // Changes 300 ms apart never leave 400 ms of quiet, so only the 2 s cap can end the wait. The
  // clock reads 1800 ms after six rounds and 2100 ms after the seventh, when the batch holds seven
  // paths.
  for (int i = 0; i < 10; ++i) {
    batch.add({"/b/" + std::to_string(i)}, clock.now());
    clock.advance(300ms);
    if (batch.due(clock.now())) {
      ++checks;
      EXPECT_LE(clock.now() - first, 2100ms);
      EXPECT_EQ(batch.take().size(), 7u);
      break;
    }
  }
  EXPECT_EQ(checks, 1);
}

TEST(TrackerForms, StatesJsonSetsAndLiveFiles) {
  EXPECT_EQ(file_states_json({}), "[]");
  // The flags of a FileState stand in the order kayip, cevrimdisi, erisilemiyor, and the states
  // keep the order given rather than being sorted by id.
  EXPECT_EQ(file_states_json({{42, true, false, false}, {7, false, false, true}}),
            R"([{"id":42,"kayip":true,"cevrimdisi":false,"erisilemiyor":false},)"
            R"({"id":7,"kayip":false,"cevrimdisi":false,"erisilemiyor":true}])");

  replace_missing_file_ids({});
  // The result tells whether the set changed, so adding an id twice or removing an absent one
  // answers false.
  EXPECT_TRUE(toggle_tracked_file_id(TrackedSet::Missing, 5, true));
  EXPECT_FALSE(toggle_tracked_file_id(TrackedSet::Missing, 5, true));
  EXPECT_TRUE(toggle_tracked_file_id(TrackedSet::Missing, 5, false));
  EXPECT_FALSE(toggle_tracked_file_id(TrackedSet::Missing, 5, false));

  auto db = db::Connection::open_in_memory();
  ASSERT_TRUE(db && db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted));
  ASSERT_TRUE(
      db->exec("INSERT INTO files (id, path, file_name, size, mtime, created_at, content_id, "
               "deleted_at) VALUES "
               "(1, '/x/a.mov', 'a.mov', 10, 1, 0, 'k1', NULL), (2, '/x/b.mov', 'b.mov', 20, 1, 0, "
               "NULL, 9), "
               "(3, '/x/c.mov', 'c.mov', 30, 1, 0, NULL, NULL)"));
  const auto live = load_live_files(*db);
  ASSERT_TRUE(live.has_value());
  // File 2 has a deletion time and is left out, so files 1 and 3 remain. The NULL content id of
  // file 3 is read as no value, not as an empty string.
  ASSERT_EQ(live->size(), 2u);
  EXPECT_EQ((*live)[0].path, "/x/a.mov");
  EXPECT_EQ((*live)[0].content_id, "k1");
  EXPECT_EQ((*live)[1].id, 3);
  EXPECT_EQ((*live)[1].content_id, std::nullopt);
}

}  // namespace
}  // namespace corvak::kayip_izci
