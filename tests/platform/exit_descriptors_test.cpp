// The exit's sweep of descriptors: a thread of ours still writing a file
// after it (one that renames its file into place next) must see its writes
// fail, not vanish into the null device; a descriptor asked to be kept stays.
#include "platform/exit_descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace corvak {
namespace {
namespace fs = std::filesystem;

// The sweep runs in a child of its own: it takes every descriptor of the
// process, this test's output among them. What each call on a swept
// descriptor gave comes back as bits of the exit status.
TEST(ExitDescriptors, WritesOnASweptDescriptorFailAndAKeptOneStays) {
  testing::TempDir dir;
  const fs::path half = dir.path() / "defaults.json.tmp";
  const fs::path kept_file = dir.path() / "kept.txt";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int fd = ::open(half.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int kept = ::open(kept_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || folder < 0 || kept < 0) ::_exit(255);
    const int keep[] = {kept};
    put_failing_descriptors_over_for_exit(keep);
    int failed_right = 0;
    const auto fails_with = [](int result, int e) { return result < 0 && errno == e; };
    if (fails_with(static_cast<int>(::write(fd, "{\"cut", 5)), EBADF)) failed_right |= 1;
    if (fails_with(::fsync(fd), EBADF)) failed_right |= 2;
    if (fails_with(::flock(fd, LOCK_EX | LOCK_NB), EBADF)) failed_right |= 4;
    char byte;
    if (fails_with(static_cast<int>(::read(fd, &byte, 1)), EBADF)) failed_right |= 8;
    // A folder descriptor swept must not lead a relative create elsewhere.
    if (fails_with(::openat(folder, "new.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0600), ENOTDIR))
      failed_right |= 16;
    if (::write(kept, "k", 1) == 1) failed_right |= 32;
    ::_exit(failed_right);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  const int bits = WEXITSTATUS(status);
  ASSERT_NE(bits, 255) << "the child could not open its files";
  const struct {
    int bit;
    const char* what;
  } calls[] = {{1, "write"},
               {2, "fsync"},
               {4, "flock"},
               {8, "read"},
               {16, "openat below a swept folder"},
               {32, "write on the kept descriptor succeeds"}};
  for (const auto& c : calls) EXPECT_TRUE(bits & c.bit) << c.what;
  EXPECT_EQ(fs::file_size(half), 0u);
  EXPECT_EQ(fs::file_size(kept_file), 1u);
  EXPECT_FALSE(fs::exists(dir.path() / "new.txt"));
}

}  // namespace
}  // namespace corvak
