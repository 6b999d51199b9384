/*
 * Tests the pass that gives catalogued files a content identity and their pictures a hash and
 * sharpness. Rows are inserted straight into a test catalogue, the pass runs over the candidates
 * it selects, and the tests read back both its outcome and the rows. What remains a candidate
 * afterwards matters as much as what was written, since it decides the work of the next pass.
 * Progress and stop requests go through the process-wide scan environment, so a test that sets it
 * must clear it again. The last test covers the file digest by itself.
 */
#include "scan/duplicate_hashes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "scan/content_fingerprint.h"
#include "scan/scan_environment.h"
#include "scan_catalogue_support.h"

namespace corvak::scan {
namespace {

namespace fs = std::filesystem;
using testing::ScanCatalogue;
using testing::TempDir;
using testing::write_file;

// Inserts a row without going through a scan, so size, mtime and stored identity can be set at
// odds with the disk. The path also serves as file_name, and an omitted optional is stored as
// NULL. The returned id ties later checks to this row.
std::int64_t add_row(db::Connection& db, const std::string& path, std::int64_t size,
                     std::int64_t mtime, std::optional<std::string> thumb = {},
                     std::optional<std::string> atlas = {},
                     std::optional<std::string> content_id = {}) {
  auto done = db.execute(
      "INSERT INTO files (path, file_name, size, mtime, created_at, thumb_path, atlas_path, "
      "content_id) VALUES (?1, ?1, ?2, ?3, 0, ?4, ?5, ?6)",
      path, size, mtime, thumb, atlas, content_id);
  EXPECT_TRUE(done) << done.error().message;
  return db.last_insert_rowid();
}

// Renders each candidate as path|picture in the order returned, so one comparison covers
// selection, order and the picture chosen. A dash stands for no picture.
std::vector<std::string> candidate_paths(ScanCatalogue& catalogue) {
  auto rows = content_id_candidates(catalogue.db());
  EXPECT_TRUE(rows);
  std::vector<std::string> paths;
  for (auto& r : *rows) paths.push_back(r.path + "|" + r.gorsel.value_or("-"));
  return paths;
}

TEST(DuplicateHashes, CandidatesAreFilesLackingIdentityOrPictureHashNewestFirst) {
  ScanCatalogue catalogue;
  auto& db = catalogue.db();
  add_row(db, "/c/old", 10, 100);
  add_row(db, "/c/empty", 0, 900);  // never an identity
  // Has an identity but no picture hash, so it is queued for its picture. With both a cover and a
  // sheet, the cover is chosen.
  add_row(db, "/c/cover", 10, 300, "/t/cover.jpg", "/a/s.jpg", "id1");
  add_row(db, "/c/sheet", 10, 200, std::nullopt, "/a/sheet.jpg", "id2");
  add_row(db, "/c/gone", 10, 800);
  // Rows marked deleted are left out, even though this one lacks an identity and would come first
  // by mtime.
  ASSERT_TRUE(db.exec("UPDATE files SET deleted_at = 1 WHERE path = '/c/gone'"));
  add_row(db, "/c/done", 10, 700, "/t/done.jpg", std::nullopt, "id3");
  ASSERT_TRUE(db.exec("UPDATE files SET dhash = 5 WHERE path = '/c/done'"));  // no sharpness: done

  // Newest first by mtime: 300, 200, 100.
  EXPECT_EQ(
      candidate_paths(catalogue),
      (std::vector<std::string>{"/c/cover|/t/cover.jpg", "/c/sheet|/a/sheet.jpg", "/c/old|-"}));
  // The count must agree with the list: three of the six rows.
  EXPECT_EQ(count_content_id_candidates(db).value_or(-1), 3);
}

// Collects the progress numbers of a pass for as long as it lives. Workers may report at the same
// time, hence the mutex.
struct ProgressLog {
  std::mutex mutex;
  std::vector<std::uint64_t> done;
  ProgressLog() {
    Environment env;
    env.report_progress = [this](const ScanProgress& p) {
      std::lock_guard l(mutex);
      EXPECT_EQ(p.kind, "dedup");
      done.push_back(p.done);
    };
    set_environment(std::move(env));
  }
  // The callback holds this, so it must be removed before the log is gone.
  ~ProgressLog() { set_environment({}); }
};

TEST(DuplicateHashes, WorkersShareTheListReportEveryEightAndCountWhatGaveNothing) {
  ScanCatalogue catalogue;
  TempDir dir;
  for (int i = 0; i < 19; ++i) {
    // Lengths of 100 to 118 bytes give 19 different contents, so a shared or mixed-up result would
    // show as fewer distinct identities.
    write_file(dir / ("f" + std::to_string(i)), std::string(100 + i, 'x'));
    add_row(catalogue.db(), (dir / ("f" + std::to_string(i))).string(), 100 + i, i);
  }
  // Has a row but no file on disk: it is a candidate that yields nothing.
  add_row(catalogue.db(), (dir / "missing").string(), 50, 99);

  ProgressLog log;
  auto outcome = run_duplicate_hash_pass(catalogue.access(), {}, 4);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->candidates, 20u);
  EXPECT_EQ(outcome->written, 19u);
  EXPECT_EQ(outcome->nothing_computed, 1u);
  // Workers can deliver their reports out of order, so only the set of values is compared. Twenty
  // candidates give 8, 16 and the final 20.
  std::sort(log.done.begin(), log.done.end());
  EXPECT_EQ(log.done, (std::vector<std::uint64_t>{8, 16, 20}));
  // COUNT(DISTINCT) skips NULL, so the missing file's row does not add to the 19.
  EXPECT_EQ(catalogue.count("SELECT COUNT(DISTINCT content_id) FROM files"), 19);
  EXPECT_EQ(candidate_paths(catalogue),
            (std::vector<std::string>{(dir / "missing").string() + "|-"}));

