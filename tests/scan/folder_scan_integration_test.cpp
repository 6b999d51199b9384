/*
 * Drives scan_folder against real folders, real mounts and a test catalogue, and checks both the
 * returned outcome and the rows left behind. Most tests replace ffprobe with a fake probe, which
 * lets them count probes, fail at a chosen file or pull the card while a clip is being read. The
 * tests with cards need rights to mount and skip themselves where that is not possible. Scan
 * environment, usage counts and pending events outlive a single scan, so tests that read them
 * clear them first.
 */
#include "scan/folder_scan.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/outcome_counts.h"
#include "platform/volume_answers.h"
#include "runtime/error_text.h"
#include "runtime/usage_counts.h"
#include "scan/scan_environment.h"
#include "scan_catalogue_support.h"
#include "support/mounts.h"
#include "support/stall_limit.h"
#include "support/without_file_override.h"
#include "transfer/hung_volume_checks.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using testing::ScanCatalogue;
using testing::TempDir;
using testing::write_file;

// Pads to four digits so that the names sort in numeric order: C and 7 give C0007.MP4.
std::string numbered(const std::string& prefix, int i) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04d", i);
  return prefix + digits + ".MP4";
}

// Makes an SQL text literal for the queries below. A path containing a single quote would break
// it.
std::string quoted_path(const fs::path& p) { return "'" + p.string() + "'"; }

using testing::fake_probe;

// A fake probe that counts its calls. The counter sits behind a shared pointer, so the copies
// stored in several requests add to one tally that the test can still read.
struct CountingProbe {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  scan::MediaProbe operator()(const fs::path& p) const {
    ++*calls;
    return fake_probe(p);
  }
};

// Says that ffprobe is present so that the scan calls the given probe. Leaving out the probe gives
// the request a fresh counter.
scan::ScanRequest request_for(const fs::path& root, CountingProbe probe = {}) {
  scan::ScanRequest r;
  r.root = root;
  r.probe = probe;
  r.has_ffprobe = true;
  return r;
}

TEST(FolderScan, MissingRootAndEmptyFolder) {
  ScanCatalogue catalogue;
  TempDir dir;
  auto missing = scan::scan_folder(catalogue.access(), request_for(dir / "nope"));
  ASSERT_FALSE(missing);
  // The error is a message key, and the failed scan must not leave a source row behind.
  EXPECT_EQ(missing.error(), error_key_message("error.backend.folder_missing"));
  EXPECT_EQ(catalogue.count("SELECT COUNT(*) FROM sources"), 0);

  auto empty = scan::scan_folder(catalogue.access(), request_for(dir.path()));
  ASSERT_TRUE(empty) << empty.error();
  // An empty folder is a success with nothing counted, and its source is still recorded as
  // finished.
  EXPECT_EQ(*empty, scan::ScanOutcome{});
  EXPECT_EQ(
      catalogue.count("SELECT COUNT(*) FROM sources WHERE total_count = 0 AND tamamlandi = 1"), 1);

  // A selection that lies wholly outside the root is refused instead of being scanned as an empty
  // one.
  auto outside = request_for(dir.path());
  outside.selection = std::vector<fs::path>{"/elsewhere/a.mp4"};
  EXPECT_EQ(scan::scan_folder(catalogue.access(), outside).error(),
            error_key_message("error.backend.selection_unreadable"));
}

