// The trash on real volumes mounted where removable media go.
#include "trash/trash.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/desktop_trash.h"
#include "platform/volumes.h"
#include "support/mounts.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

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
  EXPECT_EQ(trash::free_name_in_folder(dir.path(), "new.mov"), "new.mov");
  EXPECT_EQ(trash::free_name_in_folder(dir.path(), "clip.mov"), "clip 3.mov");
  EXPECT_EQ(trash::free_name_in_folder(dir.path(), ".hidden"), ".hidden 2");
  EXPECT_EQ(trash::free_name_in_folder(dir.path(), "a.b.c"), "a.b 2.c");
  EXPECT_EQ(trash::free_name_in_folder(dir.path(), "plain"), "plain 2");
}

TEST(MoveToTrash, FileInTheHomeGoesToTheHomeTrash) {
  testing::TempHome home;
  write_file(home.path() / "clip.mov", "x");
  const auto moved = trash::move_to_trash(home.path() / "clip.mov");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_FALSE(fs::exists(home.path() / "clip.mov"));
  EXPECT_EQ(*moved, home.path() / ".local/share/Trash/files/clip.mov");
  EXPECT_EQ(read_file(home.path() / ".local/share/Trash/files/clip.mov"), "x");
  // A second move of the same path finds no file and comes back as an error, not as a success that
  // moved nothing.
  EXPECT_EQ(trash::move_to_trash(home.path() / "clip.mov").error(), "dosya bulunamadı");
}

// A fixed exFAT disk (an image here, not a card) gets the volume trash
// folder the desktop restores from, made when it is missing.
TEST(MoveToTrash, AFixedExfatDiskGetsItsOwnTrashFolder) {
  testing::TempHome home;
  testing::ImageMount disk("exfat", "", media_root() / "DATA");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  write_file(disk.path() / "A001.MOV", "footage");
  const fs::path trash = disk.path() / (".Trash-" + std::to_string(::getuid()));
  ASSERT_FALSE(fs::exists(trash));
  // Asking for support is enough to create the folder: it was missing one line earlier, and files
  // and info are there before a move has been requested.
  EXPECT_EQ(trash::trash_support_for_path(disk.path() / "A001.MOV"),
            trash::TrashSupport::Available);
  EXPECT_TRUE(fs::is_directory(trash / "files"));
  EXPECT_TRUE(fs::is_directory(trash / "info"));
  const auto moved = trash::move_to_trash(disk.path() / "A001.MOV");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_FALSE(fs::exists(disk.path() / "A001.MOV"));
  EXPECT_EQ(moved->parent_path(), trash / "files");
  EXPECT_EQ(read_file(*moved), "footage");
  // The record is looked up under the name the move returned, since the file may get another name
  // in the trash than it had on the disk.
  EXPECT_TRUE(fs::exists(trash / "info" / (moved->filename().string() + ".trashinfo")));
}

// A card keeps its files in place: a trash folder would go with the card.
TEST(MoveToTrash, AnExfatCardKeepsTheFileWithoutATrashFolder) {
  testing::TempDir media;
  set_test_media_root(media.path());
  testing::ImageMount card("exfat", "", media.path() / "CARD");
  if (!card.mounted()) {
    // The override outlives this test, so the skip path has to undo it as well.
    set_test_media_root({});
    GTEST_SKIP() << card.why_not();
  }
  write_file(card.path() / "A001.MOV", "footage");
  const auto moved = trash::move_to_trash(card.path() / "A001.MOV");
  // Reset before the first ASSERT on the result: a failing ASSERT returns at once and would leave
  // the override to later tests.
  set_test_media_root({});
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "bu birimde geri alınabilir çöp kutusu yok — dosya yerinde bırakıldı");
  EXPECT_EQ(read_file(card.path() / "A001.MOV"), "footage");
  EXPECT_FALSE(fs::exists(card.path() / (".Trash-" + std::to_string(::getuid()))));
}

TEST(MoveToTrash, UnpluggedVolumeIsUndetermined) {
  // Nothing exists below GONE, so the answer is neither a yes nor a no about a trash, but the
  // separate value for a volume that can't be asked.
  EXPECT_EQ(trash::trash_support_for_path(media_root() / "GONE/A001.MOV"),
            trash::TrashSupport::Undetermined);
}

TEST(MoveIntoTrashFolder, WritesTheRestoreRecordAndNeverReplaces) {
  testing::TempDir dir;
  write_file(dir / "a b.mov", "new");
  fs::create_directories(dir / "Trash/files");
  write_file(dir / "Trash/files/a b.mov", "older");
  // This call takes the name it is given and doesn't look for a free one. With the name taken it
  // must fail as a whole: the source keeps its bytes, and no info record stays behind for a file
  // that never arrived.
  const auto moved = move_into_trash_folder(dir / "a b.mov", dir / "Trash", "a b.mov");
  ASSERT_FALSE(moved);
  EXPECT_EQ(read_file(dir / "a b.mov"), "new");
  EXPECT_FALSE(fs::exists(dir / "Trash/info/a b.mov.trashinfo"));
  const auto second = move_into_trash_folder(dir / "a b.mov", dir / "Trash", "a b 2.mov");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(read_file(dir / "Trash/files/a b 2.mov"), "new");
  const std::string info = read_file(dir / "Trash/info/a b 2.mov.trashinfo");
  // Path names the place the file came from, not its name in the trash, with the blank written as
  // %20. The temp folder's own path is compared as it is, so it must hold no character that needs
  // escaping.
  EXPECT_NE(info.find("Path=" + dir.path().string() + "/a%20b.mov\n"), std::string::npos) << info;
}

}  // namespace
}  // namespace corvak
