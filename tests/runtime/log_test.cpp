/*
 * Pins down what the log writer puts on disk, and the pure helpers behind it: cleaning messages,
 * finding the home folder, formatting times and shortening paths. Tests on the LogTest fixture
 * write real files under a temporary home with the clock frozen, so whole lines can be compared
 * byte for byte. The table tests call the helpers directly and need no files.
 */
#include "runtime/log.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace corvak {
namespace {
using testing::read_file;
using testing::TempHome;
using testing::write_file;

std::optional<std::int64_t> fixed_clock() { return 1709251199; }  // 2024-02-29 23:59:59 UTC

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { log_detail::set_clock_for_tests(fixed_clock); }
  // Clears the clock again, or the frozen time would reach tests that run later in the same
  // process.
  void TearDown() override { log_detail::set_clock_for_tests(nullptr); }
  TempHome home;
};

TEST_F(LogTest, LineFormatFolderAndFileModes) {
  // Each newline becomes a spaced middle dot, which keeps one message on one line. A carriage
  // return is left alone, so "b\r\nc" ends up as "b\r \xC2\xB7 c".
  write_log_line(kLogWarning, "a\nb\r\nc");
  const auto dir = home.path() / ".local/state/Corvak";
  EXPECT_EQ(log_dir(), dir);
  EXPECT_EQ(read_file(dir / "corvak.log"),
            "2024-02-29 23:59:59 [uyarı] a \xC2\xB7 b\r \xC2\xB7 c\n");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "corvak.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, PermissionsAreRestoredOnEveryLine) {
  write_log_line(kLogInfo, "one");
  const auto dir = log_dir();
  ::chmod(dir.c_str(), 0755);
  ::chmod((dir / "corvak.log").c_str(), 0644);
  // Both modes were loosened above, after the folder and the file already existed, so setting them
  // only at creation would fail here.
  write_log_line(kLogInfo, "two");
  struct stat st {};
  ::stat(dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::stat((dir / "corvak.log").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, RotatesOnlyAboveTwoMebibytes) {
  std::filesystem::create_directories(log_dir());
  const auto file = log_file_path();
  const auto previous = log_dir() / "corvak.1.log";

  // Exactly at the limit the file stays: the size is checked before the new line is added, and
  // only a larger one rotates. The kept file may therefore end up above the limit, as the next
  // check shows.
  write_file(file, std::string(kLogRotateBytes, 'x'));
  write_log_line(kLogInfo, "kept");
  EXPECT_GT(std::filesystem::file_size(file), kLogRotateBytes);
  EXPECT_FALSE(std::filesystem::exists(previous));

  // An older generation is already there, so the rotation has to overwrite it, not fail or pick
  // another name.
  write_file(previous, "old generation");
  write_file(file, std::string(kLogRotateBytes + 1, 'y'));
  write_log_line(kLogInfo, "fresh");
  EXPECT_EQ(std::filesystem::file_size(previous), kLogRotateBytes + 1);  // replaced
  EXPECT_EQ(read_file(file), "2024-02-29 23:59:59 [bilgi] fresh\n");
}

TEST_F(LogTest, UnwritableFolderLosesTheLineQuietly) {
  std::filesystem::create_directories(home.path() / ".local/state");
  // A plain file takes the folder's name, so the folder cannot be created, whichever user runs the
  // test.
  write_file(home.path() / ".local/state/Corvak", "a file where the folder should be");
  write_log_line(kLogError, "lost");  // must not throw or crash
  EXPECT_EQ(read_file(home.path() / ".local/state/Corvak"), "a file where the folder should be");
}

// The home folder is replaced with or without a trailing slash. An empty home or "/" must replace
// nothing, since either would match the start of every absolute path. The last row shows that a
// newline at the very end becomes a dot too.
TEST(LogCleanMessage, HomeFolderBecomesTilde) {
  struct Case {
    const char* home;
    const char* message;
    const char* expected;
  } cases[] = {
      {"/Users/u", "/Users/u/Movies/a.mov", "~/Movies/a.mov"},
      {"/Users/u/", "/Users/u/Movies/a.mov", "~/Movies/a.mov"},
      {"/", "/Users/u/Movies/a.mov", "/Users/u/Movies/a.mov"},
      {"", "/x", "/x"},
      {"/h", "two\nlines\n", "two \xC2\xB7 lines \xC2\xB7 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_detail::clean_message(c.message, c.home), c.expected) << c.home;
  }
}

// A missing, blank or non-UTF-8 HOME gives "/", which the message cleaner above then leaves
// untouched.
TEST(LogHomeDir, FallsBackToRootForUnusableValues) {
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  } cases[] = {
      {std::nullopt, "/"}, {"   ", "/"}, {std::string("/ho\xff"), "/"}, {"/home/u", "/home/u"}};
  for (const auto& c : cases) {
    testing::ScopedEnv env("HOME", c.value);
    EXPECT_EQ(home_dir().string(), c.expected);
  }
}

TEST(LogTimestamp, CivilDatesFromEpochSeconds) {
  EXPECT_EQ(log_detail::format_utc_timestamp(0), "1970-01-01 00:00:00");
  // Times before 1970 are clamped to the epoch instead of counting backwards.
  EXPECT_EQ(log_detail::format_utc_timestamp(-5), "1970-01-01 00:00:00");
  EXPECT_EQ(log_detail::format_utc_timestamp(1709251199), "2024-02-29 23:59:59");
  // 2000 is divisible by 400, so it is a leap year although it ends a century.
  EXPECT_EQ(log_detail::format_utc_timestamp(951782400), "2000-02-29 00:00:00");
  EXPECT_EQ(log_detail::format_utc_timestamp(253402300799), "9999-12-31 23:59:59");
}

TEST(ShortDisplayPath, KeepsTheLastTwoPieces) {
  EXPECT_EQ(short_display_path("/Volumes/Card/DCIM/100/C0001.MP4"), "100/C0001.MP4");
  EXPECT_EQ(short_display_path("C0001.MP4"), "C0001.MP4");
  // Empty pieces between slashes do not count, so only "a" is left.
  EXPECT_EQ(short_display_path("//a//"), "a");
  EXPECT_EQ(short_display_path("///"), "");
  EXPECT_EQ(short_display_path(""), "");
}

TEST_F(LogTest, FrontEndLinesKeepTheStackOnOneLine) {
  on_yuz_olcumu("nav 3 · html 5");
  // The place and the message are joined as "grid: boom", and the stack follows after a newline
  // that is turned into a dot like those inside it.
  on_yuz_cokmesi("grid", "boom", "at a\nat b");
  EXPECT_EQ(read_file(log_file_path()),
            "2024-02-29 23:59:59 [bilgi] açılış (ön yüz) — nav 3 · html 5\n"
            "2024-02-29 23:59:59 [hata] ön yüz çökmesi — grid: boom \xC2\xB7 at a \xC2\xB7 at b\n");
}

}  // namespace
}  // namespace corvak
