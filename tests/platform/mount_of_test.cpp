#include "platform/mount_of.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/volumes.h"
#include "runtime/volume_call_guard.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;

// /proc is a mount of its own on every machine the tests run on: links to it
// and into it stand for links to another volume, without root.
class RealPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    forget_real_paths();
    fs::create_directories(dir_ / "folder");
    std::ofstream(dir_ / "folder/clip.mov") << "clip";
    fs::create_directory_symlink("/proc", dir_ / "to_proc");
    fs::create_directory_symlink("/proc/sys", dir_ / "to_sys");
    fs::create_directory_symlink("folder", dir_ / "relative");
    fs::create_directory_symlink("to_sys", dir_ / "chain");
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    fs::create_symlink("folder/clip.mov", dir_ / "clip_link");
    real_dir_ = fs::canonical(dir_.path());
  }
  void TearDown() override { forget_real_paths(); }

  testing::TempDir dir_;
  fs::path real_dir_;
};

// Each path is taken as its real path: the real path itself, the mount that
// holds it, and whether it is a root answer as the device comparison does.
TEST_F(RealPaths, APathIsTakenAsItsRealPath) {
  const struct {
    const char* name;
    std::string asked;  // below the test folder
    fs::path real;      // "=" + below the test folder, or absolute
  } cases[] = {
      {"a plain folder", "folder", "=folder"},
      {"a file in it", "folder/clip.mov", "=folder/clip.mov"},
      {"a missing tail", "folder/new/clip.mov", "=folder/new/clip.mov"},
      {"a link to a mount", "to_proc", "/proc"},
      {"below a link to a mount", "to_proc/sys/kernel", "/proc/sys/kernel"},
      {"a link into a mount", "to_sys", "/proc/sys"},
      {"a missing tail below a link", "to_sys/no/such.mov", "/proc/sys/no/such.mov"},
      {"dots below a link", "to_sys/./kernel/", "/proc/sys/kernel"},
      {"a relative link", "relative/clip.mov", "=folder/clip.mov"},
      {"a chain of links", "chain/kernel", "/proc/sys/kernel"},
      {"a dangling link", "dangling", "=dangling"},
      {"a link to a file", "clip_link", "=folder/clip.mov"},
  };
  for (int round = 0; round < 2; ++round) {
    // The second round answers from what the first remembered.
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (round ? ", remembered" : ""));
      const fs::path asked = dir_ / c.asked;
      const std::string want_text = c.real.native();
      const fs::path real = want_text.starts_with("=") ? real_dir_ / want_text.substr(1) : c.real;
      EXPECT_EQ(real_path_of(asked), real);
      const fs::path held = mount_point_holding(real, read_mounts());
      EXPECT_EQ(mount_point_of(asked), held.empty() ? fs::path("/") : held);
      EXPECT_EQ(volume_root_of(asked), mount_point_of(asked));
      if (fs::is_directory(asked) && asked.has_filename())
        EXPECT_EQ(is_mount_point_by_table(asked), is_mount_point(asked));
    }
  }
}

// What was remembered of a folder serves the paths in it without a look, and
// a path never resolved is taken below the deepest folder of it that was.
TEST_F(RealPaths, TheRememberedFoldersServeThePathsInThem) {
  const fs::path in_link = dir_ / "to_sys/kernel";
  EXPECT_EQ(known_real_path(in_link / "clip.mov"), in_link / "clip.mov");
  EXPECT_EQ(real_path_of(in_link / "clip.mov"), "/proc/sys/kernel/clip.mov");
  EXPECT_EQ(known_real_path(in_link / "other.mov"), "/proc/sys/kernel/other.mov");
  EXPECT_EQ(known_real_path(in_link / "new/deeper.mov"), "/proc/sys/kernel/new/deeper.mov");
  // A link in a remembered folder is not taken as a plain name of it.
  EXPECT_EQ(known_real_path(dir_ / "to_proc"), real_dir_ / "to_proc");
  EXPECT_EQ(real_path_of(dir_ / "to_proc"), "/proc");
  forget_real_paths();
  EXPECT_EQ(known_real_path(in_link / "other.mov"), in_link / "other.mov");
}

// A thread that may not wait on a volume makes no look: it is answered from
// what was remembered, else by the text (the test main fails a look made here).
TEST_F(RealPaths, AThreadThatMayNotWaitIsAnsweredFromTheMemo) {
  const fs::path remembered = dir_ / "to_sys/kernel";
  EXPECT_EQ(real_path_of(remembered), "/proc/sys/kernel");
  NoVolumeCalls here("the test's forbidding scope");
  EXPECT_EQ(real_path_of(remembered / "clip.mov"), "/proc/sys/kernel/clip.mov");
  EXPECT_EQ(mount_point_of(remembered), mount_point_of("/proc/sys/kernel"));
  EXPECT_EQ(real_path_of(dir_ / "chain/vm"), dir_ / "chain/vm");
  EXPECT_FALSE(is_mount_point_by_table(dir_ / "to_proc"));
}

// A plain folder is no root, whatever the table; "/" and the table's mount
// points are, however spelt.
TEST(IsMountPointByTable, AFolderOnTheSameVolumeIsNoRoot) {
  testing::TempDir dir;
  fs::create_directories(dir / "a/b");
  fs::create_directory_symlink(dir / "a/b", dir / "same_volume");
  for (const fs::path& p : {dir / "a", dir / "a/b", dir / "same_volume"})
    EXPECT_FALSE(is_mount_point_by_table(p)) << p;
  for (const fs::path& p : {fs::path("/"), fs::path("/proc/"), fs::path("/proc/./")})
    EXPECT_TRUE(is_mount_point_by_table(p)) << p;
}

// A phone's path names no file: it is taken as written and lies on no mount.
TEST(RealPathsOfNoFile, ARelativePathIsTakenAsWritten) {
  for (const fs::path p : {"iphone:APL", "iphone:LCK#kilitli"}) {
    EXPECT_EQ(real_path_of(p), p);
    EXPECT_EQ(mount_point_holding(p, read_mounts()), fs::path()) << p;
    EXPECT_EQ(mount_point_of(p), "/") << p;
    EXPECT_FALSE(is_mount_point_by_table(p)) << p;
  }
}

}  // namespace
}  // namespace corvak
