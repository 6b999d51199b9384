#pragma once
// A migrated in-memory catalogue with foreign keys on, the log in a private
// folder, and small readers that turn rows into comparable texts.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "db/migration.h"
#include "db/sqlite.h"
#include "runtime/log.h"
#include "support/temp_dir.h"

namespace corvak::katalog::testing {

// Every row of the query, its columns joined by " " (NULL as "-").
inline std::vector<std::string> row_texts(db::Connection& db, const std::string& query) {
  std::vector<std::string> out;
  auto stmt = db.prepare(query);
  EXPECT_TRUE(stmt) << stmt.error().message << "\n" << query;
  if (!stmt) return out;
  while (stmt->step().value_or(false)) {
    std::string line;
    for (int c = 0; c < stmt->column_count(); ++c) {
      if (c) line += ' ';
      line += stmt->column_optional_text(c).value_or("-");
    }
    out.push_back(line);
  }
  return out;
}

class KatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Connection::open_in_memory();
    ASSERT_TRUE(opened);
    db_.emplace(std::move(*opened));
    ASSERT_TRUE(db::migrate_catalogue(*db_, db::PreMigrationBackup::NotWanted));
    ASSERT_TRUE(db_->exec("PRAGMA foreign_keys = ON"));
  }

  db::Connection& db() { return *db_; }

  void sql(const std::string& text) {
    auto done = db_->exec(text);
    ASSERT_TRUE(done) << done.error().message << "\n" << text;
  }
  // Clips 1..n with a name each ("clip1.mov" ...).
  void add_clips(int n) {
    for (int i = 1; i <= n; ++i) {
      sql("INSERT INTO files (id, path, file_name, size, created_at) VALUES (" + std::to_string(i) +
          ", '/m/clip" + std::to_string(i) + ".mov', 'clip" + std::to_string(i) + ".mov', 1, 1)");
    }
  }
  std::vector<std::string> rows(const std::string& query) { return row_texts(*db_, query); }
  std::string one(const std::string& query) {
    auto r = rows(query);
    return r.empty() ? "<no row>" : r.front();
  }
  std::vector<std::string> undo_rows() {
    return rows(
        "SELECT grup, tur, COALESCE(file_id, 'k' || koleksiyon_id), onceki, sonraki FROM "
        "eylemler ORDER BY id");
  }
  // Makes every insert into eylemler fail, as a broken undo log would.
  void break_undo_log() {
    sql("CREATE TEMP TRIGGER eylem_bozuk BEFORE INSERT ON eylemler BEGIN SELECT "
        "RAISE(ABORT, 'eylemler bozuk'); END");
  }
  std::vector<std::string> log_lines(const std::string& level) {
    std::ifstream in(log_file_path());
    std::vector<std::string> out;
    const std::string tag = "[" + level + "] ";
    for (std::string line; std::getline(in, line);)
      if (line.find(tag) != std::string::npos) out.push_back(line);
    return out;
  }

 private:
  corvak::testing::TempDir state_dir_;
  corvak::testing::ScopedEnv state_env_{"XDG_STATE_HOME", state_dir_.path().string()};
  std::optional<db::Connection> db_;
};

}  // namespace corvak::katalog::testing
