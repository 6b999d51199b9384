/*
 * Checks how verified copies are remembered: a file's path, size and modification time are matched
 * against a job's record, and new records go both into the job in memory and into a journal file
 * named after its id. The tests build a registry by hand over a temporary folder, record into it,
 * then compare the job's fields with the lines in the journal. Job state matters throughout, since
 * a waiting job neither vouches for a copy nor receives one. The last test applies the same
 * record-once rule to volumes.
 */
#include "transfer/verified_records.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "transfer/transfer_volumes.h"

namespace corvak::transfer {
namespace {
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TransferJob live_job(std::string id) {
  return new_transfer_job(std::move(id), "offload_apply", nullptr, "/t", 1);
}

TEST(VerifiedRecords, TwoSecondToleranceOnTheModificationTime) {
  std::vector<TransferJob> jobs{live_job("1-1-1")};
  jobs[0].primary["/t/A.MOV"] = {"/t/A.MOV", 10, 5'000'000'000, std::nullopt};
  // Times are nanoseconds around a recorded 5 s: 6.9 s and 3.1 s are both 1.9 s away and match,
  // 7.1 s is 2.1 s away and does not. An equal time cannot make up for a size of 11 against 10.
  struct Case {
    std::int64_t degisme;
    std::uint64_t size;
    bool verified;
  } cases[] = {{6'900'000'000, 10, true},
               {3'100'000'000, 10, true},
               {7'100'000'000, 10, false},
               {5'000'000'000, 11, false}};
  for (const auto& c : cases) {
    const Dogrulanan stamp{"/t/A.MOV", c.size, c.degisme, std::nullopt};
    EXPECT_EQ(job_has_verified_copy(jobs, stamp, c.size), c.verified) << c.degisme;
    // Only primary was filled, so the same stamp must not count as a backup.
    EXPECT_FALSE(job_has_verified_backup(jobs, stamp, c.size));
  }
  jobs[0].onay_bekliyor = true;  // a half-done job is not live
  EXPECT_FALSE(job_has_verified_copy(jobs, {"/t/A.MOV", 10, 5'000'000'000, std::nullopt}, 10));
}

TEST(VerifiedRecords, RecordedOnceInTheLiveJobAndJournalled) {
  TempDir dir;
  TransferRegistry registry{dir / "aktarim-isleri", {live_job("1-1-1")}, {}, 0};
  registry.jobs[0].onay_bekliyor = true;
  registry.jobs.push_back(live_job("1-1-2"));
  const Dogrulanan rec{"/t/A.MOV", 10, 5'000'000'000, "00ff"};
  record_verified_file_in_jobs(registry, rec);
  // One second apart and without a digest, this is the same copy again; only the differing digest
  // below earns a second journal line, and biten stays at 1.
  record_verified_file_in_jobs(registry, {"/t/A.MOV", 10, 6'000'000'000, std::nullopt});
  record_verified_file_in_jobs(registry,
                               {"/t/A.MOV", 10, 6'000'000'000, "00fe"});  // another digest
  EXPECT_TRUE(registry.jobs[0].primary.empty());
  EXPECT_EQ(registry.jobs[1].biten, 1u);
  const std::string journal = read_file(registry.journal_folder / "1-1-2.jsonl");
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 2);
}

// A copy verified for one job lands in that job's record and journal only,
// and in none once that job no longer runs, whichever job runs then.
TEST(VerifiedRecords, ACopyIsRecordedOnlyByTheJobThatMadeIt) {
  struct Case {
    const char* name;
    std::optional<TransferState> maker;  // none: retired, no longer listed
    bool recorded;
  } cases[] = {{"the maker runs", TransferState::Calisiyor, true},
               {"the maker waits half-done", TransferState::Bekliyor, false},
               {"the maker was retired", std::nullopt, false}};
  for (const auto& c : cases) {
    TempDir dir;
    TransferRegistry registry{dir / "aktarim-isleri", {}, {}, 0};
    if (c.maker) {
      registry.jobs.push_back(live_job("1-1-1"));
      registry.jobs.back().hal = *c.maker;
    }
    registry.jobs.push_back(live_job("1-1-2"));  // the job that runs by then
    record_verified_file_in_job(registry, "1-1-1", {"/t/A.MOV", 10, 5'000'000'000, "00ff"});
    // Without a maker, jobs[0] is the other job, so only the journal file can be checked there.
    if (c.maker) EXPECT_EQ(registry.jobs[0].primary.contains("/t/A.MOV"), c.recorded) << c.name;
    EXPECT_EQ(fs::exists(registry.journal_folder / "1-1-1.jsonl"), c.recorded) << c.name;
    EXPECT_TRUE(registry.jobs.back().primary.empty()) << c.name;
    EXPECT_FALSE(fs::exists(registry.journal_folder / "1-1-2.jsonl")) << c.name;
  }
}

TEST(VerifiedRecords, StampsReadTheFile) {
  TempDir dir;
  write_file(dir / "a", "12345");
  const auto stamp = stamp_file(dir / "a");
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->boy, 5u);
  EXPECT_GT(stamp->degisme, 0);
  EXPECT_FALSE(stamp_file(dir / "missing"));
}

TEST(TransferVolumes, RecordsAndJournal) {
  TempDir dir;
  // The root path yields no record, which is why three paths give two and the card is records[1].
  const auto records = volume_records_for_paths({"/", "iphone:abc/DCIM", "/media/u/CARD"});
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (Birim{"iphone:abc/DCIM", std::nullopt, "", false}));
  EXPECT_EQ(records[1].ad, "CARD");
  EXPECT_FALSE(target_volume_record(dir / "Kopya"));  // on the start-up volume
  EXPECT_FALSE(is_removable_volume("/home/u/a.mov"));

  TransferRegistry registry{dir / "aktarim-isleri", {live_job("1-1-1")}, {}, 0};
  journal_job_volume(registry, "1-1-1", records[1]);
  // The repeat must add neither a volume nor a journal line.
  journal_job_volume(registry, "1-1-1", records[1]);
  EXPECT_EQ(registry.jobs[0].volumes.size(), 1u);
  const std::string journal = read_file(registry.journal_folder / "1-1-1.jsonl");
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 1);
}

}  // namespace
}  // namespace corvak::transfer
