#pragma once
// A test's own data folder with a live catalogue opened the way the
// application opens it (pragmas, migration, change hooks).
#include <gtest/gtest.h>

#include <optional>

#include "db/catalogue_fixture.h"
#include "db/catalogue_open.h"
#include "support/temp_dir.h"

namespace corvak::db::testing {

class LiveCatalogueTest : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    data_.emplace("XDG_DATA_HOME", folder().string());
    auto opened = set_aside_corrupt_catalogue(file("corvak.db"));
    ASSERT_TRUE(opened) << opened.error().text();
    db_.emplace(std::move(opened->connection));
  }
  Connection& db() { return *db_; }

 private:
  std::optional<corvak::testing::ScopedEnv> data_;
  std::optional<Connection> db_;
};

}  // namespace corvak::db::testing
