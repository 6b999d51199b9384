/*
 * Gives each test a private home folder and builds small, predictable catalogues in it.
 * make_catalogue writes a closed, single-file database, and start_app then opens the live one and
 * hands its connection to an application state. The usual order is therefore SetUp,
 * make_catalogue, start_app. Events sent by the application are collected under a mutex and read
 * back as a copy.
 */
#pragma once
// A data folder of the test's own with a live catalogue in an application
// state, and small catalogues to back up and restore.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "db/catalogue_open.h"
#include "runtime/files.h"
#include "support/temp_dir.h"

namespace corvak::isler::testing {

namespace fs = std::filesystem;

// Counts matches that do not overlap: "aa" occurs once in "aaa". The piece must not be empty,
// because the search moves on by its length.
inline std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos;
       at = text.find(piece, at + piece.size()))
    ++n;
  return n;
}

inline void write_file_at(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  corvak::testing::write_file(path, text);
}

// ASSERT_TRUE only leaves this helper. The failure is recorded, but the calling function carries
// on with its next statement.
inline void must(const db::SqlResult<void>& done) { ASSERT_TRUE(done) << done.error().message; }

// Files (`n` live ones, named by `tag`), `decided` of them with a state
// decision and a rating, `collections` collections.
inline void fill_catalogue(db::Connection& db, const std::string& tag, int n, int decided,
                           int collections) {
  for (int i = 0; i < n; ++i) {
    must(
        db.execute("INSERT INTO files (path, file_name, size, mtime, signature, created_at) VALUES "
                   "(?1, ?2, 1, 1, 's', 1)",
                   "/" + tag + "/" + std::to_string(i), tag + std::to_string(i)));
    // Read before the decisions are inserted, since each successful insert changes the last row
    // id.
    const auto id = db.last_insert_rowid();
    // Each decided file gets two rows, so n = 3 with decided = 2 gives 3 files and 4 decisions. A
    // value above n has no further effect.
    if (i < decided) {
      must(
          db.execute("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (?1, "
                     "'state', 'keep', 1)",
                     id));
      must(db.execute(
          "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (?1, 'rating', '4', 1)",
          id));
    }
  }
  for (int c = 0; c < collections; ++c) {
    must(db.execute("INSERT INTO collections (name, created_at) VALUES (?1, 1)",
                    tag + "-k" + std::to_string(c)));
  }
}

// Throws instead of asserting, because gtest's fatal assertions cannot be used in a function that
// returns a value.
inline db::Connection open_or_die(const fs::path& path) {
  auto opened = db::open_catalogue(path);
  if (!opened) throw std::runtime_error(opened.error().text());
  return std::move(*opened);
}

inline void make_catalogue(const fs::path& path, const std::string& tag, int n, int decided,
                           int collections,
                           const std::vector<std::pair<std::string, std::string>>& settings = {}) {
  auto db = open_or_die(path);
  fill_catalogue(db, tag, n, decided, collections);
  for (const auto& [k, v] : settings)
    must(db.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", k, v));
  // Folds the write-ahead log into the main file and leaves WAL mode, so the catalogue is one file
  // that can be copied or counted on its own.
  must(db.exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode = DELETE"));
}

class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_env_.emplace("HOME", home_.path().string());
    data_env_.emplace("XDG_DATA_HOME", (home_.path() / "data").string());
    state_env_.emplace("XDG_STATE_HOME", (home_.path() / "state").string());
    ASSERT_TRUE(ensure_app_support_dir());
  }
  fs::path data() const { return app_support_dir(); }
  fs::path live() const { return data() / "corvak.db"; }
  fs::path home() const { return home_.path(); }
  std::string log_text() const {
    return corvak::testing::read_file(home_.path() / "state" / "Corvak" / "corvak.log");
  }

  // The application with its state over the live catalogue; events are kept.
  std::shared_ptr<app::App> start_app() {
    // The callback keeps a pointer to the fixture, so the application must not send events after
    // the fixture is gone.
    auto app = std::make_shared<app::App>(
        [this](const std::string& name, const nlohmann::json& payload) {
          std::lock_guard lock(events_mutex_);
          events_.emplace_back(name, payload);
        },
        1, 1);
    auto opened = db::set_aside_corrupt_catalogue(live());
    if (!opened) throw std::runtime_error(opened.error().text());
    auto [tx, rx] = app::IncomingMediaChannel::make();
    // The receiving end is kept in the fixture so that it outlives this call. A second start_app
    // replaces it, and the first application loses its receiver.
    receiver_.emplace(std::move(rx));
    app->manage(std::make_shared<app::AppState>(std::move(tx), data() / "thumbs",
                                                std::move(opened->connection)));
    return app;
  }
  std::vector<std::pair<std::string, nlohmann::json>> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

 private:
  // Declared before the environment overrides, so it is destroyed after them.
  corvak::testing::TempDir home_;
  std::optional<corvak::testing::ScopedEnv> home_env_, data_env_, state_env_;
  std::optional<app::IncomingMediaChannel::Receiver> receiver_;
  std::mutex events_mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

}  // namespace corvak::isler::testing
