// The per-file loop on real files and real small volumes: copies proven
// identical, nothing overwritten, a changing source or a filling target
// never reported as delivered.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <xxhash.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "disa_aktarma/delivery.h"
#include "karma/karma.h"
#include "support/mounts.h"
#include "support/temp_dir.h"
#include "transfer/verified_copy.h"

namespace corvak::disa_aktarma {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) { return corvak::testing::read_file(p); }

// Overwrites every 97th byte with its index modulo 251, so content varies by position as well as
// by fill: bytes 0, 97, 194 and 291 become 0, 97, 194 and 40. The returned string is the reference
// that later checks compare against, so they need not trust the file on disk.
std::string write_file(const fs::path& p, std::size_t size, char fill) {
  fs::create_directories(p.parent_path());
  std::string bytes(size, fill);
  for (std::size_t i = 0; i < size; i += 97) bytes[i] = static_cast<char>(i % 251);
  std::ofstream(p, std::ios::binary) << bytes;
  return bytes;
}

// Reads the size from disk, and fs::file_size throws when the source is missing. Tests about a
// vanished source must therefore build the item first and remove or rename the file afterwards.
PlanItem item(std::int64_t id, const fs::path& source, const std::string& dir,
              const std::string& name) {
  PlanItem it;
  it.file_id = id;
  it.old_path = source.string();
  it.dir = dir;
  it.new_name = name;
  it.size = static_cast<std::int64_t>(fs::file_size(source));
  return it;
}

class Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so no test sees a
    // context that was left half filled in.
    if (!target_.mounted() || !backup_.mounted()) GTEST_SKIP() << "mounting tmpfs needs root";
    ctx_.mode = "copy";
    ctx_.target_root = target_ / "Proje";
    ctx_.stop_requested = [this] { return stop_.load(); };
    // Names the volume as full when less than the requested bytes are available. The minimum of 1
    // makes a request for 0 bytes still report a volume with nothing left, where 0 >= 0 would have
    // passed.
    ctx_.full_volume = [](const fs::path& path, std::uint64_t bytes) -> std::optional<std::string> {
      if (fs::space(path).available >= std::max<std::uint64_t>(bytes, 1)) return std::nullopt;
      return std::string("HEDEF");
    };
    // Stands for the catalogue: each call is noted in repointed_, so a test can tell whether a
    // source's path was changed, to what, and how often. nullopt reports no error.
    ctx_.update_catalogue_path = [this](std::int64_t id, const std::string& path,
                                        const std::string&) -> std::optional<std::string> {
      repointed_.emplace_back(id, path);
      return std::nullopt;
    };
    use_verified_file_ops(ctx_);
  }
  // Passes empty earlier hash maps, which makes this a first run. Tests of a resume call
  // deliver_export_files themselves.
  AktarmaSayaci run(const std::vector<PlanItem>& items) {
    return deliver_export_files(items, ctx_, {});
  }

  // Lies outside the two tmpfs mounts, so delivering from here crosses volumes. A test that wants
  // a rename puts its source below target_ instead.
  testing::TempDir source_;
  // The 4 MiB limit is what the filling test counts on; files in the other tests must stay well
  // below it in total.
  testing::TmpfsMount target_{"4M"};
  testing::TmpfsMount backup_{"8M"};
  DeliveryContext ctx_;
  std::atomic<bool> stop_ = false;  // the loop runs on a thread of its own
  std::vector<std::pair<std::int64_t, std::string>> repointed_;
};

