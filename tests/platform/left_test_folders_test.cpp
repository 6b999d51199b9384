// The end of a test program takes away the temporary folders its tests left,
// but never a tree with a volume still mounted in it, and nothing at all
// after a failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/mounts.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"

namespace corvak::testing {
namespace {

namespace fs = std::filesystem;

fs::path folder_with_a_file(const fs::path& at) {
  fs::create_directories(at / "inner");
  write_file(at / "inner" / "a.txt", "a");
  return at;
}

TEST(LeftTestFolders, AreRemovedOnlyWhenEveryTestPassed) {
  TempDir root;
  const std::vector<fs::path> left = {folder_with_a_file(root / "one"),
                                      folder_with_a_file(root / "two"), root / "never-made"};
  remove_left_folders(left, /*all_passed=*/false);
  EXPECT_TRUE(fs::exists(left[0] / "inner" / "a.txt"));
  EXPECT_TRUE(fs::exists(left[1] / "inner" / "a.txt"));
  remove_left_folders(left, /*all_passed=*/true);
  EXPECT_FALSE(fs::exists(left[0]));
  EXPECT_FALSE(fs::exists(left[1]));
  EXPECT_TRUE(fs::exists(root.path()));
}

TEST(LeftTestFolders, OneWithAVolumeMountedBelowItIsKept) {
  struct Case {
    const char* folder;
    const char* below;
  };
  // The kernel lists mount points with spaces and tabs escaped.
  for (const Case c :
       {Case{"held", "vol"}, Case{"held", "deep/er/vol"}, Case{"held with space", "vol"},
        Case{"held\twith tab", "vol"}, Case{"held", ""}}) {
    TempDir root;
    const fs::path held = folder_with_a_file(root / c.folder);
    // A sibling whose name the mount point merely starts with goes as usual.
    const std::string name(c.folder);
    const fs::path prefix = folder_with_a_file(root / name.substr(0, name.size() - 1));
    const fs::path at = *c.below ? held / c.below : held;
    TmpfsMount volume("1M", at);
    if (!volume.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    write_file(volume / "on-the-volume.txt", "keep me");
    remove_left_folders({held, prefix}, /*all_passed=*/true);
    EXPECT_EQ(read_file(volume / "on-the-volume.txt"), "keep me") << c.folder << " / " << c.below;
    EXPECT_FALSE(fs::exists(prefix)) << c.folder << " / " << c.below;
  }
}

}  // namespace
}  // namespace corvak::testing
