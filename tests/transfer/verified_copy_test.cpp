/*
 * Checks that a copy gets its final name after its bytes have been proven equal to the source's,
 * and that a failed or cancelled copy leaves no file behind. Copies go first to a temporary name
 * beside the final one, then through a commit that reads back, compares and renames. Two roads
 * lead there: streaming, which yields a digest of the bytes read, and the system copy within a
 * volume, which yields none. A hook that runs between copy and check lets the tests do harm at
 * that moment; it is shared by the whole process and must be cleared after use.
 */
#include "transfer/verified_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <vector>

#include "karma/karma.h"
#include "runtime/files.h"
#include "support/temp_dir.h"
#include "transfer/target_work.h"

namespace corvak::transfer {
namespace {
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const CancelTest kNever = [] { return false; };

// The same size and seed give the same bytes, so a test can rebuild what it wrote. With seed 1 the
// first byte is 7919 >> 3 = 989, cut to 0xDD.
std::string pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7919) >> 3);
  return s;
}

// Matches the marker in names directly inside the folder; subfolders are not searched.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.find("corvak-gecici") != std::string::npos) names.push_back(n);
  }
  return names;
}

// XOR with a non-zero value changes the byte whatever it was, for example 0xDD to 0x88, and keeps
// the file's length. The file must not be empty: after a failed read the stream writes nothing.
void flip_first_byte(const fs::path& p) {
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  char c = 0;
  f.read(&c, 1);
  c = static_cast<char>(c ^ 0x55);
  // Reading moved the position to 1 and a file stream has one position for both directions, so it
  // is set back before the write.
  f.seekp(0);
  f.write(&c, 1);
}

class VerifiedCopy : public ::testing::Test {
 protected:
  // The hooks capture locals of their test by reference, so none may outlive it.
  void TearDown() override { verified_copy_detail::set_before_verify_hook(nullptr); }

  // The streaming road (source and target on different volumes), driven
  // directly so it runs on any test machine.
  CopyResult stream_and_commit(const fs::path& source, const fs::path& final,
                               const CancelTest& cancel = kNever) {
    const fs::path temp = *temp_name_beside(final);
    auto digest = stream_copy_to_temp(source, temp, final, true, cancel, nullptr);
    // Nothing is committed after a failed stream; its error is handed on as the result.
    if (!digest) return digest;
    return commit_verified_copy(source, final, temp, *digest, true, nullptr, cancel, nullptr);
  }
  TempDir dir;
};

