// Two targets on real volumes of their own, one of them too small.
#include "transfer/dual_copy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "karma/karma.h"
#include "support/mounts.h"
#include "support/temp_dir.h"
#include "transfer/verified_copy.h"

namespace corvak::transfer {
namespace {
using testing::read_file;
using testing::TempDir;
using testing::TmpfsMount;
using testing::write_file;

// The same size gives the same bytes, so a test can compare a copy with the string it holds. Each
// product is shifted right by 11 and cut to its low byte: i = 0 gives 0x00, i = 1 gives 0xEF, i =
// 2 gives 0xDE. Size 0 gives an empty string.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 2654435761u >> 11);
  return s;
}

// Looks only at the direct entries of dir and stops at the first match. The iterator throws if dir
// cannot be opened, so a missing target fails the test instead of passing as empty.
bool has_temporary_files(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().ends_with(".corvak-gecici")) return true;
  }
  return false;
}

// googletest builds a new fixture for each test, so the volumes start empty and names such as
// a.mov can be used again. The mounts are made before SetUp, which only checks them and skips the
// body if one is not there.
class DualCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!primary.mounted() || !backup.mounted() || !tiny.mounted()) {
      GTEST_SKIP() << "mounting tmpfs volumes needs root";
    }
  }
  TempDir source_dir;
  TmpfsMount primary{"64m"}, backup{"64m"}, tiny{"1m"};
};

TEST_F(DualCopy, OneReadFeedsTwoVerifiedCopies) {
  // The empty file must be verified and placed just like the 20 MiB one. The size is part of the
  // name, clip0.mov and clip20971520.mov, so the second round does not meet the copies of the
  // first.
  for (size_t size : {size_t{0}, size_t{20} << 20}) {
    const std::string bytes = pattern(size);
    const fs::path src = source_dir / ("clip" + std::to_string(size) + ".mov");
    write_file(src, bytes);
    const auto name = src.filename().string();
    const auto results = copy_to_two_targets(src, primary / name, backup / name, nullptr);
    // The outer result tells whether a two-target copy applied at all; primary and backup inside
    // it each hold the outcome of one target.
    ASSERT_TRUE(results);
    ASSERT_TRUE(results->primary) << results->primary.error();
    ASSERT_TRUE(results->backup) << results->backup.error();
    // The expected hash comes from the bytes in memory, not from a file, so a misread source would
    // show as well.
    EXPECT_EQ(results->primary->value(), xxh64_of(bytes));
    EXPECT_EQ(read_file(primary / name), bytes);
    EXPECT_EQ(read_file(backup / name), bytes);
  }
  EXPECT_FALSE(has_temporary_files(primary.path()));
  EXPECT_FALSE(has_temporary_files(backup.path()));
}

TEST_F(DualCopy, FullBackupNeverStopsThePrimary) {
  // 4 MiB fits the 64 MiB primary but not the 1 MiB backup, so only one target can succeed.
  const std::string bytes = pattern(4 << 20);
  write_file(source_dir / "a.mov", bytes);
  const auto results =
      copy_to_two_targets(source_dir / "a.mov", primary / "a.mov", tiny / "a.mov", nullptr);
  ASSERT_TRUE(results);
  ASSERT_TRUE(results->primary) << results->primary.error();
  EXPECT_EQ(read_file(primary / "a.mov"), bytes);
  ASSERT_FALSE(results->backup);
  EXPECT_TRUE(results->backup.error().message().starts_with("yazılamadı: "))
      << results->backup.error();
  EXPECT_FALSE(fs::exists(tiny / "a.mov"));
  EXPECT_FALSE(has_temporary_files(tiny.path()));
}

