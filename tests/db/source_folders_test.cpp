// The scanned folders follow their files: moved with them, kept while their
// card is unplugged, forgotten once nothing live is left under them.
#include <gtest/gtest.h>

#include <filesystem>

#include "db/catalogue_fixture.h"
#include "db/file_rows.h"
#include "db/migration.h"

namespace fs = std::filesystem;

namespace corvak::db {
namespace {

using testing::must;

class SourceFoldersTest : public testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    // The catalogue lives in memory, while file() gives paths on disk, because relocation depends
    // on which folders really exist.
    ASSERT_TRUE(migrate_catalogue(db, PreMigrationBackup::NotWanted));
  }
  void source(const std::string& path, std::int64_t scanned = 1) {
    must(db.execute("INSERT INTO sources (path, last_scan_at) VALUES (?1, ?2)", path, scanned));
  }
  void live_file(const std::string& path) {
    must(db.execute(
        "INSERT INTO files (path, file_name, size, mtime, created_at) VALUES (?1, 'f', 1, 1, 1)",
        path));
  }
  std::vector<std::string> source_paths() {
    std::vector<std::string> paths;
    for (const auto& row : must(load_source_rows(db))) paths.push_back(row.path);
    return paths;
  }
  Connection db = testing::open_memory_catalogue();
};

TEST_F(SourceFoldersTest, AFolderMovedWholeIsFollowed) {
  const std::string old_folder = file("shoot").string();
  // Only the new place is created. The old "shoot" folder does not exist, which is what makes it
  // look moved.
  fs::create_directories(file("archive/shoot/day1"));
  source(old_folder);
  source(file("").string() + "/", 0);  // a wider, older source: the longest one is chosen
  // Both paths end in day1/a.mov. Taking that shared tail off leaves shoot and archive/shoot, the
  // pair by which the source is rewritten.
  must(relocate_source_folder(db, old_folder + "/day1/a.mov",
                              file("archive/shoot/day1/a.mov").string()));
  EXPECT_EQ(source_paths(),
            (std::vector<std::string>{file("archive/shoot").string(), file("").string() + "/"}));
}

TEST_F(SourceFoldersTest, AnUnpluggedCardIsLeftAlone) {
  // Nothing exists at this mount point and no live file is listed under it, yet the source must
  // stay: an absent card is not a deleted folder.
  source("/media/nobody/CARD/DCIM");
  must(relocate_source_folder(db, "/media/nobody/CARD/DCIM/a.mov", file("a.mov").string()));
  EXPECT_EQ(source_paths(), (std::vector<std::string>{"/media/nobody/CARD/DCIM"}));
}

TEST_F(SourceFoldersTest, AGoneFolderStaysWhileLiveFilesRemainUnderIt) {
  const std::string gone = file("gone").string();
  source(gone);
  live_file(gone + "/b.mov");
  live_file(gone + "-other/c.mov");  // a neighbour with the same prefix does not count
  // The folder "elsewhere" does not exist on disk, so the source is not moved there. It stays
  // because b.mov is still live under it.
  must(relocate_source_folder(db, gone + "/a.mov", file("elsewhere/a.mov").string()));
  EXPECT_EQ(source_paths().size(), 1u);
  // Only b.mov is marked deleted. c.mov stays live under "gone-other", so the empty list below
  // also proves that the neighbour is not counted.
  must(db.exec("UPDATE files SET deleted_at = 1 WHERE path LIKE '%/b.mov'"));
  must(relocate_source_folder(db, gone + "/a.mov", file("elsewhere/a.mov").string()));
  EXPECT_TRUE(source_paths().empty());
}

}  // namespace
}  // namespace corvak::db