TEST_F(Delivery, CopiesAreIdenticalWithTheirDigestsAndTheBackupGetsTheSameBytes) {
  ctx_.backup_root = backup_ / "Proje";
  const auto a = write_file(source_.path() / "A001.mov", 300000, 'a');
  const auto b = write_file(source_.path() / "A002.mov", 200000, 'b');
  // The first item goes to a subfolder that does not exist yet, the second has an empty dir and
  // lands directly in the target root.
  const auto tally = run({item(1, source_.path() / "A001.mov", "Gun 1", "x_001.mov"),
                          item(2, source_.path() / "A002.mov", "", "x_002.mov")});
  EXPECT_EQ(tally.moved, 2u);
  EXPECT_EQ(tally.verified, 2u);
  EXPECT_EQ(tally.failed, 0u);
  EXPECT_EQ(tally.tasinan_bayt, 500000u);
  EXPECT_EQ(read_all(ctx_.target_root / "Gun 1" / "x_001.mov"), a);
  EXPECT_EQ(read_all(ctx_.target_root / "x_002.mov"), b);
  EXPECT_EQ(read_all(backup_ / "Proje" / "Gun 1" / "x_001.mov"), a);
  EXPECT_EQ(tally.yedek_yazildi, 2u);
  ASSERT_EQ(tally.mhl_kayitlari.size(), 2u);
  // Paths in the hash records are relative to the target root, with the subfolder included.
  EXPECT_EQ(tally.mhl_kayitlari[0].yol, "Gun 1/x_001.mov");
  // The expected digest is computed with seed 0 from the bytes held in memory, so a copy that was
  // damaged and then hashed as damaged would not match.
  EXPECT_EQ(tally.mhl_kayitlari[0].karma, hex16(XXH64(a.data(), a.size(), 0)));
  EXPECT_EQ(tally.mhl_kayitlari[0].boyut, 300000u);
  ASSERT_EQ(tally.yedek_mhl.size(), 2u);
  EXPECT_EQ(tally.yedek_mhl[1].karma, hex16(XXH64(b.data(), b.size(), 0)));
  EXPECT_TRUE(repointed_.empty());  // a copy leaves the catalogue where it was
}

TEST_F(Delivery, AnIdenticalFileIsSkippedAndADifferentOneIsNeverOverwritten) {
  write_file(source_.path() / "A001.mov", 1000, 'a');
  write_file(source_.path() / "A002.mov", 1000, 'b');
  fs::create_directories(ctx_.target_root);
  fs::copy_file(source_.path() / "A001.mov", ctx_.target_root / "same.mov");
  // Same length as A002.mov but another fill, so comparing sizes alone would wrongly take it for
  // the delivered clip.
  const auto foreign = write_file(ctx_.target_root / "other.mov", 1000, 'z');
  const auto tally = run({item(1, source_.path() / "A001.mov", "", "same.mov"),
                          item(2, source_.path() / "A002.mov", "", "other.mov")});
  EXPECT_EQ(tally.skipped, 1u);
  EXPECT_EQ(tally.moved, 0u);
  EXPECT_EQ(tally.failed, 1u);
  ASSERT_EQ(tally.hatali_dosyalar.size(), 1u);
  EXPECT_EQ(tally.hatali_dosyalar[0].ad, "other.mov");
  EXPECT_EQ(tally.hatali_dosyalar[0].neden, "copy");
  // Holds file ids, not positions in the plan: the clip that was refused has id 2.
  EXPECT_EQ(tally.eksik_klipler, (std::vector<std::int64_t>{2}));
  EXPECT_EQ(read_all(ctx_.target_root / "other.mov"), foreign);
  EXPECT_EQ(tally.atlananlar.size(), 1u);
  // The file already in place is listed in atlananlar and not in the manifest, which here stays
  // empty because nothing was written.
  EXPECT_TRUE(tally.manifest.empty());
}

TEST_F(Delivery, ASourceThatChangesDuringTheCopyIsAFailureAndLeavesNoTarget) {
  write_file(source_.path() / "A001.mov", 50000, 'a');
  write_file(source_.path() / "A002.mov", 50000, 'b');
  const fs::path changing = source_.path() / "A001.mov";
  // The hook stays installed beyond this run and captures the local `changing` by reference, so it
  // has to be cleared before the test returns. No ASSERT may be placed between setting and
  // clearing it, since a failing one would return early.
  transfer::verified_copy_detail::set_before_verify_hook(
      [&](const fs::path& source, const fs::path&) {
        // The hook is called for the other clip's copy too; leaving that one alone shows that one
        // failure does not stop the next file.
        if (source != changing) return;
        // Opening with in and out together keeps the existing content, so the size stays 50000 and
        // only the content can give the change away.
        std::fstream f(source, std::ios::in | std::ios::out | std::ios::binary);
        // Offset 100 is no multiple of 97, so it holds the fill 'a' and writing '!' really changes
        // the file.
        f.seekp(100);
        f.put('!');
      });
  const auto tally =
      run({item(1, changing, "", "a.mov"), item(2, source_.path() / "A002.mov", "", "b.mov")});
  transfer::verified_copy_detail::set_before_verify_hook({});
  EXPECT_EQ(tally.failed, 1u);
  EXPECT_EQ(tally.moved, 1u);
  EXPECT_FALSE(fs::exists(ctx_.target_root / "a.mov"));
  ASSERT_EQ(tally.manifest.size(), 1u);
  EXPECT_EQ(tally.manifest[0].file_id, 2);
  ASSERT_EQ(tally.mhl_kayitlari.size(), 1u);
  EXPECT_EQ(tally.mhl_kayitlari[0].yol, "b.mov");
}