TEST(FolderScan, WritesRowsOnceFollowsMovesAndReportsProgress) {
  ScanCatalogue catalogue;
  TempDir dir;
  fs::create_directories(dir / "DCIM/A");
  for (int i = 0; i < 7; ++i) write_file(dir / numbered("DCIM/A/C", i), std::string(100 + i, 'x'));
  // An LRV file is counted under onizleme and a format that is not taken under skipped by its
  // extension. Neither gets a row or a probe.
  write_file(dir / "DCIM/A/GL010001.LRV", "side");
  write_file(dir / "DCIM/A/movie.rmvb", "x");

  std::vector<nlohmann::json> events;
  std::vector<scan::ScanProgress> records;
  scan::set_environment(
      {.report_progress = [&](const scan::ScanProgress& p) { records.push_back(p); }});
  CountingProbe probe;
  auto request = request_for(dir.path(), probe);
  // Position 1 of 3 in a run over several sources. The two numbers return in the events as sira
  // and adet.
  request.progress = std::make_pair(1, 3);
  request.emit_progress = [&](const nlohmann::json& j) { events.push_back(j); };
  auto first = scan::scan_folder(catalogue.access(), request);
  // The callback refers to the local records vector, so it is removed as soon as the scan is over.
  scan::set_environment({});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->found, 7u);
  EXPECT_EQ(first->fresh, 7u);
  EXPECT_EQ(first->onizleme, 1u);
  EXPECT_EQ(first->skipped, (std::vector<std::pair<std::string, std::uint64_t>>{{"rmvb", 1}}));
  EXPECT_EQ(*probe.calls, 7);
  EXPECT_EQ(catalogue.count("SELECT COUNT(*) FROM files"), 7);
  EXPECT_EQ(catalogue.count("SELECT COUNT(*) FROM sources WHERE last_count = 7 AND tamamlandi = 1"),
            1);
  ASSERT_FALSE(events.empty());
  // Whole texts are compared, which fixes the order of the keys if the json type keeps it, as well
  // as their values.
  EXPECT_EQ(events.front().dump(),
            nlohmann::json::parse(R"({"kaynak":")" + dir.path().string() +
                                  R"(","done":0,"total":7,"sira":1,"adet":3,"atlandi":false})")
                .dump());
  EXPECT_EQ(events.back()["done"], 7);
  EXPECT_EQ(records.front(), (scan::ScanProgress{"scanning", "", 0, 0}));
  EXPECT_EQ(records.back().done, 7u);

  // Unchanged: no probe, no file row written.
  auto again = scan::scan_folder(catalogue.access(), request_for(dir.path(), probe));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->fresh, 0u);
  // Still 7 after the second scan: the shared counter shows that no unchanged file was probed
  // again.
  EXPECT_EQ(*probe.calls, 7);

  // A moved clip keeps its row id; a rename whose folder differs only in case too.
  const auto id = catalogue.count("SELECT id FROM files WHERE file_name = 'C0003.MP4'");
  fs::create_directories(dir / "moved");
  // A rename keeps size and modification time, and C0003 is the one clip of 103 bytes, so exactly
  // one vanished row fits the new path.
  fs::rename(dir / "DCIM/A/C0003.MP4", dir / "moved/C0003.MP4");
  auto moved = scan::scan_folder(catalogue.access(), request_for(dir.path(), probe));
  ASSERT_TRUE(moved);
  EXPECT_EQ(catalogue.count("SELECT COUNT(*) FROM files"), 7);
  EXPECT_EQ(
      catalogue.count("SELECT id FROM files WHERE path = " + quoted_path(dir / "moved/C0003.MP4")),
      id);
}

TEST(FolderScan, MovedFileTiesAndListingFailures) {
  ScanCatalogue catalogue;
  TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  write_file(dir / "a/X.MP4", "same");
  write_file(dir / "b/X.MP4", "same");
  // Same name, size and time make the two rows indistinguishable to a search for a moved file.
  const auto when = fs::last_write_time(dir / "a/X.MP4");
  fs::last_write_time(dir / "b/X.MP4", when);
  ASSERT_TRUE(scan::scan_folder(catalogue.access(), request_for(dir.path())));
  // Both old paths vanish and one file appears where neither lay: a tie, no move.
  fs::create_directories(dir / "c");
  fs::rename(dir / "a/X.MP4", dir / "c/X.MP4");
  fs::remove(dir / "b/X.MP4");
  ASSERT_TRUE(scan::scan_folder(catalogue.access(), request_for(dir.path())));
  // The two old rows stay and the new path gets its own. Guessing would tie one clip's data to the
  // other.
  EXPECT_EQ(catalogue.count("SELECT COUNT(*) FROM files"), 3);

  // A hard link is a second name of the same file, not a move.
  write_file(dir / "c/Y.MP4", "link");
  ASSERT_TRUE(scan::scan_folder(catalogue.access(), request_for(dir.path())));
  // The link shares name pattern, size and time with Y.MP4, but the old path still exists, so both
  // must have rows.
  fs::create_hard_link(dir / "c/Y.MP4", dir / "c/Z.MP4");
  ASSERT_TRUE(scan::scan_folder(catalogue.access(), request_for(dir.path())));
  EXPECT_EQ(
      catalogue.count("SELECT COUNT(*) FROM files WHERE path = " + quoted_path(dir / "c/Y.MP4")),
      1);
  EXPECT_EQ(
      catalogue.count("SELECT COUNT(*) FROM files WHERE path = " + quoted_path(dir / "c/Z.MP4")),
      1);

  // A name in a folder that can be entered but not listed: its spelling is
  // unknown, so it is kept and the new link beside the scan gets its own row.
  TempDir elsewhere;
  fs::create_directories(elsewhere / "locked");
  write_file(elsewhere / "locked/W.MP4", "second name");
  ASSERT_TRUE(scan::scan_folder(catalogue.access(), request_for(elsewhere.path())));
  fs::create_hard_link(elsewhere / "locked/W.MP4", dir / "c/V.MP4");
  // Execute without read lets a known path be reached while the folder cannot be listed.
  fs::permissions(elsewhere / "locked", fs::perms::owner_exec);
  std::error_code listing;
  std::expected<scan::ScanOutcome, std::string> scanned;
  // Root ignores permission bits, so the scan has to run without that privilege for the lock to
  // have an effect.
  ASSERT_TRUE(testing::run_without_file_override([&] {
    fs::directory_iterator(elsewhere / "locked", listing);
    scanned = scan::scan_folder(catalogue.access(), request_for(dir.path()));
  }));
  // Restored before the assertions, since a failing one would return and leave a folder that
  // cannot be cleaned up.
  fs::permissions(elsewhere / "locked", fs::perms::owner_all);
  // Confirms that the listing really failed; otherwise the checks below would prove nothing about
  // the case.
  ASSERT_TRUE(listing) << "the folder could still be listed";
  ASSERT_TRUE(scanned) << scanned.error();
  EXPECT_EQ(catalogue.count("SELECT COUNT(*) FROM files WHERE path = " +
                            quoted_path(elsewhere / "locked/W.MP4")),
            1);
  EXPECT_EQ(
      catalogue.count("SELECT COUNT(*) FROM files WHERE path = " + quoted_path(dir / "c/V.MP4")),
      1);
}

