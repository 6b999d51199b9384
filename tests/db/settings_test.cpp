// The settings table: missing rows, replaced values, the theme words and the
// camera-clock offsets.
#include "db/settings.h"

#include <gtest/gtest.h>

#include "db/catalogue_fixture.h"
#include "db/migration.h"

namespace corvak::db {
namespace {

using testing::must;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(migrate_catalogue(db, PreMigrationBackup::NotWanted)); }
  Connection db = testing::open_memory_catalogue();
};

TEST_F(SettingsTest, MissingEmptyAndReplacedValues) {
  EXPECT_EQ(read_setting(db, "ui.textSize"), std::nullopt);
  must(write_setting(db, "ui.textSize", ""));
  // A stored empty string is a value of its own and must not read as a missing row.
  EXPECT_EQ(read_setting(db, "ui.textSize"), "");
  must(write_setting(db, "ui.textSize", "large"));
  EXPECT_EQ(read_setting(db, "ui.textSize"), "large");
  EXPECT_EQ(must(db.query_int64("SELECT count(*) FROM settings WHERE key = 'ui.textSize'")), 1);
}

TEST_F(SettingsTest, ReadsNeverFail) {
  // This catalogue was never migrated, so it has no settings table. The read turns that failure
  // into "no value", while the write reports it.
  Connection empty = must(Connection::open_in_memory());
  EXPECT_EQ(read_setting(empty, "ui.tema"), std::nullopt);
  EXPECT_FALSE(write_setting(empty, "ui.tema", "koyu"));
  // A value stored as a blob is not text and reads as if the row were missing.
  must(db.exec("INSERT INTO settings (key, value) VALUES ('blob', x'00ff')"));
  EXPECT_EQ(read_setting(db, "blob"), std::nullopt);
}

// A plug-in's settings go by their literal prefix: "_" and "%" in an id are
// no wildcards, so a neighbour keeps its own. Unlike read_setting, the
// checked read and the removals report a failing catalogue.
TEST_F(SettingsTest, PrefixRemovalIsLiteralAndFailuresAreReported) {
  for (const char* key :
       {"plugin.a_b.x", "plugin.a_b.y", "plugin.aXb.x", "plugin.a%.x", "plugin.a"})
    must(write_setting(db, key, "1"));
  // With "_" as a wildcard this would also take plugin.aXb.x and return 3.
  EXPECT_EQ(must(delete_settings_with_prefix(db, "plugin.a_b.")), 2);
  // With "%" as a wildcard the surviving plugin.aXb.x would match as well and the count would be
  // 2.
  EXPECT_EQ(must(delete_settings_with_prefix(db, "plugin.a%.")), 1);
  EXPECT_EQ(must(delete_settings_with_prefix(db, "plugin.zz.")), 0);
  EXPECT_EQ(must(load_setting(db, "plugin.aXb.x")), "1");
  EXPECT_EQ(must(load_setting(db, "plugin.a")), "1");
  must(delete_setting(db, "plugin.a"));
  // A missing row is a success holding no value, which keeps it apart from the failures below.
  EXPECT_EQ(must(load_setting(db, "plugin.a")), std::nullopt);

  Connection empty = must(Connection::open_in_memory());
  EXPECT_FALSE(load_setting(empty, "ui.tema"));
  EXPECT_FALSE(delete_setting(empty, "ui.tema"));
  EXPECT_FALSE(delete_settings_with_prefix(empty, "plugin."));
}

TEST_F(SettingsTest, ThemeWords) {
  // With no row stored the answer is "koyu".
  EXPECT_EQ(get_tema(db), "koyu");
  for (const auto& [stored, read] : std::vector<std::pair<const char*, const char*>>{
           {"KOYU", "koyu"}, {"dark", "koyu"}, {"acik", "acik"}, {"sistem", "sistem"}}) {
    must(write_setting(db, "ui.tema", stored));
    EXPECT_EQ(get_tema(db), read) << stored;
  }
  EXPECT_EQ(set_tema(db, "acik"), Tema::Acik);
  EXPECT_EQ(read_setting(db, "ui.tema"), "acik");
  // Setting is stricter than reading: "KOYU" is understood when already stored, but "Koyu" is
  // refused here. The error repeats the refused word, and the stored "acik" survives every
  // attempt.
  for (const char* bad : {"Koyu", " koyu", "light", ""}) {
    EXPECT_EQ(set_tema(db, bad), std::unexpected(std::string("bilinmeyen tema: ") + bad));
  }
  EXPECT_EQ(read_setting(db, "ui.tema"), "acik");
}

TEST_F(SettingsTest, ACatalogueFailureIsTheSetTemaError) {
  Connection empty = must(Connection::open_in_memory());
  auto set = set_tema(empty, "koyu");
  ASSERT_FALSE(set);
  // The error of set_tema is plain text, so SQLite's own message has to be carried inside it.
  EXPECT_NE(set.error().find("no such table"), std::string::npos);
}

TEST_F(SettingsTest, CameraClockOffsetsInKeyOrder) {
  // Only whole, nonzero offsets that fit the integer range count, with a sign allowed. The
  // twenty-digit value is beyond 64 bits, one key has no camera name after the prefix, and the
  // last two differ from the prefix by case or by "_an". B-cam is written first, so the result
  // also shows the sorting.
  for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
           {"plugin.link.saat.B-cam", "-30"},
           {"plugin.link.saat.A-cam", "+3600"},
           {"plugin.link.saat.zero", "0"},
           {"plugin.link.saat.word", "soon"},
           {"plugin.link.saat.half", "1.5"},
           {"plugin.link.saat.big", "99999999999999999999"},
           {"plugin.link.saat.", "10"},
           {"PLUGIN.LINK.SAAT.upper", "10"},
           {"plugin.link.saat_an.x", "10"},
       }) {
    must(write_setting(db, key, value));
  }
  EXPECT_EQ(must(settings_with_prefix(db)), (std::vector<std::string>{"A-cam", "B-cam"}));
}

}  // namespace
}  // namespace corvak::db
