/*
 * Runs apply_camera_rules on a migrated in-memory catalogue holding two rules and four hand-made
 * clips, then reads each clip's camera back from the files table. The rule with the brand:
 * signature reaches a clip only if its name has the form of one already under the ruled camera,
 * while the mts|C rule needs no such clip. The name key behind this is checked directly at the
 * end.
 */
#include "db/camera_rules.h"

#include <gtest/gtest.h>

#include "db/catalogue_fixture.h"
#include "db/migration.h"

namespace corvak::db {
namespace {

TEST(CameraRules, BrandOnlyRulesReachOnlyClipsNamedLikeTheRuledOnes) {
  Connection db = testing::open_memory_catalogue();
  ASSERT_TRUE(migrate_catalogue(db, PreMigrationBackup::NotWanted));
  auto clip = [&](const std::string& path, const std::string& name, const std::string& signature,
                  std::optional<std::string> camera = std::nullopt) {
    EXPECT_TRUE(db.execute(
        "INSERT INTO files (path, file_name, size, mtime, created_at, camera_raw, signature) "
        "VALUES (?1, ?2, 1, 1, 1, ?3, ?4)",
        path, name, camera, signature));
    return db.last_insert_rowid();
  };
  ASSERT_TRUE(db.exec(
      "INSERT INTO camera_rules (signature, camera_raw) VALUES ('brand:isom/512/isom', 'Drone'), "
      "('mts|C', 'Sony');"));
  clip("/a/DJI_0001.MP4", "DJI_0001.MP4", "brand:isom/512/isom",
       "Drone");  // under the user's answer
  const auto same_kind = clip("/b/dji_0002.mp4", "dji_0002.mp4", "brand:isom/512/isom");
  const auto other_device = clip("/c/VID_0001.mp4", "VID_0001.mp4", "brand:isom/512/isom");
  const auto by_name = clip("/d/C0001.MTS", "C0001.MTS", "mts|C");

  auto given = apply_camera_rules(db);
  ASSERT_TRUE(given);
  // Counts the clips newly given a camera: the one already on Drone is left out, as is
  // VID_0001.mp4.
  EXPECT_EQ(*given, 2);
  auto camera = [&](std::int64_t id) {
    return db.query_optional_text("SELECT camera_raw FROM files WHERE id = ?1", id).value();
  };
  EXPECT_EQ(camera(same_kind), "Drone");
  EXPECT_EQ(camera(other_device), std::nullopt);
  EXPECT_EQ(camera(by_name), "Sony");

  // Lower-case extension, then the start of the name: GX010001 stops at its digits, RECORDING_01
  // is cut to eight characters, and A_B_ loses its last underscore.
  EXPECT_EQ(file_name_key("GX010001.MP4"), "mp4|GX");
  EXPECT_EQ(file_name_key("RECORDING_01.mp4"), "mp4|RECORDIN");
  EXPECT_EQ(file_name_key("A_B_.mov"), "mov|A_B");
}

}  // namespace
}  // namespace corvak::db
