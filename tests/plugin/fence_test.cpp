// The pids group of a run, where this system lets the tests make one (as
// root on a machine with a pids hierarchy); elsewhere the run falls back to
// RLIMIT_NPROC, which the runner's tests cover.
#include "plugin/calistirma/fence.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "runtime/fill.h"
#include "support/temp_dir.h"

namespace corvak::plugin {
namespace {

namespace fs = std::filesystem;

TEST(PidsGroupTest, MadeWithItsLimitRemovedWithItsRunAndLeftoversSwept) {
  auto made = plugin::calistirma::PidsGroup::make(5);
  if (!made) GTEST_SKIP() << "no pids group here: " << made.error();
  std::optional<plugin::calistirma::PidsGroup> group(std::move(*made));
  const fs::path dir = group->dir();
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(testing::read_file(dir / "pids.max"), "5\n");
  EXPECT_FALSE(group->limit_reached());

  // A process that joins it may start four more, not five.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::write(group->procs_fd(), "0\n", 2) != 2) ::_exit(10);
    int started = 0;
    for (int i = 0; i < 6; ++i) {
      const pid_t p = ::fork();
      if (p == 0) {
        ::pause();
        ::_exit(0);
      }
      if (p < 0) break;
      ++started;
    }
    ::_exit(started);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 4);
  EXPECT_TRUE(group->limit_reached());

  // A group left by a process that is gone is swept by the next make.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, &status, 0), gone);
  const fs::path stale = dir.parent_path() / fill_in("corvak-eklenti-{}-1", gone);
  ASSERT_EQ(::mkdir(stale.c_str(), 0755), 0);
  auto next = plugin::calistirma::PidsGroup::make(5);
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_NE(next->dir(), dir);

  // The sleepers are still in the first group: removing it ends them.
  group.reset();
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace corvak::plugin