TEST_F(Delivery, ATargetThatFillsEndsTheRunWithTheFileUndelivered) {
  std::vector<PlanItem> items;
  for (int i = 0; i < 4; ++i) {
    const fs::path p = source_.path() / ("C" + std::to_string(i) + ".mov");
    // Two files take 3,000,000 of the volume's 4,194,304 bytes. At most 1,194,304 remain, too few
    // for the third file of 1,500,000.
    write_file(p, 1500000, static_cast<char>('a' + i));
    items.push_back(item(i + 1, p, "", "c" + std::to_string(i) + ".mov"));
  }
  const auto tally = run(items);
  EXPECT_EQ(tally.dolan_hedef, std::optional<std::string>("HEDEF"));
  // Two delivered and one failed add up to three of the four items: the last is counted in
  // neither, because the run ended before it.
  EXPECT_EQ(tally.moved, 2u);
  EXPECT_EQ(tally.failed, 1u);
  ASSERT_EQ(tally.hatali_dosyalar.size(), 1u);
  EXPECT_EQ(tally.hatali_dosyalar[0].neden, "no_space");
  EXPECT_FALSE(fs::exists(ctx_.target_root / "c2.mov"));
  EXPECT_FALSE(fs::exists(ctx_.target_root / "c3.mov"));  // not attempted
  // Each file the manifest lists must have its full length, so a partly written one can't pass as
  // delivered.
  for (const auto& k : tally.manifest) EXPECT_EQ(fs::file_size(k.new_path), 1500000u);
}

TEST_F(Delivery, AMoveWithinTheVolumeRenamesAndRepointsTheCatalogue) {
  ctx_.mode = "move";
  ctx_.is_move = true;
  // The source sits on the same tmpfs as the target root, which is what lets the move be a rename.
  const auto a = write_file(target_ / "kart" / "A001.mov", 4000, 'a');
  const auto tally = run({item(7, target_ / "kart" / "A001.mov", "Gun", "m.mov")});
  EXPECT_EQ(tally.renamed, 1u);
  EXPECT_EQ(tally.moved, 1u);
  // No bytes were copied, so there is no verified copy to count, although the clip counts as
  // moved.
  EXPECT_EQ(tally.verified, 0u);
  EXPECT_FALSE(fs::exists(target_ / "kart" / "A001.mov"));
  EXPECT_EQ(read_all(ctx_.target_root / "Gun" / "m.mov"), a);
  ASSERT_EQ(tally.mhl_kayitlari.size(), 1u);  // hashed after the rename
  EXPECT_EQ(tally.mhl_kayitlari[0].karma, hex16(XXH64(a.data(), a.size(), 0)));
  ASSERT_EQ(repointed_.size(), 1u);
  EXPECT_EQ(repointed_[0],
            std::make_pair(std::int64_t{7}, (ctx_.target_root / "Gun" / "m.mov").string()));
}

TEST_F(Delivery, AVanishedSourceIsNotMovedByAnUnrelatedFileOfTheSameSize) {
  ctx_.mode = "move";
  ctx_.is_move = true;
  const fs::path gone = target_ / "kart" / "A001.mov";
  write_file(gone, 4000, 'a');
  PlanItem planned = item(7, gone, "", "m.mov");
  fs::remove(gone);
  // Takes the planned name with the planned size of 4000 but other content. With the source gone
  // there is nothing to compare it with, and a matching size must not be enough to repoint the
  // catalogue.
  const auto stranger = write_file(ctx_.target_root / "m.mov", 4000, 'q');
  const auto tally = run({planned});
  EXPECT_EQ(tally.moved, 0u);
  EXPECT_EQ(tally.skipped, 0u);
  EXPECT_EQ(tally.failed, 1u);
  EXPECT_TRUE(repointed_.empty());
  EXPECT_TRUE(tally.manifest.empty());
  EXPECT_EQ(read_all(ctx_.target_root / "m.mov"), stranger);
}