  // The count stays at two even for a second argument of 0, stops at six, and does not exceed the
  // number of candidates: three files get three workers however large that argument is.
  EXPECT_EQ(dedupe_worker_count(20, 0), 2u);
  EXPECT_EQ(dedupe_worker_count(20, 2), 2u);
  EXPECT_EQ(dedupe_worker_count(20, 8), 5u);
  EXPECT_EQ(dedupe_worker_count(20, 64), 6u);
  EXPECT_EQ(dedupe_worker_count(3, 64), 3u);
}

TEST(DuplicateHashes, StopFlagEndsWorkersBeforeTheNextCandidate) {
  ScanCatalogue catalogue;
  TempDir dir;
  write_file(dir / "a", "abc");
  add_row(catalogue.db(), (dir / "a").string(), 3, 1);
  Environment env;
  // Asks for a stop from the very first check, so no candidate may be started.
  env.stop_requested = [] { return true; };
  set_environment(std::move(env));
  auto outcome = run_duplicate_hash_pass(catalogue.access(), {}, 2);
  // Cleared before the assertions, because a failing ASSERT returns at once and would leave the
  // stop request in force for later tests.
  set_environment({});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->written, 0u);
  EXPECT_EQ(catalogue.count("SELECT COUNT(*) FROM files WHERE content_id IS NULL"), 1);
}

