// The trash on real volumes mounted where removable media go.
#include "trash/trash.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/trash.h"
#include "support/mounts.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// /media/<user>/<name> is where the desktop mounts cards; the tests mount
// their own volumes there under a name of this process.
fs::path media_root() { return fs::path("/media") / ("corvak-test-" + std::to_string(::getpid())); }

TEST(FreeNameInFolder, NumbersBeforeTheExtension) {
  testing::TempDir dir;
  for (const char* n : {"clip.mov", ".hidden", "a.b.c", "plain"}) write_file(dir / n, "x");
  write_file(dir / "clip 2.mov", "x");
  EXPECT_EQ(free_name_in_folder(dir.path(), "new.mov"), "new.mov");
  EXPECT_EQ(free_name_in_folder(dir.path(), "clip.mov"), "clip 3.mov");
  EXPECT_EQ(free_name_in_folder(dir.path(), ".hidden"), ".hidden 2");
  EXPECT_EQ(free_name_in_folder(dir.path(), "a.b.c"), "a.b 2.c");
  EXPECT_EQ(free_name_in_folder(dir.path(), "plain"), "plain 2");
}

TEST(MoveToTrash, FileInTheHomeGoesToTheHomeTrash) {
  testing::TempHome home;
  write_file(home.path() / "clip.mov", "x");
  const auto moved = move_to_trash(home.path() / "clip.mov");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_FALSE(fs::exists(home.path() / "clip.mov"));
  EXPECT_EQ(*moved, home.path() / ".local/share/Trash/files/clip.mov");
  EXPECT_EQ(read_file(home.path() / ".local/share/Trash/files/clip.mov"), "x");
  EXPECT_EQ(move_to_trash(home.path() / "clip.mov").error(), "dosya bulunamadı");
}

TEST(MoveToTrash, ExfatVolumeWithoutATrashFolderKeepsTheFile) {
  testing::ImageMount card("exfat", "", media_root() / "CARD");
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  write_file(card.path() / "A001.MOV", "footage");
  EXPECT_EQ(trash_support_for_path(card.path() / "A001.MOV"), TrashSupport::None);
  EXPECT_EQ(move_to_trash(card.path() / "A001.MOV").error(),
            "bu birimde geri alınabilir çöp kutusu yok — dosya yerinde bırakıldı");
  EXPECT_EQ(read_file(card.path() / "A001.MOV"), "footage");
}

TEST(MoveToTrash, UnpluggedVolumeIsUndetermined) {
  EXPECT_EQ(trash_support_for_path(media_root() / "GONE/A001.MOV"), TrashSupport::Undetermined);
}

TEST(MoveIntoTrashFolder, WritesTheRestoreRecordAndNeverReplaces) {
  testing::TempDir dir;
  write_file(dir / "a b.mov", "new");
  fs::create_directories(dir / "Trash/files");
  write_file(dir / "Trash/files/a b.mov", "older");
  const auto moved = move_into_trash_folder(dir / "a b.mov", dir / "Trash", "a b.mov");
  ASSERT_FALSE(moved);
  EXPECT_EQ(read_file(dir / "a b.mov"), "new");
  EXPECT_FALSE(fs::exists(dir / "Trash/info/a b.mov.trashinfo"));
  const auto second = move_into_trash_folder(dir / "a b.mov", dir / "Trash", "a b 2.mov");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(read_file(dir / "Trash/files/a b 2.mov"), "new");
  const std::string info = read_file(dir / "Trash/info/a b 2.mov.trashinfo");
  EXPECT_NE(info.find("Path=" + dir.path().string() + "/a%20b.mov\n"), std::string::npos) << info;
}

}  // namespace
}  // namespace corvak
