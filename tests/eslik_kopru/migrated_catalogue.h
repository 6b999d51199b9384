#pragma once
// A migrated catalogue in memory for the package tests, filled with SQL text.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/migration.h"
#include "db/sqlite.h"

namespace corvak::eslik_kopru {

class MigratedCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Connection::open_in_memory();
    ASSERT_TRUE(opened);
    ASSERT_TRUE(db::migrate_catalogue(*opened, db::PreMigrationBackup::NotWanted));
    db.emplace(std::move(*opened));
  }
  void sql(const std::string& text) { ASSERT_TRUE(db->exec(text)) << text; }
  std::optional<db::Connection> db;
};

}  // namespace corvak::eslik_kopru
