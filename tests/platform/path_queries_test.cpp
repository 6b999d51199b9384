// File presence, the error key of a failing file operation, the data-volume
// reserve and the small name and time helpers.
#include "platform/path_queries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "runtime/error_text.h"
#include "support/temp_dir.h"
#include "support/without_file_override.h"

namespace fs = std::filesystem;

namespace corvak {
namespace {

using testing::TempDir;
using testing::write_file;

// Checks the path helpers mostly against real files in a temporary folder, where the reason a
// lookup fails decides the answer: a dangling link and a path below a plain file both count as
// missing. The free-space verdict takes its byte count as an argument, so no disk has to be
// filled.
TEST(FilePresenceTest, States) {
  TempDir dir;
  write_file(dir / "clip.mov", "abc");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_EQ(std::get<FilePresent>(file_presence(dir / "clip.mov")).size, 3u);
  EXPECT_TRUE(std::holds_alternative<FileMissing>(file_presence(dir / "dangling")));
  EXPECT_TRUE(std::holds_alternative<FileMissing>(file_presence(dir / "clip.mov" / "inside")));
}

TEST(FileErrorKeyTest, KeysByCause) {
  TempDir dir;
  write_file(dir / "clip.mov", "abc");
  EXPECT_EQ(file_error_key(dir / "clip.mov", "error.backend.file_missing"), std::nullopt);
  EXPECT_EQ(file_error_key(dir / "gone.mov", "error.backend.file_missing"),
            "error.backend.dosya_bulunamadi");
  // Here the folders above the file are absent too, and the caller's fallback key comes back,
  // unlike for a file gone from a folder that still exists.
  EXPECT_EQ(file_error_key("/media/nobody/CARD/clip.mov", "error.backend.file_missing"),
            "error.backend.file_missing");
  fs::create_directory(dir / "locked");
  ::chmod((dir / "locked").c_str(), 0);
  // Mode 0 does not stop a process with root's file override, so the check runs without it. The
  // mode is restored afterwards so that the temporary folder can be cleared.
  EXPECT_TRUE(testing::run_without_file_override([&] {
    EXPECT_EQ(file_error_key(dir / "locked" / "clip.mov", "x"), "error.backend.dosya_izin_yok");
  }));
  ::chmod((dir / "locked").c_str(), 0700);
}

TEST(DataVolumeSpaceTest, TheReserveItselfIsTooLittle) {
  TempDir dir;
  testing::ScopedEnv state("XDG_STATE_HOME", dir.path().string());
  EXPECT_EQ(data_volume_space_verdict(std::nullopt), std::nullopt);
  EXPECT_EQ(data_volume_space_verdict(kDataVolumeReserveBytes + 1), std::nullopt);
  // The bound is inclusive: one byte more passes, the exact reserve is refused.
  EXPECT_EQ(data_volume_space_verdict(kDataVolumeReserveBytes),
            error_key_message("error.backend.disk_full", {{"free", "5"}}));
  // The message shows whole GB, here 4, while the log keeps one decimal, 4.3.
  EXPECT_EQ(data_volume_space_verdict(4300000000),
            error_key_message("error.backend.disk_full", {{"free", "4"}}));
  EXPECT_NE(
      testing::read_file(dir / "Corvak" / "corvak.log").find("dahili diskte yer kalmadı (4.3 GB)"),
      std::string::npos);
}

TEST(PathNamesTest, NamesAncestorsAndHex) {
  EXPECT_EQ(display_file_name("/"), "/");
  EXPECT_EQ(path_file_name("/"), "");
  EXPECT_EQ(display_file_name("/x/a.mov"), "a.mov");
  EXPECT_EQ(path_file_name("/x/a.mov"), "a.mov");
  // A lone 0xff byte is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(path_file_name("/x/\xff.mov"), "\xEF\xBF\xBD.mov");
  TempDir dir;
  // Neither "new" nor "sub" exists, so the climb takes two steps.
  EXPECT_EQ(nearest_existing_ancestor(dir / "new" / "sub"), dir.path());
  const std::byte bytes[] = {std::byte{0x0a}, std::byte{0xff}};
  EXPECT_EQ(hex_lower(bytes), "0aff");
  EXPECT_TRUE(is_startup_disk_alias("/"));
  EXPECT_FALSE(is_startup_disk_alias(dir.path()));
  raise_quiet_until();
  EXPECT_GE(quiet_until_ms(), unix_time_secs() * 1000 + 4000);
}

}  // namespace
}  // namespace corvak
