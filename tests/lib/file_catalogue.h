/*
 * Opens and migrates a catalogue file in a temporary folder, then moves the connection into a
 * managed AppState that the tests reach through state_. The hand-over is a free function, so it
 * also works with another connection.
 */
#pragma once
// An application whose catalogue is a migrated file in WAL mode, as at a
// real start: its read connections open beside the live one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "app/app.h"
#include "app/app_state.h"
#include "db/migration.h"
#include "support/temp_dir.h"

namespace corvak::lib::testing {

// The channel's receiving end is dropped on return.
inline std::shared_ptr<app::AppState> state_over(app::App& app, db::Connection connection) {
  auto [tx, rx] = app::IncomingMediaChannel::make();
  auto state =
      std::make_shared<app::AppState>(std::move(tx), "/nonexistent/thumbs", std::move(connection));
  app.manage(state);
  return state;
}

class FileCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::Connection::open(dir_.path() / "corvak.db", db::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(db) << db.error().message;
    ASSERT_TRUE(db->exec("PRAGMA journal_mode = WAL"));
    ASSERT_TRUE(db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted));
    state_ = state_over(*app_, std::move(*db));
  }
  // ?1 is bound once and used twice, so the file name equals the full path.
  void add_clip(const std::string& path) {
    auto db = state_->catalogue.lock();
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->execute(
        "INSERT INTO files (path, file_name, size, mtime, created_at) VALUES (?1, ?1, 1, 1, 0)",
        path));
  }

  // Declared first, so it is destroyed last, after the fixture has let go of its state and
  // application.
  corvak::testing::TempDir dir_;
  std::shared_ptr<app::App> app_ = std::make_shared<app::App>();
  std::shared_ptr<app::AppState> state_;
};

}  // namespace corvak::lib::testing