TEST(DuplicateHashes, AResultThatCannotBeWrittenIsDroppedAndTheRestAreWritten) {
  ScanCatalogue catalogue;
  TempDir dir;
  for (const char* name : {"a", "b", "c"}) {
    write_file(dir / name, std::string("bytes of ") + name);
    add_row(catalogue.db(), (dir / name).string(), 10, 1);
  }
  // Makes the database refuse the write for b alone. ABORT undoes that one statement, so the
  // results for a and c can still be stored.
  ASSERT_TRUE(catalogue.db().exec(
      "CREATE TRIGGER refuse_b BEFORE UPDATE OF content_id ON files WHEN OLD.path LIKE '%/b' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
  std::vector<std::int64_t> written;
  DedupeWriteHooks hooks;
  // The hook runs for stored results, so b's id must not appear.
  hooks.after_write = [&](db::Connection&, const HashResult& r) { written.push_back(r.file_id); };
  auto outcome = run_duplicate_hash_pass(catalogue.access(), {}, 2, std::move(hooks));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->written, 2u);
  std::sort(written.begin(), written.end());
  // Ids in a fresh catalogue follow insertion order: a is 1, b is 2, c is 3.
  EXPECT_EQ(written, (std::vector<std::int64_t>{1, 3}));
  // The dropped one is still waiting for the next pass.
  EXPECT_EQ(candidate_paths(catalogue), (std::vector<std::string>{(dir / "b").string() + "|-"}));
}

// Draws one frame from an ffmpeg lavfi source. Both arguments are put in single quotes for the
// shell and so must not contain one. A failed ASSERT leaves only this helper; the calling test
// goes on.
void make_picture(const fs::path& out, const std::string& source) {
  const std::string cmd =
      "ffmpeg -nostdin -v error -y -f lavfi -i '" + source + "' -frames:v 1 '" + out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(DuplicateHashes, PicturesAreMeasuredOnceAndAnUndecodableCoverIsNotRetried) {
  ScanCatalogue catalogue;
  TempDir dir;
  make_picture(dir / "good.png", "testsrc=size=160x120");
  make_picture(dir / "flat.png", "color=c=gray:size=160x120");
  write_file(dir / "bad.jpg", "not a picture at all");
  write_file(dir / "clip.mov", std::string(5000, 'v'));
  auto& db = catalogue.db();
  // A clip whose file is gone keeps its stored identity; its cover is measured.
  const auto gone = add_row(db, (dir / "gone.mov").string(), 10, 3, (dir / "good.png").string(),
                            std::nullopt, "kept-id");
  // The clip can be read but its cover cannot be decoded, so the identity is stored while the
  // picture values stay NULL.
  const auto bad = add_row(db, (dir / "clip.mov").string(), 5000, 2, (dir / "bad.jpg").string());
  // Size 0 means no identity is due, so this row is queued for its sheet alone.
  const auto flat =
      add_row(db, (dir / "flat.mov").string(), 0, 1, std::nullopt, (dir / "flat.png").string());
  // A present clip queued only for its cover keeps the identity stored for it
  // (its history rows follow a changed identity).
  write_file(dir / "kept.mov", std::string(300, 'k'));
  const auto kept = add_row(db, (dir / "kept.mov").string(), 300, 4, (dir / "good.png").string(),
                            std::nullopt, "stored-id");
  // A history row tied to the stored identity. If the pass replaced that identity with the digest
  // of the file's bytes, the two checks after the run would show it.
  ASSERT_TRUE(
      db.exec("INSERT INTO gecmis (content_id, file_id, tur, alt, deger, zaman) VALUES "
              "('stored-id', " +
              std::to_string(kept) + ", 'ani', NULL, '/x', 1)"));

  auto first = run_duplicate_hash_pass(catalogue.access());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->candidates, 4u);
  EXPECT_EQ(db.query_optional_text("SELECT content_id FROM files WHERE id = ?1", kept).value(),
            "stored-id");
  EXPECT_EQ(
      db.query_optional_text("SELECT content_id FROM gecmis WHERE file_id = ?1", kept).value(),
      "stored-id");
  // Gives 1 when the column is set and 0 when it is NULL, so a sum of two calls tells whether
  // both, one or neither is set.
  auto value = [&](const std::string& col, std::int64_t id) {
    return catalogue.count("SELECT " + col +
                           " IS NOT NULL FROM files WHERE id = " + std::to_string(id));
  };
  EXPECT_EQ(db.query_optional_text("SELECT content_id FROM files WHERE id = ?1", gone).value(),
            "kept-id");
  EXPECT_EQ(value("dhash", gone) + value("sharpness", gone), 2);
  EXPECT_EQ(value("content_id", bad), 1);
  EXPECT_EQ(value("dhash", bad) + value("sharpness", bad), 0);
  EXPECT_EQ(value("dhash", kept), 1);
  EXPECT_EQ(value("dhash", flat), 1);  // a flat picture has a hash but no sharpness
  EXPECT_EQ(value("sharpness", flat), 0);

  // Nothing is left: the undecodable cover is not queued again.
  EXPECT_EQ(count_content_id_candidates(db).value_or(-1), 0);
  auto second = run_duplicate_hash_pass(catalogue.access());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->candidates, 0u);

  // A new cover is another picture: measured afresh.
  ASSERT_TRUE(db.execute("UPDATE files SET thumb_path = ?1 WHERE id = ?2",
                         (dir / "good.png").string(), bad));
  auto third = run_duplicate_hash_pass(catalogue.access());
  ASSERT_TRUE(third);
  EXPECT_EQ(third->candidates, 1u);
  EXPECT_EQ(value("dhash", bad), 1);
  // Both rows now point to good.png, so equal hashes prove that the new cover was measured.
  EXPECT_EQ(db.query_int64("SELECT dhash = (SELECT dhash FROM files WHERE id = ?1) FROM files "
                           "WHERE id = ?2",
                           gone, bad)
                .value_or(0),
            1);
}