TEST_F(DualCopy, FullPrimaryAbandonsBothTargets) {
  write_file(source_dir / "a.mov", pattern(4 << 20));
  const auto results =
      copy_to_two_targets(source_dir / "a.mov", tiny / "a.mov", backup / "a.mov", nullptr);
  ASSERT_TRUE(results);
  ASSERT_FALSE(results->primary);
  // The backup had room, yet it must fail too: no backup is kept without its primary.
  ASSERT_FALSE(results->backup);
  EXPECT_TRUE(results->primary.error().message().starts_with("yazılamadı: "));
  // The backup's error carries the primary's whole message behind a prefix: "yazılamadı: X" there
  // must give "asıl kopya yazılamadı: yazılamadı: X" here.
  EXPECT_EQ(results->backup.error().message(),
            "asıl kopya yazılamadı: " + results->primary.error().message());
  EXPECT_FALSE(fs::exists(tiny / "a.mov"));
  EXPECT_FALSE(fs::exists(backup / "a.mov"));
  EXPECT_FALSE(has_temporary_files(tiny.path()));
  EXPECT_FALSE(has_temporary_files(backup.path()));
}

// The two read-backs run side by side; a copy spoiled after writing must
// still never get its final name, and a spoiled primary keeps the backup
// from being placed alone.
TEST_F(DualCopy, ACopySpoiledOnItsTargetIsNeverPlaced) {
  const std::string bytes = pattern((8 << 20) + 5);
  write_file(source_dir / "a.mov", bytes);
  for (const bool spoil_primary : {false, true}) {
    const fs::path spoiled = spoil_primary ? primary.path() : backup.path();
    verified_copy_detail::set_before_verify_hook([&](const fs::path&, const fs::path& temp) {
      // The hook is called for the temporary copies of both targets. The parent directory picks
      // the one to spoil, so the other stays a true copy.
      if (temp.parent_path() != spoiled) return;
      std::string copy = read_file(temp);
      // Flips one bit at index 4194306 of 8388613 bytes. The size stays the same, so only a
      // comparison of the content can notice it.
      copy[copy.size() / 2] ^= 0x20;
      write_file(temp, copy);
    });
    const auto results =
        copy_to_two_targets(source_dir / "a.mov", primary / "a.mov", backup / "a.mov", nullptr);
    // The lambda refers to spoiled, which ends with this round, so the hook is taken out first,
    // ahead of the assertions that may leave the test early.
    verified_copy_detail::set_before_verify_hook(nullptr);
    ASSERT_TRUE(results);
    if (spoil_primary) {
      ASSERT_FALSE(results->primary);
      EXPECT_EQ(results->primary.error().message(), "kopya kaynakla aynı değil");
      ASSERT_FALSE(results->backup);
      EXPECT_EQ(results->backup.error().message(),
                "asıl kopya doğrulanamadı: kopya kaynakla aynı değil");
      EXPECT_FALSE(fs::exists(primary / "a.mov"));
    } else {
      ASSERT_TRUE(results->primary) << results->primary.error();
      EXPECT_EQ(read_file(primary / "a.mov"), bytes);
      ASSERT_FALSE(results->backup);
      EXPECT_EQ(results->backup.error().message(), "kopya kaynakla aynı değil");
      // The next round copies to the same names and expects no primary, so the one placed here has
      // to go first.
      fs::remove(primary / "a.mov");
    }
    EXPECT_FALSE(fs::exists(backup / "a.mov"));
    EXPECT_FALSE(has_temporary_files(primary.path()));
    EXPECT_FALSE(has_temporary_files(backup.path()));
  }
}

TEST_F(DualCopy, ACancelledReadEndsBothTargetsAsCancelled) {
  write_file(source_dir / "a.mov", pattern(1 << 20));
  // Calls the streaming step directly, with the two destinations ahead of the source. The stop
  // check answers true from its first call, so no copy can complete.
  const auto streamed = dual_stream_copy(
      primary / "a.tmp", backup / "a.tmp", source_dir / "a.mov", nullptr, [] { return true; },
      nullptr);
  ASSERT_FALSE(streamed.primary);
  ASSERT_FALSE(streamed.backup);
  EXPECT_TRUE(streamed.primary.error().is(runtime::ErrorKind::Cancelled));
  EXPECT_TRUE(streamed.backup.error().is(runtime::ErrorKind::Cancelled));
  EXPECT_EQ(streamed.primary.error().message(), "kopya iptal edildi");
}

