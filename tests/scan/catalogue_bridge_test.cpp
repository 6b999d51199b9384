#include "scan/catalogue_bridge.h"

#include <gtest/gtest.h>

#include "db/migration.h"
#include "olcum/usage_counts.h"

namespace corvak {
namespace {

// The upsert the scan uses counts a newly catalogued clip once, a known one never.
TEST(CatalogueBridge, TheScansUpsertCountsNewClipsInTheUsageMeasurement) {
  auto db = db::Connection::open_in_memory();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted));
  (void)take_usage_counts();
  const db::UpsertServices services = scan_upsert_services();
  ASSERT_TRUE(services.count_new_media);
  db::MediaRecord record;
  record.path = "/media/kart/A001.MOV";
  record.file_name = "A001.MOV";
  record.size = 10;
  record.mtime = 1;
  record.codec = "hevc";
  record.width = 3840;
  record.height = 2160;
  record.color_transfer = "smpte2084";
  ASSERT_TRUE(db::upsert_probed_file(*db, record, 100, services));
  ASSERT_TRUE(db::upsert_probed_file(*db, record, 101, services));
  const auto counts = take_usage_counts();
  EXPECT_EQ(counts.at("medya.klip"), 1u);
  EXPECT_EQ(counts.at("medya.codec.hevc"), 1u);
  EXPECT_EQ(counts.at("medya.boyut.4k"), 1u);
  EXPECT_EQ(counts.at("medya.hdr"), 1u);
  EXPECT_EQ(counts.at("medya.kamera.bilinmiyor"), 1u);
}

}  // namespace
}  // namespace corvak
