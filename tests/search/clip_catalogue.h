#pragma once
// A migrated catalogue in memory with helpers that add clips by setting
// their columns, for the listing, filter and count tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/migration.h"
#include "db/sqlite.h"
#include "support/temp_home.h"

namespace corvak::testing {

class ClipCatalogueTest : public HomeTest {
 protected:
  void SetUp() override {
    auto opened = db::Connection::open_in_memory();
    ASSERT_TRUE(opened);
    db_ = std::make_unique<db::Connection>(std::move(*opened));
    ASSERT_TRUE(db::migrate_catalogue(*db_, db::PreMigrationBackup::NotWanted));
  }

  db::Connection& db() { return *db_; }

  void sql(const std::string& text) {
    auto done = db_->exec(text);
    ASSERT_TRUE(done) << done.error().message << "\n" << text;
  }

  // A live clip; `columns` is a SET list such as "width = 1920, height = 1080".
  std::int64_t add(const std::string& path, const std::string& columns = "") {
    auto done = db_->execute(
        "INSERT INTO files (path, file_name, size, mtime, created_at) VALUES (?1, ?2, 1000, 1, 0)",
        path, path.substr(path.rfind('/') + 1));
    EXPECT_TRUE(done) << done.error().message;
    const std::int64_t id = db_->last_insert_rowid();
    if (!columns.empty()) sql("UPDATE files SET " + columns + " WHERE id = " + std::to_string(id));
    return id;
  }

  void decide(std::int64_t id, const std::string& kind, const std::string& value) {
    auto done = db_->execute(
        "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (?1, ?2, ?3, 0)", id, kind,
        value);
    ASSERT_TRUE(done) << done.error().message;
  }

  // The live ids a condition over f keeps, by id.
  std::vector<std::int64_t> matching(const std::string& condition) {
    auto stmt = db_->prepare("SELECT f.id FROM files f WHERE f.deleted_at IS NULL " + condition +
                             " ORDER BY f.id");
    EXPECT_TRUE(stmt) << (stmt ? "" : stmt.error().message) << "\n" << condition;
    std::vector<std::int64_t> ids;
    if (!stmt) return ids;
    for (;;) {
      auto row = stmt->step();
      EXPECT_TRUE(row) << (row ? "" : row.error().message);
      if (!row || !*row) break;
      ids.push_back(stmt->column_int64(0));
    }
    return ids;
  }

  std::unique_ptr<db::Connection> db_;
};

}  // namespace corvak::testing