// The job's stop, wherever it comes, leaves neither copy at its final name
// nor a temporary copy behind: mid-stream, or once both copies are proven
// and only their renames are left.
TEST_F(DualCopy, TheJobsStopPlacesNeitherCopy) {
  const std::string bytes = pattern(40 << 20);
  write_file(source_dir / "a.mov", bytes);
  enum class When { MidStream, BeforeTheRenames };
  for (const When when : {When::MidStream, When::BeforeTheRenames}) {
    // Atomic because the flag is set in a callback and read through the stop check, which need not
    // run on the same thread.
    std::atomic<bool> stop{false};
    const ProgressFn progress = [&](std::uint64_t written) {
      // Stops after 8 of the 40 MiB, with most of the file still to be copied.
      if (when == When::MidStream && written >= (8u << 20)) stop = true;
    };
    if (when == When::BeforeTheRenames) {
      // This hook only raises the flag and leaves the copies intact, so a failed comparison cannot
      // be what keeps them from being placed.
      verified_copy_detail::set_before_verify_hook(
          [&](const fs::path&, const fs::path&) { stop = true; });
    }
    const auto results =
        copy_to_two_targets(source_dir / "a.mov", primary / "a.mov", backup / "a.mov", progress,
                            [&] { return stop.load(); });
    verified_copy_detail::set_before_verify_hook(nullptr);
    // A scoped enum does not print by itself; in failure messages 0 is the mid-stream stop and 1
    // the one before the renames.
    const int row = static_cast<int>(when);
    ASSERT_TRUE(results) << row;
    ASSERT_FALSE(results->primary) << row;
    EXPECT_TRUE(results->primary.error().is(runtime::ErrorKind::Cancelled))
        << row << ": " << results->primary.error().message();
    EXPECT_FALSE(results->backup) << row;
    EXPECT_FALSE(fs::exists(primary / "a.mov")) << row;
    EXPECT_FALSE(fs::exists(backup / "a.mov")) << row;
    // A writer the stop left removes its temporary copy by itself.
    for (int i = 0;
         i < 250 && (has_temporary_files(primary.path()) || has_temporary_files(backup.path()));
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The wait above gives up after 250 rounds of 20 ms, about 5 s, so a temporary file that stays
    // longer fails here.
    EXPECT_FALSE(has_temporary_files(primary.path())) << row;
    EXPECT_FALSE(has_temporary_files(backup.path())) << row;
  }
}

TEST_F(DualCopy, ATargetOnTheSourcesVolumeIsNotApplicable) {
  write_file(source_dir / "a.mov", "x");
  // The outer result itself is false here, unlike a failed copy, which is reported inside it. One
  // shared volume is enough, whichever of the two targets it is.
  EXPECT_FALSE(
      copy_to_two_targets(source_dir / "a.mov", primary / "a.mov", source_dir / "b.mov", nullptr));
  EXPECT_FALSE(
      copy_to_two_targets(source_dir / "a.mov", source_dir / "b.mov", backup / "a.mov", nullptr));
  EXPECT_FALSE(fs::exists(primary / "a.mov"));
}

TEST(CloneFileChecked, RefusesWhereNoCloneIsPossible) {
  TempDir dir;
  write_file(dir / "a", "x");
  // An existing destination makes the clone fail even on a file system that can clone, so the test
  // does not depend on where the temporary directory lies.
  write_file(dir / "taken", "y");
  const auto taken = clone_file_checked(dir / "a", dir / "taken");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().starts_with("klon oluşturulamadı: "));
  EXPECT_EQ(read_file(dir / "taken"), "y");
  // The length of 8 keeps the NUL and the b after it in the path. Read as a C string it would end
  // at /tmp/a and name another file, so it must be refused.
  const auto nul = clone_file_checked(dir / "a", fs::path(std::string("/tmp/a\0b", 8)));
  EXPECT_FALSE(nul);
}

}  // namespace
}  // namespace corvak::transfer