TEST(ContentFingerprint, WholeFileDigestProgressAndAbandon) {
  TempDir dir;
  // Empty: XXH64 of no bytes, keep-going asked once.
  write_file(dir / "empty", "");
  // Even with nothing to read the callback is consulted, so a stop can take effect on an empty
  // file too.
  int asked = 0;
  EXPECT_EQ(content_fingerprint(dir / "empty", CacheUse::Cached, {},
                                [&] {
                                  ++asked;
                                  return true;
                                }),
            0xEF46DB3751D8E999ull);
  EXPECT_EQ(asked, 1);

  // 130 MiB: progress at 64 and 128 MiB; the digest is xxhsum's.
  const fs::path big = dir / "big.bin";
  {
    std::string block(1 << 20, '\0');
    FILE* out = std::fopen(big.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    for (int i = 0; i < 130; ++i) {
      // Since j steps in multiples of 4096, the stored byte depends on i alone. Every MiB
      // therefore differs from the others, and a skipped or swapped block would change the digest.
      for (std::size_t j = 0; j < block.size(); j += 4096) block[j] = static_cast<char>(i + j);
      std::fwrite(block.data(), 1, block.size(), out);
    }
    std::fclose(out);
  }
  std::vector<std::uint64_t> reports;
  auto digest = content_fingerprint(big, CacheUse::Uncached,
                                    [&](std::uint64_t n) { reports.push_back(n); }, {});
  ASSERT_TRUE(digest);
  // The last 2 MiB do not fill another 64 MiB step and bring no report of their own.
  EXPECT_EQ(reports, (std::vector<std::uint64_t>{64ull << 20, 128ull << 20}));
  // Option -H1 selects the 64-bit XXH64, printed as 16 hex digits in front of the file name.
  const std::string cmd = "xxhsum -H1 '" + big.string() + "' > '" + (dir / "sum").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  FILE* in = std::fopen((dir / "sum").c_str(), "r");
  char hex[32] = {};
  ASSERT_EQ(std::fscanf(in, "%16s", hex), 1);
  std::fclose(in);
  EXPECT_EQ(*digest, std::stoull(hex, nullptr, 16));

  // Abandoned before the first read, and a file that cannot be opened.
  const auto fds_before = std::distance(fs::directory_iterator("/proc/self/fd"), {});
  // Giving up must yield no digest at all, not one over the bytes read so far.
  EXPECT_EQ(content_fingerprint(big, CacheUse::Cached, {}, [] { return false; }), std::nullopt);
  // The listing's own descriptor is in both counts, so a difference would mean that the abandoned
  // call left the file open.
  EXPECT_EQ(std::distance(fs::directory_iterator("/proc/self/fd"), {}), fds_before);
  EXPECT_EQ(content_fingerprint(dir / "nope", CacheUse::Cached, {}, {}), std::nullopt);
}

}  // namespace
}  // namespace corvak::scan
