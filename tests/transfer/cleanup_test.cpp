/*
 * Checks how temporary copies left behind by transfers are found, queued and removed. The queue's
 * JSON form is tested on its own first, then the sweep over real files with set ages, then the
 * retiring of a job, which turns the paths it recorded into folders to sweep. The last tests run
 * the orphan cleanup against a temporary home, where folders it cannot reach pass from one call to
 * the next only through the queue file. Times there are passed in as arguments, so weeks go by
 * without waiting.
 */
#include "transfer/cleanup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "karma/karma.h"
#include "runtime/files.h"
#include "support/temp_dir.h"

namespace corvak::transfer {
namespace {
using testing::read_file;
using testing::TempDir;
using testing::TempHome;
using testing::write_file;

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void age(const fs::path& p, std::int64_t seconds) {
  const struct timespec t[2] = {{now() - seconds, 0}, {now() - seconds, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), t, 0);
}

TEST(CleanupQueueFile, RoundTripAndRefusals) {
  // The quotes in the second path make the round trip cover JSON escaping too.
  const std::vector<Temizlenecek> q = {{"/media/u/T/a", 5}, {"/x \"y\"", 1765900000}};
  const std::string bytes = serialize_cleanup_queue(q);
  EXPECT_EQ(
      bytes,
      R"([{"klasor":"/media/u/T/a","eklendi":5},{"klasor":"/x \"y\"","eklendi":1765900000}])");
  EXPECT_EQ(parse_cleanup_queue(bytes), q);
  // Key order is free and an unknown key is ignored; a missing or repeated key refuses the whole
  // text.
  EXPECT_TRUE(parse_cleanup_queue(R"([{"eklendi":1,"klasor":"/a","x":0}])"));
  for (const char* bad :
       {R"([{"klasor":"/a"}])", R"([{"klasor":"/a","eklendi":1,"eklendi":2}])", "{}", "[", ""}) {
    EXPECT_FALSE(parse_cleanup_queue(bad)) << bad;
  }
}

TEST(SweepStaleTempCopies, OnlyOtherProcessesOldCopies) {
  TempDir dir;
  fs::create_directories(dir / "2026-12-16");
  const auto other = [&](const fs::path& folder, const char* name, std::uint32_t pid) {
    return *temp_name_beside(folder / name, pid, 1);
  };
  // Any pid but our own marks a copy as another process's; pid + 1 is sure to differ.
  const fs::path old_other = other(dir.path(), "A.MOV", static_cast<std::uint32_t>(::getpid()) + 1);
  const fs::path young_other =
      other(dir.path(), "B.MOV", static_cast<std::uint32_t>(::getpid()) + 1);
  const fs::path old_ours = other(dir.path(), "C.MOV", static_cast<std::uint32_t>(::getpid()));
  const fs::path in_sub = other(dir / "2026-12-16", "D.MOV", 1);
  const fs::path legacy_ours = dir / (".corvak-x." + std::to_string(::getpid()) + ".corvak-gecici");
  const fs::path legacy_other = dir / ".corvak-x.1.corvak-gecici";
  const fs::path bare = dir / "..corvak-gecici";
  for (const auto& p :
       {old_other, young_other, old_ours, in_sub, legacy_ours, legacy_other, bare}) {
    // Writing sets the modification time to the present, so the ageing has to come after it.
    write_file(p, "t");
    age(p, 31 * 60);
  }
  // With the others at 31 minutes and this one at 29, the age limit is pinned between the two.
  age(young_other, 29 * 60);

  // The folder given twice adds nothing to the count: the 3 are old_other, in_sub and
  // legacy_other. The bare name carries no pid and stays.
  EXPECT_EQ(sweep_stale_temp_copies({dir.path(), dir / "2026-12-16", dir.path()}), 3u);
  EXPECT_FALSE(fs::exists(old_other));
  EXPECT_FALSE(fs::exists(in_sub));  // the dated sub-folder is swept too
  EXPECT_FALSE(fs::exists(legacy_other));
  for (const auto& p : {young_other, old_ours, legacy_ours, bare}) EXPECT_TRUE(fs::exists(p)) << p;
}