TEST_F(Delivery, AMovedFileAnEarlierRunRecordedIsAcceptedAndRepointed) {
  ctx_.mode = "move";
  ctx_.is_move = true;
  const fs::path gone = target_ / "kart" / "A001.mov";
  write_file(gone, 4000, 'a');
  PlanItem planned = item(7, gone, "", "m.mov");
  fs::create_directories(ctx_.target_root);
  fs::rename(gone, ctx_.target_root / "m.mov");
  EarlierHashMaps earlier;
  // Keyed by the path relative to the target root. This record is what separates the case from the
  // previous test, where the source is also gone but no earlier run vouches for the file.
  earlier.primary["m.mov"] = "00000000000000aa";
  const auto tally = deliver_export_files({planned}, ctx_, earlier);
  EXPECT_EQ(tally.moved, 1u);
  EXPECT_EQ(tally.failed, 0u);
  ASSERT_EQ(repointed_.size(), 1u);
}

TEST_F(Delivery, TheSameClipInASecondFolderIsAnExtraCopyOfTheFirst) {
  const auto a = write_file(source_.path() / "A001.mov", 3000, 'a');
  PlanItem second = item(1, source_.path() / "A001.mov", "B", "x.mov");
  second.ek = true;
  const auto tally = run({item(1, source_.path() / "A001.mov", "A", "x.mov"), second});
  EXPECT_EQ(tally.moved, 1u);
  // Either counter will do, since whether the extra is linked or copied is left open; the content
  // check below holds for both.
  EXPECT_EQ(tally.ek_baglanan + tally.ek_kopyalanan, 1u);
  EXPECT_EQ(read_all(ctx_.target_root / "B" / "x.mov"), a);
  ASSERT_EQ(tally.manifest.size(), 2u);
  EXPECT_TRUE(tally.manifest[1].ek);
  EXPECT_EQ(tally.mhl_kayitlari.size(), 2u);
}

TEST_F(Delivery, AStopBetweenFilesEndsTheRunAndCountsNothingAsFailed) {
  write_file(source_.path() / "A001.mov", 1000, 'a');
  write_file(source_.path() / "A002.mov", 1000, 'b');
  // Raises the stop from within the run, once the first file reports progress. That file still
  // counts as moved, and the stop takes effect before the second.
  ctx_.progress = [this](std::uint64_t, const std::string&) { stop_ = true; };
  const auto tally = run({item(1, source_.path() / "A001.mov", "", "a.mov"),
                          item(2, source_.path() / "A002.mov", "", "b.mov")});
  EXPECT_TRUE(tally.durduruldu);
  EXPECT_EQ(tally.moved, 1u);
  EXPECT_EQ(tally.failed, 0u);
  EXPECT_FALSE(fs::exists(ctx_.target_root / "b.mov"));
}

TEST_F(Delivery, AnEmptyPlanGivesAnEmptyTally) { EXPECT_EQ(run({}), AktarmaSayaci{}); }

TEST_F(Delivery, APulledBackupDiskGetsNothingAndTheTargetStillGetsEveryFile) {
  ctx_.backup_root = backup_ / "Proje";
  // The backup counts as gone once the marker file can't be seen. The marker is written onto the
  // mounted tmpfs, so unmounting hides it while the mount folder itself remains.
  ctx_.backup_gone = [this] { return !fs::exists(backup_.path() / "takili"); };
  std::ofstream(backup_ / "takili") << "";
  write_file(source_.path() / "A001.mov", 1000, 'a');
  write_file(source_.path() / "A002.mov", 1000, 'b');
  ::umount2(backup_.path().c_str(), MNT_DETACH);  // its folder stays, empty
  const auto tally = run({item(1, source_.path() / "A001.mov", "", "a.mov"),
                          item(2, source_.path() / "A002.mov", "", "b.mov")});
  EXPECT_EQ(tally.moved, 2u);
  EXPECT_TRUE(tally.yedek_koptu);
  EXPECT_EQ(tally.yedek_yazildi, 0u);
  // Each file that misses its backup is counted here, while failed concerns the target's delivery.
  EXPECT_EQ(tally.yedek_basarisiz, 2u);
  EXPECT_TRUE(tally.yedek_mhl.empty());
  EXPECT_FALSE(fs::exists(backup_ / "Proje"));  // nothing went into the mount folder
}

