// The no-replace rename on real volumes without hard links: vfat, and exFAT
// (through FUSE where the kernel lacks it, which also has no exclusive
// rename). Needs root; skips with the reason otherwise.
#include <gtest/gtest.h>

#include "runtime/files.h"
#include "support/mounts.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class CardVolume : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!card_.mounted()) GTEST_SKIP() << card_.why_not();
  }
  testing::TempDir dir_;
  testing::ImageMount card_{GetParam(), "", dir_.path() / "card"};
  const fs::path& mount_ = card_.path();
};

INSTANTIATE_TEST_SUITE_P(FileSystems, CardVolume, ::testing::Values("vfat", "exfat"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(CardVolume, NoReplaceHoldsWithAndWithoutTheExclusiveRename) {
  for (auto mode :
       {files_detail::ForcedFallback::None, files_detail::ForcedFallback::NoExclusiveRename}) {
    files_detail::force_fallback(mode);
    write_file(mount_ / "A001.MOV", "clip");
    write_file(mount_ / "B001.MOV", "other");
    const auto refused = rename_no_replace(mount_ / "A001.MOV", mount_ / "B001.MOV");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, FsError::Kind::AlreadyExists);
    EXPECT_EQ(read_file(mount_ / "A001.MOV"), "clip");
    EXPECT_EQ(read_file(mount_ / "B001.MOV"), "other");

    // vfat has no hard links, so the fall-back takes the placeholder route.
    ASSERT_TRUE(rename_no_replace(mount_ / "A001.MOV", mount_ / "C001.MOV"));
    EXPECT_EQ(read_file(mount_ / "C001.MOV"), "clip");
    EXPECT_FALSE(fs::exists(mount_ / "A001.MOV"));
    fs::remove(mount_ / "B001.MOV");
    fs::remove(mount_ / "C001.MOV");
  }
  files_detail::force_fallback(files_detail::ForcedFallback::None);
}

}  // namespace
}  // namespace corvak
