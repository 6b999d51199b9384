/*
 * Checks the services that the scan hands to the database layer: the counter for new clips and the
 * place lookup. The first test runs the real upsert against an in-memory catalogue and reads the
 * usage counts afterwards; the second compares place answers with the embedded gazetteer point by
 * point.
 */
#include "scan/catalogue_bridge.h"

#include <gtest/gtest.h>

#include "db/migration.h"
#include "db/migration_steps.h"
#include "runtime/usage_counts.h"
#include "scan/place_names.h"

namespace corvak {
namespace {

// The upsert the scan uses counts a newly catalogued clip once, a known one never.
TEST(CatalogueBridge, TheScansUpsertCountsNewClipsInTheUsageMeasurement) {
  auto db = db::Connection::open_in_memory();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted));
  (void)take_usage_counts();
  const db::UpsertServices services = scan::scan_upsert_services();
  ASSERT_TRUE(services.count_new_media);
  db::MediaRecord record;
  record.path = "/media/kart/A001.MOV";
  record.file_name = "A001.MOV";
  record.size = 10;
  record.mtime = 1;
  // These fields decide which counts rise: 3840x2160 is counted as 4k and the smpte2084 transfer
  // as HDR, while the camera left unset is counted as bilinmiyor.
  record.codec = "hevc";
  record.width = 3840;
  record.height = 2160;
  record.color_transfer = "smpte2084";
  ASSERT_TRUE(db::upsert_probed_file(*db, record, 100, services));
  ASSERT_TRUE(db::upsert_probed_file(*db, record, 101, services));
  // Both upserts ran since the counts were last taken, so counting the known path again would show
  // here as 2.
  const auto counts = take_usage_counts();
  EXPECT_EQ(counts.at("medya.klip"), 1u);
  EXPECT_EQ(counts.at("medya.codec.hevc"), 1u);
  EXPECT_EQ(counts.at("medya.boyut.4k"), 1u);
  EXPECT_EQ(counts.at("medya.hdr"), 1u);
  EXPECT_EQ(counts.at("medya.kamera.bilinmiyor"), 1u);
}

// The scan's services read the place data only when first asked, and answer
// exactly what the embedded gazetteer answers.
TEST(CatalogueBridge, TheScansPlacesAreTheEmbeddedGazetteers) {
  const db::MigrationServices migration = scan::scan_migration_services();
  const db::UpsertServices upsert = scan::scan_upsert_services();
  ASSERT_NE(migration.places, nullptr);
  ASSERT_EQ(migration.places, upsert.places);
  struct Point {
    std::optional<double> lat, lon;
  };
  // The list includes 0,0 and a missing latitude, where both sides must still agree.
  const Point points[] = {{41.0082, 28.9784}, {39.9208, 32.8541},      {48.8566, 2.3522},
                          {0.0, 0.0},         {std::nullopt, 28.9784}, {-33.8688, 151.2093}};
  bool some_place = false;
  for (const auto& [lat, lon] : points) {
    const auto expected = scan::embedded_gazetteer().place_for_coordinates(lat, lon);
    some_place = some_place || expected.has_value();
    EXPECT_EQ(migration.places->place_for_coordinates(lat, lon), expected);
  }
  // Without this the comparison would also pass if both sides found no place anywhere.
  EXPECT_TRUE(some_place);
}

}  // namespace
}  // namespace corvak
