#pragma once
// An application with a migrated catalogue in memory, for the passes that
// run over the application state, and small helpers to fill it.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "db/migration.h"
#include "db/sqlite.h"
#include "runtime/guarded.h"
#include "temp_home.h"

namespace corvak::testing {

// A migrated catalogue in memory behind the lock the application keeps it in.
inline void open_migrated_catalogue(std::optional<Guarded<db::Connection>>& catalogue) {
  auto opened = db::Connection::open_in_memory();
  ASSERT_TRUE(opened);
  ASSERT_TRUE(db::migrate_catalogue(*opened, db::PreMigrationBackup::NotWanted));
  catalogue.emplace(std::move(*opened));
}

class CatalogueStateTest : public HomeTest {
 protected:
  void SetUp() override {
    auto db = db::Connection::open_in_memory();
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted).has_value());
    auto [tx, rx] = app::IncomingMediaChannel::make();
    state_ = std::make_shared<app::AppState>(std::move(tx), root() / "thumbs", std::move(*db));
    app_->manage(state_);
  }

  db::Connection& db() { return **state_->catalogue.lock(); }
  std::int64_t count(const std::string& sql) { return db().query_int64(sql).value_or(-1); }
  void must(const db::SqlResult<void>& done) { ASSERT_TRUE(done) << done.error().message; }

  // A live file row; the file itself is written by the caller when needed.
  std::int64_t add_file(const std::string& path, std::int64_t size,
                        std::optional<std::string> signature = std::nullopt) {
    must(db().execute(
        "INSERT INTO files (path, file_name, size, mtime, signature, created_at) VALUES (?1, ?1, "
        "?2, 1, ?3, 0)",
        path, size, signature));
    return db().last_insert_rowid();
  }

  // Leaves the catalogue lock broken, as a failing holder would.
  void poison_catalogue_lock() {
    try {
      auto held = state_->catalogue.lock();
      throw std::runtime_error("failing holder");
    } catch (const std::runtime_error&) {
    }
  }

  // The page events the application sent, from any thread.
  std::vector<std::pair<std::string, nlohmann::json>> events() {
    std::lock_guard lock(*events_mutex_);
    return *events_;
  }

  std::shared_ptr<std::mutex> events_mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::pair<std::string, nlohmann::json>>> events_ =
      std::make_shared<std::vector<std::pair<std::string, nlohmann::json>>>();
  std::shared_ptr<app::App> app_ = std::make_shared<app::App>(
      [m = events_mutex_, e = events_](const std::string& name, const nlohmann::json& payload) {
        std::lock_guard lock(*m);
        e->emplace_back(name, payload);
      });
  std::shared_ptr<app::AppState> state_;
};

}  // namespace corvak::testing
