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
  EXPECT_EQ(read_setting(db, "ui.textSize"), "");
  must(write_setting(db, "ui.textSize", "large"));
  EXPECT_EQ(read_setting(db, "ui.textSize"), "large");
  EXPECT_EQ(must(db.query_int64("SELECT count(*) FROM settings WHERE key = 'ui.textSize'")), 1);
}

TEST_F(SettingsTest, ReadsNeverFail) {
  Connection empty = must(Connection::open_in_memory());
  EXPECT_EQ(read_setting(empty, "ui.tema"), std::nullopt);
  EXPECT_FALSE(write_setting(empty, "ui.tema", "koyu"));
  must(db.exec("INSERT INTO settings (key, value) VALUES ('blob', x'00ff')"));
  EXPECT_EQ(read_setting(db, "blob"), std::nullopt);
}

TEST_F(SettingsTest, ThemeWords) {
  EXPECT_EQ(get_tema(db), "koyu");
  for (const auto& [stored, read] : std::vector<std::pair<const char*, const char*>>{
           {"KOYU", "koyu"}, {"dark", "koyu"}, {"acik", "acik"}, {"sistem", "sistem"}}) {
    must(write_setting(db, "ui.tema", stored));
    EXPECT_EQ(get_tema(db), read) << stored;
  }
  EXPECT_EQ(set_tema(db, "acik"), Tema::Acik);
  EXPECT_EQ(read_setting(db, "ui.tema"), "acik");
  for (const char* bad : {"Koyu", " koyu", "light", ""}) {
    EXPECT_EQ(set_tema(db, bad), std::unexpected(std::string("bilinmeyen tema: ") + bad));
  }
  EXPECT_EQ(read_setting(db, "ui.tema"), "acik");
}

TEST_F(SettingsTest, ACatalogueFailureIsTheSetTemaError) {
  Connection empty = must(Connection::open_in_memory());
  auto set = set_tema(empty, "koyu");
  ASSERT_FALSE(set);
  EXPECT_NE(set.error().find("no such table"), std::string::npos);
}

TEST_F(SettingsTest, CameraClockOffsetsInKeyOrder) {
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
