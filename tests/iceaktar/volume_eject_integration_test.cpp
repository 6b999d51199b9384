// Ejecting real volumes under a test media root: what is refused, a path
// inside the volume, our own child holding it, and another process holding it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "iceaktar/volume_eject.h"
#include "platform/volumes.h"
#include "support/catalogue_state.h"
#include "support/fuse_view.h"
#include "support/mounts.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {
namespace fs = std::filesystem;

class VolumeEjectTest : public testing::CatalogueStateTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting volumes needs root";
    CatalogueStateTest::SetUp();
    set_test_media_root(media_.path());
  }
  void TearDown() override { set_test_media_root({}); }

  // A child of ours, sitting in the folder until stopped.
  static pid_t child_in(const fs::path& folder, bool exec_sleep) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(folder.c_str()) != 0) ::_exit(1);
      if (exec_sleep) ::execl("/bin/sleep", "sleep", "600", nullptr);
      for (;;) ::pause();
    }
    // Only once the child stands in the folder (and, with sleep, runs it)
    // does it hold the volume; an eject before that finds no holder.
    const fs::path proc = "/proc/" + std::to_string(pid);
    for (int i = 0; pid > 0 && i < 1000; ++i) {
      std::error_code ec;
      const bool inside = fs::read_symlink(proc / "cwd", ec) == fs::canonical(folder, ec);
      if (inside && (!exec_sleep || testing::read_file(proc / "comm") == "sleep\n")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
  }

  testing::TempDir media_;
};

TEST_F(VolumeEjectTest, OnlyAMountedVolumeInAMediaRootIsAccepted) {
  fs::create_directories(media_.path() / "LEFTOVER");
  for (const std::string path :
       {media_.path().string(), std::string("/home/x"), std::string("Volumes/CARD"),
        (media_.path() / "LEFTOVER").string(), std::string("/")}) {
    const auto answer = iceaktar::eject_volume(*state_, path);
    ASSERT_FALSE(answer) << path;
    EXPECT_NE(answer.error().find("error.backend.volume_not_removable"), std::string::npos) << path;
    EXPECT_FALSE(state_->mutation_running.load()) << path;
  }
  state_->mutation_running = true;  // a catalogue rewrite or another eject runs
  const auto busy = iceaktar::eject_volume(*state_, (media_.path() / "CARD").string());
  ASSERT_FALSE(busy);
  EXPECT_NE(busy.error().find("error.backend.busy_mutation"), std::string::npos);
  EXPECT_TRUE(state_->mutation_running.load());  // still the other holder's
  state_->mutation_running = false;
}

TEST_F(VolumeEjectTest, APathInsideEjectsItsVolumeAndOurOwnHolderIsStopped) {
  testing::ImageMount card("ext4", "-q", media_.path() / "CARD");
  ASSERT_TRUE(card.mounted()) << card.why_not();
  fs::create_directories(card.path() / "DCIM/100GOPRO");
  const pid_t holder = child_in(card.path() / "DCIM", false);
  ASSERT_GT(holder, 0);

  const auto answer = iceaktar::eject_volume(*state_, (card.path() / "DCIM/100GOPRO").string());
  int status = 0;
  ::kill(holder, SIGKILL);  // in case it was not stopped
  ::waitpid(holder, &status, 0);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "CARD");
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_FALSE(is_mount_point(card.path()));
  EXPECT_NE(
      log_text().find("disk çıkarılırken kendi sürecimiz durduruluyor: " + std::to_string(holder)),
      std::string::npos);
  EXPECT_FALSE(state_->mutation_running.load());
  EXPECT_EQ(state_->user_jobs_running.load(), 0u);
}

// A card whose reader stopped answering is the one the user most wants out:
// its eject asks nothing of the card itself (its type comes from the mount
// table), so it is not held by the card's silence.
TEST_F(VolumeEjectTest, ACardThatStoppedAnsweringIsEjectedAllTheSame) {
  testing::TempDir served;
  fs::create_directories(served.path() / "DCIM");
  testing::FuseView card(served.path(), media_.path() / "CARD");
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  ASSERT_TRUE(card.stop());
  const auto started = std::chrono::steady_clock::now();
  const auto answer = iceaktar::eject_volume(*state_, (card.path() / "DCIM").string());
  const auto took = std::chrono::steady_clock::now() - started;
  card.resume();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "CARD");
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_FALSE(is_mount_point(card.path()));
}

TEST_F(VolumeEjectTest, AnotherProcessHoldingTheVolumeIsNamed) {
  testing::ImageMount card("ext4", "-q", media_.path() / "CARD");
  ASSERT_TRUE(card.mounted()) << card.why_not();
  // A grandchild: its parent is not us, so it is not ours to stop.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t middle = ::fork();
  if (middle == 0) {
    const pid_t grandchild = child_in(card.path(), true);
    (void)!::write(pipe_fds[1], &grandchild, sizeof grandchild);
    ::waitpid(grandchild, nullptr, 0);
    ::_exit(0);
  }
  pid_t grandchild = 0;
  ASSERT_EQ(::read(pipe_fds[0], &grandchild, sizeof grandchild),
            static_cast<ssize_t>(sizeof grandchild));
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  // Wait (generously) until the grandchild sits in the card as sleep.
  for (int i = 0;
       i < 6000 && iceaktar::volume_holders_text(card.path()).find("sleep") == std::string::npos;
       ++i)
    ::usleep(10000);

  const auto answer = iceaktar::eject_volume(*state_, card.path().string());
  ::kill(grandchild, SIGKILL);
  ::waitpid(middle, nullptr, 0);
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("error.backend.volume_eject_busy"), std::string::npos)
      << answer.error();
  EXPECT_NE(answer.error().find("sleep"), std::string::npos) << answer.error();
  EXPECT_TRUE(is_mount_point(card.path()));
  EXPECT_NE(log_text().find("disk çıkarılamadı: "), std::string::npos);
}

}  // namespace
}  // namespace corvak
