// The volume of a path inside SQL, on every kind of catalogue connection:
// a copy on a second card must never count as being on the first one.
#include "db/catalogue_functions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/catalogue_open.h"
#include "db/migration.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

// A null path is sent as a literal NULL, since a std::string cannot hold one. A failed query is
// reported here and then also gives no value, so the NULL case relies on the expectation below to
// tell the two apart.
std::optional<std::string> prefix_of(db::Connection& db, const char* path) {
  auto value = path ? db.query_optional_text("SELECT corvak_birim_oneki(?1)", std::string(path))
                    : db.query_optional_text("SELECT corvak_birim_oneki(NULL)");
  EXPECT_TRUE(value) << value.error().message;
  return value ? *value : std::nullopt;
}

TEST(CatalogueFunctions, VolumePrefixOfAPath) {
  auto db = db::Connection::open_in_memory();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted));
  struct Case {
    const char* path;
    std::optional<std::string> prefix;
  };
  // CARD and CARD2 share their first letters, and the closing slash keeps one from being a prefix
  // of the other. Paths outside the recognised mount folders, /Volumes among them, all fall to the
  // root.
  const std::vector<Case> cases = {
      {"/media/u/CARD/DCIM/A.MOV", "/media/u/CARD/"},
      {"/media/u/CARD2/A.MOV", "/media/u/CARD2/"},
      {"/run/media/u/SD/A.MOV", "/run/media/u/SD/"},
      {"/mnt/disk/a.mov", "/mnt/disk/"},
      {"/Volumes/Card/a.mov", "/"},
      {"/home/u/a.mov", "/"},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(prefix_of(*db, c.path), c.prefix) << (c.path ? c.path : "NULL");
}

TEST(CatalogueFunctions, ReadOnlyConnectionsHaveThemToo) {
  testing::TempDir dir;
  {
    // The inner block closes the writing connection first, so the function can only come from the
    // read-only opening itself.
    auto db = db::Connection::open(dir / "corvak.db", db::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted));
  }
  auto read_only = db::open_catalogue_read_only(dir / "corvak.db");
  ASSERT_TRUE(read_only) << read_only.error().message;
  EXPECT_EQ(prefix_of(*read_only, "/media/u/CARD/a"), "/media/u/CARD/");
}

}  // namespace
}  // namespace corvak