TEST_F(VerifiedCopy, CopiesAreByteExactCarryTheirTimeAndLeaveNoTemporaryName) {
  // The last size goes round the copy's ring of blocks more than once.
  for (size_t size : {size_t{0}, size_t{1}, kCopyBlockBytes, kCopyBlockBytes + 17,
                      (kCopyBlocks + 2) * kCopyBlockBytes + 5}) {
    const fs::path source = dir / ("src" + std::to_string(size));
    const fs::path final = dir / ("out" + std::to_string(size));
    const std::string bytes = pattern(size);
    write_file(source, bytes);
    // The first entry is the access time, the second the modification time. The second is what the
    // copy must carry, down to the nanosecond.
    const struct timespec old_times[2] = {{1000000000, 5}, {1200000000, 123456789}};
    ::utimensat(AT_FDCWD, source.c_str(), old_times, 0);

    const auto result = stream_and_commit(source, final);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->value(), xxh64_of(bytes)) << size;
    EXPECT_EQ(read_file(final), bytes);
    struct stat st {};
    ::stat(final.c_str(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  }
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST_F(VerifiedCopy, SourceThatReadsMoreThanItsSizeIsRefused) {
  // /proc files report size 0 and then read bytes: a source that grew.
  const fs::path final = dir / "out";
  const auto result = stream_and_commit("/proc/self/stat", final);
  ASSERT_FALSE(result);
  // The number of bytes read is left out of the comparison, as the length of this /proc file
  // varies between runs.
  EXPECT_TRUE(result.error().message().starts_with("kopyalanamadı: kaynak eksik okundu ("));
  EXPECT_TRUE(
      result.error().message().ends_with(" / 0 bayt) — kart okuyucusunu ya da kartı denetleyin"));
  EXPECT_FALSE(fs::exists(final));
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST_F(VerifiedCopy, BadBytesBetweenCopyAndCheckNeverGetTheFinalName) {
  enum class Harm { FlipCopy, FlipSource, LoseSource, LoseCopy };
  struct Case {
    const char* name;
    Harm harm;
    const char* error;
  } cases[] = {
      {"copy", Harm::FlipCopy, "kopya kaynakla aynı değil"},
      {"source", Harm::FlipSource,
       "kaynak ikinci okumada farklı çıktı: kart ya da kart okuyucu güvenilir okumuyor; kopya "
       "alınmadı"},
      // A card that cannot be read again is not one whose bytes changed.
      {"lost-source", Harm::LoseSource,
       "kaynak ikinci kez okunamadı, açılamadı: No such file or directory (os error 2); kart ya "
       "da kart okuyucu güvenilir okumuyor; kopya alınmadı"},
      {"lost-copy", Harm::LoseCopy,
       "kopya geri okunamadı, açılamadı: No such file or directory (os error 2); kopya alınmadı"},
  };
  for (const auto& c : cases) {
    const fs::path source = dir / (std::string("src-") + c.name);
    const fs::path final = dir / (std::string("out-") + c.name);
    write_file(source, pattern(3 << 20));
    // Runs once the temporary file is complete and before it is checked, so the digest taken while
    // copying belongs to the unharmed bytes.
    verified_copy_detail::set_before_verify_hook([&](const fs::path& src, const fs::path& temp) {
      switch (c.harm) {
        case Harm::FlipCopy:
          flip_first_byte(temp);
          break;
        case Harm::FlipSource:
          flip_first_byte(src);
          break;
        case Harm::LoseSource:
          fs::rename(src, src.string() + ".gone");
          break;
        case Harm::LoseCopy:
          fs::rename(temp, dir / "copy-moved-away");
          // The new name lacks the temporary marker, so the moved copy does not count in the
          // leftovers check at the end.
          break;
      }
    });
    const auto result = stream_and_commit(source, final);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message(), c.error);
    // A copy proven wrong is a failure to report, never taken for a stop.
    EXPECT_FALSE(result.error().is(runtime::ErrorKind::Cancelled));
    EXPECT_FALSE(fs::exists(final));
  }
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST_F(VerifiedCopy, SameVolumeCopyIsCheckedByContentComparison) {
  const fs::path source = dir / "src", final = dir / "out";
  write_file(source, pattern(100000));
  ASSERT_TRUE(same_volume(source, final));
  auto pending = copy_file_to_temp(source, final, nullptr, kNever);
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_FALSE(pending->karma);  // the system copy claims no digest

  verified_copy_detail::set_before_verify_hook(
      [](const fs::path&, const fs::path& temp) { flip_first_byte(temp); });
  // Marks the temporary file as handed over, so dropping the pending copy no longer removes it.
  // The pending copy is still alive at the last check of this test, so the empty list there shows
  // that the commit removed the file itself.
  pending->committed = true;
  const auto bad = commit_verified_copy(source, final, pending->temp, std::nullopt, true, nullptr,
                                        kNever, nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "kopya kaynakla aynı değil");

  verified_copy_detail::set_before_verify_hook(nullptr);
  std::vector<int> stages;
  const auto good = copy_file_verified(
      source, final, nullptr, [&](int stage, std::uint64_t) { stages.push_back(stage); }, kNever);
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(read_file(final), read_file(source));
  // Stage 0 is reported first and stage 1 last, so progress starts with the copy and ends with the
  // check.
  EXPECT_EQ(stages.front(), 0);
  EXPECT_EQ(stages.back(), 1);
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST_F(VerifiedCopy, AFileAppearingAtTheFinalNameIsNeverOverwritten) {
  const fs::path source = dir / "src", final = dir / "out";
  write_file(source, "card bytes");
  auto pending = copy_file_to_temp(source, final, nullptr, kNever);
  ASSERT_TRUE(pending);
  // The name was free when the copy was made and is taken before the commit, so a test for
  // existence made before copying would miss this file.
  write_file(final, "someone else's file");
  pending->committed = true;
  const auto result = commit_verified_copy(source, final, pending->temp, pending->karma, true,
                                           nullptr, kNever, nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "hedefte bu arada bir dosya belirdi; üstüne yazılmadı");
  EXPECT_EQ(read_file(final), "someone else's file");
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST_F(VerifiedCopy, CancelDuringTheCopyStopsTheReadAndLeavesNoFile) {
  const fs::path source = dir / "src", final = dir / "out";
  write_file(source, pattern((kCopyBlocks + 2) * kCopyBlockBytes));
  std::atomic<int> asked{0};
  // The first four questions answer no and the fifth yes, so the stop falls within the copy. The
  // counter is atomic so that it can be asked from more than one thread.
  const auto result = stream_and_commit(source, final, [&] { return ++asked > 4; });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(runtime::ErrorKind::Cancelled));
  EXPECT_EQ(result.error().message(), "kopya iptal edildi");
  EXPECT_FALSE(fs::exists(final));
  // Lists the whole folder instead of matching the marker, so a leftover under any name would
  // show.
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path());
  EXPECT_EQ(left, std::vector<fs::path>{source});
}

// The job's stop reaches the target work it copies for before any cancel of
// the caller's own (the export's is the app's closing): no write starts then.
TEST_F(VerifiedCopy, AStoppedTargetWorkStartsNoWriteWhateverTheCancelSays) {
  const fs::path source = dir / "src", final = dir / "out";
  write_file(source, pattern(2 * kCopyBlockBytes));
  auto work = std::make_shared<TargetWork>(dir.path());
  // The caller's cancel test says no throughout, so the refusal can come from the stopped work
  // alone. The scope ties that work to this thread and must be alive during the copy.
  work->set_stopped();
  TargetWork::Scope scope(work);
  const fs::path temp = *temp_name_beside(final);
  const auto digest = stream_copy_to_temp(source, temp, final, true, kNever, nullptr);
  ASSERT_FALSE(digest);
  EXPECT_TRUE(digest.error().is(runtime::ErrorKind::Cancelled));
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

// A block goes to the kernel in slices (a network or FUSE target makes each
// slice of one large write even after a stop): the give-up is asked between
// two, and what was not handed over stays unwritten.
TEST_F(VerifiedCopy, AWriteGivenUpMidBlockHandsTheKernelNoFurtherSlice) {
  const std::string block = pattern(3 * kWriteSlice + 100);
  const fs::path out = dir / "out";
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  int asked = 0;
  // The first question answers no and the second yes. Two slices of the four that the block needs
  // are therefore written, which is the file size checked below.
  const bool whole = write_all(fd, block.data(), block.size(), [&] { return ++asked > 1; });
  // Saved at once, since closing the file may change errno.
  const int error = errno;
  ::close(fd);
  EXPECT_FALSE(whole);
  EXPECT_EQ(error, ECANCELED);
  EXPECT_EQ(fs::file_size(out), 2 * kWriteSlice);

  // Truncation drops the two slices already written, so the second run is checked from an empty
  // file.
  const int again = ::open(out.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(again, 0);
  EXPECT_TRUE(write_all(again, block.data(), block.size(), kNever));
  ::close(again);
  EXPECT_EQ(read_file(out), block);
}

TEST_F(VerifiedCopy, CancelDuringTheReadBackRemovesTheCopy) {
  const fs::path source = dir / "src", final = dir / "out";
  write_file(source, pattern(1 << 20));
  bool cancelled = false;
  // Cancel turns true only when the copy is complete, so the stop is met in the check and not in
  // the streaming before it.
  verified_copy_detail::set_before_verify_hook(
      [&](const fs::path&, const fs::path&) { cancelled = true; });
  const auto result = stream_and_commit(source, final, [&] { return cancelled; });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(runtime::ErrorKind::Cancelled));
  EXPECT_EQ(result.error().message(), "kopya iptal edildi");
  EXPECT_FALSE(fs::exists(final));
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST_F(VerifiedCopy, DroppedPendingCopyRemovesItsTemporaryFile) {
  const fs::path source = dir / "src", final = dir / "out";
  write_file(source, "x");
  fs::path temp;
  {
    auto pending = copy_file_to_temp(source, final, nullptr, kNever);
    ASSERT_TRUE(pending);
    temp = pending->temp;
    EXPECT_TRUE(fs::exists(temp));
    // The source of the move must give up the file; otherwise both objects would remove it when
    // dropped. At the end of this block the new owner removes it.
    PendingCopy moved = std::move(*pending);  // ownership moves, the file stays
    EXPECT_TRUE(fs::exists(temp));
  }
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_FALSE(fs::exists(final));
}

TEST_F(VerifiedCopy, SweepKeepsOnlyThisProcessesTemporaryCopies) {
  const fs::path final = dir / "A001.MOV";
  // A temporary name carries the hash of its final name, which is how the sweep tells the copies
  // of A001.MOV from those of B001.MOV.
  const std::string prefix = ".corvak-" + hex16(xxh64_of("A001.MOV")) + ".";
  const auto ours = *temp_name_beside(final);
  // Same final name but another process number, so it counts as left over from a different
  // process.
  const auto theirs = *temp_name_beside(final, static_cast<std::uint32_t>(::getpid()) + 1, 3);
  // Right prefix and ending, but "zz" in place of a readable owner; the sweep removes it as well.
  const fs::path garbled = dir / (prefix + "zz.corvak-gecici");
  const fs::path other_name = *temp_name_beside(dir / "B001.MOV", 1, 1);
  const fs::path unrelated = dir / "A001.MOV.txt";
  for (const auto& p : {ours, theirs, garbled, other_name, unrelated}) write_file(p, "t");

  sweep_stale_temps_for_name(final);
  EXPECT_TRUE(fs::exists(ours));
  EXPECT_FALSE(fs::exists(theirs));
  EXPECT_FALSE(fs::exists(garbled));
  EXPECT_TRUE(fs::exists(other_name));  // another final name's copy
  EXPECT_TRUE(fs::exists(unrelated));
}

TEST_F(VerifiedCopy, TargetChecksAndComparison) {
  write_file(dir / "a", "same");
  write_file(dir / "b", "same");
  write_file(dir / "c", "diff");
  write_file(dir / "d", "longer");
  EXPECT_EQ(files_identical(dir / "a", dir / "missing"), TargetOutcome::Absent);
  EXPECT_EQ(files_identical(dir / "a", dir / "b"), TargetOutcome::Identical);
  EXPECT_EQ(files_identical(dir / "a", dir / "c"), TargetOutcome::Different);
  EXPECT_EQ(files_identical(dir / "a", dir / "d"), TargetOutcome::Different);
  // The second path is the target: a missing target is Absent, but a source that cannot be read
  // counts as Different, never as a match.
  EXPECT_EQ(files_identical(dir / "missing", dir / "a"), TargetOutcome::Different);
  EXPECT_TRUE(same_file(dir / "a", dir / "a"));
  // These two hold the same bytes, so the answer depends on being one file and not on content.
  EXPECT_FALSE(same_file(dir / "a", dir / "b"));
}

}  // namespace
}  // namespace corvak::transfer