// On a card whose file system ignores letter case, a stored path spelled
// otherwise reaches the same file: the row takes the spelling on disk.
TEST(FolderScan, ACaseOnlyDifferenceTakesTheOnDiskSpelling) {
  TempDir dir;
  // Declared after the folder that holds it and therefore destroyed first.
  testing::ImageMount card("vfat", "", dir / "card");
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  ScanCatalogue catalogue;
  fs::create_directories(card.path() / "DCIM");
  write_file(card.path() / "DCIM/C0001.MP4", "clip");
  ASSERT_TRUE(scan::scan_folder(catalogue.access(), request_for(card.path())));
  const auto id = catalogue.count("SELECT id FROM files");
  // Puts the row on a spelling that is not on disk but that the vfat card resolves to the same
  // file.
  ASSERT_TRUE(catalogue.db().execute("UPDATE files SET path = ?1, file_name = 'c0001.mp4'",
                                     (card.path() / "dcim/c0001.mp4").string()));

  auto again = scan::scan_folder(catalogue.access(), request_for(card.path()));
  ASSERT_TRUE(again);
  EXPECT_EQ(catalogue.count("SELECT COUNT(*) FROM files"), 1);
  // The same id under the disk's spelling shows that the row was changed in place and not
  // replaced.
  EXPECT_EQ(catalogue.count("SELECT id FROM files WHERE path = " +
                            quoted_path(card.path() / "DCIM/C0001.MP4")),
            id);
}

TEST(FolderScan, WithoutFfprobeRowsCarryTheReason) {
  ScanCatalogue catalogue;
  TempDir dir;
  write_file(dir / "A001.MOV", "x");
  auto request = request_for(dir.path());
  // The clips are still catalogued without the tool; the row says that its details are lacking and
  // why, so the missing tool does not look like a broken file.
  request.has_ffprobe = false;
  auto out = scan::scan_folder(catalogue.access(), request);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->fresh, 1u);
  EXPECT_EQ(catalogue.count("SELECT COUNT(*) FROM files WHERE yetenek_katalog = 0 AND "
                            "yetenek_katalog_neden = 'arac_yok'"),
            1);
}

TEST(FolderScan, RealClipsThroughFfprobe) {
  ScanCatalogue catalogue;
  TempDir dir;
  for (const char* name : {"A.mp4", "B.mov"}) {
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
        "-c:v mpeg4 '" +
        (dir / name).string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // Leaves the probe and has_ffprobe at their defaults, so the real tool reads the clips.
  scan::ScanRequest request;
  request.root = dir.path();
  auto out = scan::scan_folder(catalogue.access(), request);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->fresh, 2u);
  EXPECT_EQ(catalogue.count(
                "SELECT COUNT(*) FROM files WHERE width = 64 AND duration_ms > 0 AND rotation = 0"),
            2);
  auto again = scan::scan_folder(catalogue.access(), request);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->fresh, 0u);
}

