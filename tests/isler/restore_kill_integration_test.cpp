// A restore killed at each of its steps: afterwards either the old or the
// new catalogue is live and complete, and the next start leaves no
// temporary file behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture_support.h"
#include "isler/restore.h"

namespace corvak::isler {
namespace {
namespace fs = std::filesystem;
using testing::DataFolderTest;
using testing::make_catalogue;

class RestoreKillTest : public DataFolderTest {};

TEST_F(RestoreKillTest, OldOrNewNeverAMix) {
  const fs::path backup = home() / "b.db";
  make_catalogue(backup, "b", 7, 3, 1);
  // The live and the previous catalogue every round starts from, made once
  // and copied in: a new catalogue runs every migration, most of a round.
  const fs::path first_live = home() / "a.db", first_previous = home() / "o.db";
  make_catalogue(first_live, "a", 4, 2, 1);
  // A previous catalogue from an earlier restore, replaced by this one.
  make_catalogue(first_previous, "o", 2, 0, 0);
  const std::vector<int> steps = {5,  6,  7,  8,  9,   10, 11, 12, 13, 14, 15, 16, 17,
                                  18, 19, 20, 21, 211, 22, 23, 24, 25, 26, 27, 0};
  for (int kill_at : steps) {
    SCOPED_TRACE("step " + std::to_string(kill_at));
    fs::remove_all(data());
    fs::create_directories(data());
    fs::copy_file(first_live, live());
    fs::copy_file(first_previous, data() / "Corvak-onceki.db");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      restore_detail::set_step_hook([kill_at](int s) {
        if (s == kill_at) ::raise(SIGKILL);
      });
      auto app = start_app();
      auto done = restore_catalogue_from_backup(*app, backup);
      ::_exit(done ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (kill_at == 0) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << "the restore never reached the step";
    }

    clean_up_interrupted_restore(live());
    for (const auto& e : fs::directory_iterator(data())) {
      const std::string name = e.path().filename().string();
      EXPECT_EQ(name.find("geri-yukleme"), std::string::npos) << name;
      EXPECT_EQ(name.find("kopya-gecici"), std::string::npos) << name;
    }
    // 211 is the moment between setting the previous catalogue aside and linking its replacement.
    const int order = kill_at == 211 ? 21 : kill_at;
    auto opened = db::set_aside_corrupt_catalogue(live());
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_FALSE(opened->set_aside);
    auto& db = opened->connection;
    const auto total = *db.query_int64("SELECT count(*) FROM files");
    const auto as = *db.query_int64("SELECT count(*) FROM files WHERE path LIKE '/a/%'");
    const auto bs = *db.query_int64("SELECT count(*) FROM files WHERE path LIKE '/b/%'");
    const bool old_one = total == 4 && as == 4;
    const bool new_one = total == 7 && bs == 7;
    EXPECT_TRUE(old_one || new_one) << total << " files, " << as << " old, " << bs << " new";
    if (new_one)
      EXPECT_EQ(*db.query_int64("SELECT count(*) FROM decisions WHERE kind = 'state'"), 3);
    if (order == 0 || order >= 24) EXPECT_TRUE(new_one);
    if (order != 0 && order <= 22) EXPECT_TRUE(old_one);
    // The previous catalogue is never lost: the earlier one until the
    // exchange, the replaced live one after it.
    auto previous = inspect_catalogue_file(data() / "Corvak-onceki.db");
    ASSERT_TRUE(previous) << previous.error();
    if (new_one) EXPECT_EQ(previous->klip, 4);
    if (order != 0 && order < 21) EXPECT_EQ(previous->klip, 2);
    EXPECT_TRUE(previous->klip == 2 || previous->klip == 4) << previous->klip;
  }
}

}  // namespace
}  // namespace corvak::isler
