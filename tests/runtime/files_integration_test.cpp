// The no-replace rename on a real volume without hard links. Needs root and a
// kernel with vfat; skips with the reason otherwise.
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/files.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class VfatVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a vfat image needs root";
    image_ = dir_ / "card.img";
    mount_ = dir_ / "card";
    fs::create_directory(mount_);
    const std::string make = "truncate -s 16M '" + image_.string() + "' && mkfs.vfat '" +
                             image_.string() + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "mkfs.vfat is not available (dosfstools)";
    const std::string mount = "mount -o loop '" + image_.string() + "' '" + mount_.string() +
                              "' 2>/dev/null";
    if (std::system(mount.c_str()) != 0) {
      GTEST_SKIP() << "this kernel cannot mount a vfat loop image here";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
  }
  testing::TempDir dir_;
  fs::path image_, mount_;
  bool mounted_ = false;
};

TEST_F(VfatVolume, NoReplaceHoldsWithAndWithoutTheExclusiveRename) {
  for (auto mode : {files_detail::ForcedFallback::None,
                    files_detail::ForcedFallback::NoExclusiveRename}) {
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