TEST(RetireTransferJob, QueuesItsFoldersAndDeletesItsJournal) {
  TempDir dir;
  TransferRegistry registry{dir / "aktarim-isleri", {}, {}, 0};
  TransferJob job = new_transfer_job("1-1-1", "offload_apply", nullptr, "/media/u/T/Kopya", 1);
  job.folders["/media/u/CARD"] = "2026-12-16_CARD";
  job.primary["/media/u/T/Kopya/2026-12-16_CARD/DCIM/A.MOV"] = {};
  job.backup["/media/u/B/Yedek/A.MOV"] = {};
  registry.jobs.push_back(job);
  // Both the target and the file's parent are the root here, and the root must not be queued for
  // sweeping.
  TransferJob root_job = new_transfer_job("1-1-2", "import_batch", nullptr, "/", 1);
  root_job.primary["/a.mov"] = {};
  registry.jobs.push_back(root_job);
  // Puts a journal on disk, so that its absence after the retiring proves a deletion.
  append_journal_line(registry.journal_folder, "1-1-1", satir::Toplam{1});

  retire_transfer_job(registry, "1-1-1");
  retire_transfer_job(registry, "1-1-2");
  EXPECT_TRUE(registry.jobs.empty());
  EXPECT_FALSE(fs::exists(registry.journal_folder / "1-1-1.jsonl"));
  std::vector<std::string> queued;
  for (const auto& f : registry.sweep_folders) queued.push_back(f.string());
  // Yedek and DCIM are the parents of recorded files; the dated folder is the target joined with
  // the job's sub-folder name.
  EXPECT_EQ(queued, (std::vector<std::string>{"/media/u/B/Yedek", "/media/u/T/Kopya",
                                              "/media/u/T/Kopya/2026-12-16_CARD",
                                              "/media/u/T/Kopya/2026-12-16_CARD/DCIM"}));
}

TEST(OrphanCleanup, UnreachableFoldersWaitInTheQueueFile) {
  TempHome home;
  ASSERT_TRUE(ensure_app_support_dir());
  const fs::path file = app_support_dir() / "temizlenecek.json";
  const std::int64_t t0 = 1765900000;
  std::vector<fs::path> away;
  for (int i = 0; i < 51; ++i) away.push_back("/media/nobody/CARD" + std::to_string(i) + "/x");
  orphan_cleanup_body(away, t0);
  auto queue = parse_cleanup_queue(read_file(file));
  ASSERT_TRUE(queue);
  ASSERT_EQ(queue->size(), 50u);
  EXPECT_EQ(queue->front().klasor, "/media/nobody/CARD1/x");  // the 51st pushed out the oldest

  // Queued again after 29 days: renewed, not expired.
  orphan_cleanup_body({"/media/nobody/CARD5/x"}, t0 + 29 * 86400);
  queue = parse_cleanup_queue(read_file(file));
  EXPECT_EQ(queue->back(), (Temizlenecek{"/media/nobody/CARD5/x", t0 + 29 * 86400}));
  // A day later every other entry is 30 days old and goes; the renewed one stays.
  orphan_cleanup_body({"/media/nobody/NEW/x"}, t0 + 30 * 86400);
  // Entries from t0 are exactly 30 days old and go, while CARD5 is one day old and stays beside
  // NEW.
  queue = parse_cleanup_queue(read_file(file));
  ASSERT_EQ(queue->size(), 2u);

  // A queue that empties removes the file.
  sweep_queued_folders_now(t0 + 90 * 86400);
  // By day 90 CARD5 is 61 days old and NEW is 60, so both expire.
  EXPECT_FALSE(fs::exists(file));
}

TEST(OrphanCleanup, AnUnreadableQueueFileCountsAsEmpty) {
  TempHome home;
  ASSERT_TRUE(ensure_app_support_dir());
  const fs::path file = app_support_dir() / "temizlenecek.json";
  // The entry has no eklendi, so the parse fails and OLD is dropped instead of being carried over.
  write_file(file, R"([{"klasor":"/media/nobody/OLD/x"}])");
  orphan_cleanup_body({"/media/nobody/CARD/x"}, 100);
  EXPECT_EQ(read_file(file), R"([{"klasor":"/media/nobody/CARD/x","eklendi":100}])");
}

}  // namespace
}  // namespace corvak::transfer
