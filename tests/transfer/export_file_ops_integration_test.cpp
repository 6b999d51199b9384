// The per-file operations lent to the export, on real small volumes.
#include "transfer/export_file_ops.h"

#include <gtest/gtest.h>

#include "db/migration.h"
#include "support/mounts.h"
#include "support/temp_dir.h"
#include "transfer/environment.h"

namespace corvak::transfer {
namespace {
using testing::read_file;
using testing::write_file;

TEST(ExportFileOps, VolumeAndSpaceTests) {
  testing::TmpfsMount vol("1M");
  if (!vol.mounted()) GTEST_SKIP() << "mounting tmpfs needs root";
  testing::TempDir plain;
  auto db = db::Connection::open_in_memory();
  ASSERT_TRUE(db);
  // The connection moves into the guard, and db is not used afterwards. The guard is declared
  // before ops and so outlives it.
  Guarded<db::Connection> catalogue(std::move(*db));
  const auto ops = export_file_ops(catalogue);
  // The out directory is never created, so the answer has to work for a path that does not exist
  // yet. 8 MiB cannot fit in 1 MiB and gives the volume's name; 1024 bytes fit and give nullopt.
  EXPECT_EQ(ops.target_space_short(vol / "out/clip.mov", 8 << 20), "vol");
  EXPECT_EQ(ops.target_space_short(vol / "out/clip.mov", 1024), std::nullopt);
  EXPECT_FALSE(ops.target_volume_gone(vol.path()));
  EXPECT_FALSE(ops.target_volume_gone(std::nullopt));
  // An ordinary directory that exists but is no mount point counts as gone, so existence alone
  // does not prove that the volume is there.
  EXPECT_TRUE(ops.target_volume_gone(plain.path()));
  EXPECT_EQ(ops.source_volume_gone({vol.path(), plain / "CARD"}), "CARD");
  EXPECT_EQ(ops.source_volume_gone({vol.path()}), std::nullopt);
  EXPECT_EQ(relative_path_text("/a/b/c.mov", "/a"), "b/c.mov");
  // A path outside the base comes back whole, not as a chain of parent steps.
  EXPECT_EQ(relative_path_text("/x/c.mov", "/a"), "/x/c.mov");
}

TEST(ExportFileOps, VerifiedCopyReportsUnderTheFileNameAndPathUpdateUsesTheCatalogue) {
  testing::TempDir dir;
  std::vector<std::string> words;
  Environment env;
  // The callback writes into the local words, so the environment is reset below before the test
  // ends.
  env.report_stage = [&](const std::string& name, std::string_view word, std::uint64_t,
                         std::uint64_t) { words.push_back(name + ":" + std::string(word)); };
  set_environment(std::move(env));
  auto db = db::Connection::open_in_memory();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted));
  ASSERT_TRUE(
      db->exec("INSERT INTO files (id, path, file_name, size, created_at) VALUES (1, '/a/x.mov', "
               "'x.mov', 1, 0)"));
  Guarded<db::Connection> catalogue(std::move(*db));
  const auto ops = export_file_ops(catalogue);
  write_file(dir / "x.mov", "x");
  ASSERT_TRUE(ops.verified_copy(dir / "x.mov", dir / "out.mov", [](std::uint64_t) {}));
  set_environment({});
  EXPECT_EQ(read_file(dir / "out.mov"), "x");
  // Searches for one entry, so other reported stages do not matter. The name must be the target's,
  // out.mov, not the source's, x.mov.
  EXPECT_NE(std::ranges::find(words, "out.mov:dogrulama"), words.end());
  ASSERT_TRUE(ops.update_catalogue_path(1, "/b/y.mov", "y.mov"));
  // Reads back through the same guarded connection, which shows that the update reached this
  // catalogue's row.
  auto c = catalogue.lock();
  EXPECT_EQ((*c)->query_optional_text("SELECT path FROM files WHERE id = 1").value(), "/b/y.mov");
}

}  // namespace
}  // namespace corvak::transfer