TEST_F(Delivery, ASecondRunFindsWhatTheFirstDeliveredAndCopiesOnlyTheRest) {
  std::vector<PlanItem> items;
  for (int i = 0; i < 3; ++i) {
    const fs::path p = source_.path() / ("C" + std::to_string(i) + ".mov");
    write_file(p, 20000, static_cast<char>('a' + i));
    items.push_back(item(i + 1, p, "", "c" + std::to_string(i) + ".mov"));
  }
  // Stops after the second of three files. The assignment also writes false for other counts, so
  // the callback must be removed before the next run.
  ctx_.progress = [this](std::uint64_t done, const std::string&) { stop_ = done == 2; };
  const auto first = run(items);
  ASSERT_TRUE(first.durduruldu);
  ASSERT_EQ(first.moved, 2u);
  // Inode and modification time together reveal a rewrite: replacing the file by a new one changes
  // the inode, writing into it changes the time.
  const auto inode = [this](const std::string& name) {
    struct stat st {};
    ::stat((ctx_.target_root / name).c_str(), &st);
    return std::make_pair(st.st_ino, st.st_mtim.tv_nsec);
  };
  const auto before = inode("c0.mov");
  // Left at true, the flag would end the second run before it copied the missing file.
  stop_ = false;
  ctx_.progress = {};
  const auto second = deliver_export_files(items, ctx_, index_earlier_hash_records({first}));
  EXPECT_EQ(second.verified, 1u);  // only the file the first run left out is copied
  EXPECT_EQ(second.skipped, 2u);
  EXPECT_EQ(inode("c0.mov"), before);
  const auto merged = merge_delivery_tallies({first}, second, {});
  EXPECT_EQ(merged.manifest.size(), 3u);
  // The two files skipped by the second run are deliveries of the first, so the merge counts them
  // as moved (2 + 1 = 3) and no longer as skipped.
  EXPECT_TRUE(merged.atlananlar.empty());
  EXPECT_EQ(merged.moved, 3u);
  EXPECT_EQ(merged.mhl_kayitlari.size(), 3u);
}

// A copy whose rename was on its way when its run was left behind reaches
// its final name with no run having recorded it. The resume finds it equal
// to its source and lists it in the hash lists; a first run that finds an
// equal file of someone else's lists nothing of it.
TEST_F(Delivery, AnUnrecordedCopyAResumeFindsInPlaceIsInItsHashRecords) {
  const auto bytes = write_file(source_.path() / "A001.mov", 5000, 'a');
  fs::create_directories(ctx_.target_root);
  fs::copy_file(source_.path() / "A001.mov", ctx_.target_root / "a.mov");
  const std::vector<PlanItem> items = {item(1, source_.path() / "A001.mov", "", "a.mov")};

  const auto first = run(items);
  EXPECT_EQ(first.skipped, 1u);
  EXPECT_TRUE(first.mhl_kayitlari.empty());

  AktarmaSayaci left;  // the run left behind, journalled before the file
  left.kopan_birim = "NAS";
  // The earlier tally has no hash record for a.mov, so the digest expected below must come from
  // this run's own reading of the file.
  const auto resumed = deliver_export_files(items, ctx_, index_earlier_hash_records({left}));
  EXPECT_EQ(resumed.skipped, 1u);
  ASSERT_EQ(resumed.mhl_kayitlari.size(), 1u);
  EXPECT_EQ(resumed.mhl_kayitlari[0].yol, "a.mov");
  EXPECT_EQ(resumed.mhl_kayitlari[0].karma, hex16(XXH64(bytes.data(), bytes.size(), 0)));
}

}  // namespace
}  // namespace corvak::disa_aktarma