TEST(FolderScan, ProbedAndUnreadableClipsAreCountedByMediaClass) {
  ScanCatalogue catalogue;
  TempDir dir;
  write_file(dir / "good.mp4", "x");
  write_file(dir / "bad.mov", "x");
  (void)take_usage_counts();
  (void)take_usage_milestones();
  // Together with the two calls above, this drops what earlier tests left behind, so the exact
  // counts below belong to this scan.
  app::outcome_detail::reset_for_tests();
  scan::ScanRequest request = request_for(dir.path());
  request.probe = [](const fs::path& p) {
    scan::MediaProbe probe = fake_probe(p);
    if (p.filename() == "bad.mov") {
      probe.failure = scan::ProbeFailure::BadMedia;
    } else {
      probe.codec = "h264";
      // yuv420p is 8 bits with 4:2:0 chroma, which appears as 8_420 in the count's name. The other
      // clip gets no pixel format here, and its name ends in x_x.
      probe.pix_fmt = "yuv420p";
    }
    return probe;
  };
  ASSERT_TRUE(scan::scan_folder(catalogue.access(), request));
  const auto counts = take_usage_counts();
  EXPECT_EQ(counts.count("tamam.tarama.h264_8_420"), 1u);
  EXPECT_EQ(counts.count("hata.tarama.basarisiz.h264_x_x"), 1u);
  // One milestone for the whole scan, not one per clip.
  EXPECT_EQ(take_usage_milestones(), std::vector<std::string>{"ice_aktarma"});
  app::PendingOutcomeEvents events;
  // The exchange empties the queue while reading it. Only the failed clip leaves an event; the
  // good one is just counted.
  app::with_pending_outcome_events(
      [&](app::PendingOutcomeEvents& q) { events = std::exchange(q, {}); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(
      events[0].second.find(R"("asama":"tarama","sonuc":"basarisiz","hata_kodu":"bilinmiyor")"),
      std::string::npos)
      << events[0].second;
  EXPECT_NE(events[0].second.find(R"("kapsayici":"mov")"), std::string::npos) << events[0].second;
}

// A scan of 100 files in turn whose volume goes (by `lose`) as the probe of
// file 40 fails, so the scan must stop exactly there.
scan::ScanRequest request_losing_the_card_at_forty(const fs::path& root,
                                                   std::function<void()> lose) {
  auto request = request_for(root);
  // Without probing ahead, the fake probe meets the files strictly in turn, so its call number
  // equals the number of files already finished.
  request.probe_ahead = 0;
  // The counter is behind a pointer because the lambda is const and may be copied; copies must go
  // on counting together.
  request.probe = [lose = std::move(lose), n = std::make_shared<int>(0)](const fs::path& p) {
    // The comparison uses the value before the increment, so calls 0 to 39 succeed and the 41st
    // loses the volume with 40 files done.
    if ((*n)++ == 40) {
      lose();
      scan::MediaProbe gone;
      // NotNow says that the clip could not be read at this moment, unlike BadMedia, which blames
      // the clip itself.
      gone.failure = scan::ProbeFailure::NotNow;
      return gone;
    }
    return fake_probe(p);
  };
  return request;
}

TEST(FolderScan, VolumeUnpluggedAtFileForty) {
  testing::TmpfsMount card("8M");
  if (!card.mounted()) GTEST_SKIP() << "mounting tmpfs needs root";
  ScanCatalogue catalogue;
  for (int i = 0; i < 100; ++i) write_file(card / numbered("C", i), std::string(10 + i, 'x'));
  const fs::path mount = card.path();
  auto request =
      request_losing_the_card_at_forty(mount, [mount] { ::umount2(mount.c_str(), MNT_DETACH); });
  auto out = scan::scan_folder(catalogue.access(), request);
  ASSERT_TRUE(out) << out.error();
  // The lost card is no error: the scan returns what it managed, marked as cut short.
  EXPECT_TRUE(out->kesildi);
  EXPECT_EQ(out->kopan_birim, "vol");
  EXPECT_EQ(out->islenen, 40u);
  EXPECT_EQ(catalogue.count("SELECT last_count FROM sources"), 40);
  // The source stays unfinished with the 40 clips done, so its record does not pass for a complete
  // scan.
  EXPECT_EQ(catalogue.count("SELECT tamamlandi FROM sources"), 0);
  EXPECT_EQ(catalogue.count("SELECT COUNT(*) FROM files"), 40);
}

TEST(FolderScan, ACardWhoseReaderDiesAtFileFortyEndsTheScanAsAPulledOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a card needs root";
  TempDir tree, media;
  for (int i = 0; i < 100; ++i) write_file(tree / numbered("C", i), std::string(10 + i, 'x'));
  // The image is built from the finished tree, so the files must be written first. The mount
  // folder's name, A001, is the one reported as kopan_birim.
  testing::FatCardImage card(tree.path(), media.path() / "A001", "8M");
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  ScanCatalogue catalogue;
  auto request =
      request_losing_the_card_at_forty(card.path(), [&card] { (void)card.kill_reader(); });
  auto out = scan::scan_folder(catalogue.access(), request);
  ASSERT_TRUE(out) << out.error();
  // A reader that could not be killed leaves the card mounted.
  if (card.mounted()) GTEST_SKIP() << "the card is not served by fusefat here";
  EXPECT_TRUE(out->kesildi);
  EXPECT_EQ(out->kopan_birim, "A001");
  EXPECT_EQ(out->islenen, 40u);
  // File 40 is not counted as unreadable: its failure belongs to the card, not to the clip.
  EXPECT_EQ(out->okunamayan, 0u);
  EXPECT_EQ(catalogue.count("SELECT COUNT(*) FROM files"), 40);
}

// A card that hangs mid-scan, with a 3 s stall limit: the fresh look at the
// card that follows the limit gives up 2 s later. A stop that comes while
// that look is out came before the card was found silent: the scan ends
// stopped, naming no card and holding none. Without a stop the card is named
// as not answering.
TEST(FolderScan, AStopWhileTheHungCardIsLookedAtIsAStopAndNeverAlsoASilentCard) {
  using namespace std::chrono_literals;
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a card needs root";
  TempDir tree, media;
  for (int i = 0; i < 100; ++i) write_file(tree / numbered("C", i), std::string(10 + i, 'x'));
  testing::FatCardImage card(tree.path(), media.path() / "A002", "8M");
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  // Stays in force until the test ends, covering both cases and the final wait.
  testing::ShortStallLimit limit(3s);
  // With the limit at 3 s and the look giving up at about 5 s, a stop at 3.8 s falls in between.
  // The second case lets the look run out.
  const struct {
    std::chrono::milliseconds stop_at;  // after the hang; zero: no stop
    bool silent;
  } cases[] = {{3800ms, false}, {0ms, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("stop at " + std::to_string(c.stop_at.count()) + " ms");
    ScanCatalogue catalogue;
    std::atomic<bool> stop{false};
    std::atomic<bool> hung{false};
    std::thread stopper;
    auto request = request_for(card.path());
    request.probe_ahead = 0;
    request.probe = [&, n = std::make_shared<int>(0)](const fs::path& p) {
      // If the reader cannot be stopped, hung stays false, the scan runs on as normal and the test
      // skips itself afterwards.
      if ((*n)++ == 40 && card.stop_reader()) {
        hung = true;
        if (c.stop_at > 0ms)
          stopper = std::thread([&stop, at = c.stop_at] {
            std::this_thread::sleep_for(at);
            stop = true;
          });
        // The probe's read of the clip waits in the kernel from here on.
        std::ifstream(p).get();
      }
      return fake_probe(p);
    };
    std::optional<scan::ScanOutcome> out;
    {
      // Limited to this block, so the extra stop flag is withdrawn before the flag itself goes out
      // of scope.
      const scan::StopAlsoOn also(stop);
      auto scanned = scan::scan_folder(catalogue.access(), request);
      ASSERT_TRUE(scanned) << scanned.error();
      out = *scanned;
    }
    if (stopper.joinable()) stopper.join();
    // Read while the card is still hung, because the hold is lifted once the card answers again.
    const bool held = on_stuck_volume(card.path());
    // Comes before the skip and the checks so that the card is not left frozen whichever way the
    // case ends.
    card.resume_reader();
    if (!hung) GTEST_SKIP() << "the card is not served by fusefat here";
    EXPECT_EQ(out->yanit_vermiyor, c.silent);
    // A stopped scan names no card even though the card was in fact hanging; with no stop, the
    // card is named by its folder.
    EXPECT_EQ(out->kopan_birim, c.silent ? std::optional<std::string>("A002") : std::nullopt);
    EXPECT_EQ(held, c.silent);
    // The next case uses the same card, so its hold must be gone first. Lifting it takes a moment
    // after the reader resumes, hence the wait of up to 10 s.
    EXPECT_TRUE(testing::holds_within(10s, [&] { return !on_stuck_volume(card.path()); }));
  }
}

}  // namespace
}  // namespace corvak
