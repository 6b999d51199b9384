// Long reads beside the catalogue lock: the lock is free while the read
// runs, so a synchronous command answers at once; the read sees the state
// its snapshot began on, what ran under the lock first included; a
// catalogue in memory reads under the lock as before, a poisoned lock
// answers its text, and the counts that key on the live connection give the
// same keys either way.
#include "app/read_beside.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "app/app.h"
#include "app/app_state.h"
#include "katalog/catalog_map.h"
#include "lib/file_catalogue.h"
#include "lib/lib_test_support.h"

namespace corvak::lib {
namespace {

class ReadBeside : public testing::FileCatalogueTest {
 protected:
  void SetUp() override {
    FileCatalogueTest::SetUp();
    add_clip("/a.mov");
  }
};

TEST_F(ReadBeside, ACommandAnswersWhileTheReadRunsAndTheReadKeepsItsSnapshot) {
  std::optional<std::int64_t> before, after;
  app::CommandResult answered;
  // Outside the read: were the lock held, it would finish once the read let go.
  std::future<app::CommandResult> other;
  auto read = app::read_beside_lock(*state_, [&](db::Connection& db) {
    before = db.query_int64("SELECT COUNT(*) FROM files").value_or(-1);
    // Another thread writes and a synchronous command answers meanwhile:
    // neither waits for this read.
    other = std::async(std::launch::async, [&] {
      add_clip("/b.mov");
      return testing::call_command(app_, "last_file_id");
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the lock is held while the read runs";
    answered = other.get();
    after = db.query_int64("SELECT COUNT(*) FROM files").value_or(-1);
  });
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(*answered, 2);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1) << "the read's snapshot began before the write";
  // The next read begins a new snapshot on the same kept connection.
  std::optional<std::int64_t> next;
  ASSERT_TRUE(app::read_beside_lock(*state_, [&](db::Connection& db) {
    next = db.query_int64("SELECT COUNT(*) FROM files").value_or(-1);
  }));
  EXPECT_EQ(next, 2);
}

TEST_F(ReadBeside, WhatRunsUnderTheLockComesFirstAndIsInTheSnapshot) {
  const db::Connection* live = nullptr;
  const db::Connection* reader = nullptr;
  bool table = false;
  auto read = app::read_beside_lock(
      *state_,
      [&](db::Connection& db) {
        reader = &db;
        table = db.query_int64("SELECT COUNT(*) FROM made_first").has_value();
      },
      [&](db::Connection& db) {
        live = &db;
        ASSERT_TRUE(db.exec("CREATE TABLE made_first (x)"));
      });
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(table);
  ASSERT_NE(live, nullptr);
  EXPECT_NE(reader, live) << "the read runs on a read connection";
}

TEST_F(ReadBeside, TheMapKeyIsTheOneTheLiveConnectionGives) {
  std::string under;
  {
    auto db = state_->catalogue.lock();
    ASSERT_TRUE(db);
    auto map = katalog::build_catalog_map(**db, "mtime", "desc", std::nullopt);
    ASSERT_TRUE(map) << map.error();
    under = (*map)["anahtar"];
  }
  auto beside = testing::call_command(app_, "catalog_map", {{"sort", "mtime"}, {"dir", "desc"}});
  ASSERT_TRUE(beside) << beside.error();
  EXPECT_EQ((*beside)["anahtar"], under);
  auto again = testing::call_command(app_, "catalog_map",
                                     {{"sort", "mtime"}, {"dir", "desc"}, {"onceki", under}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["degismedi"], true);
  add_clip("/b.mov");
  auto moved = testing::call_command(app_, "catalog_map",
                                     {{"sort", "mtime"}, {"dir", "desc"}, {"onceki", under}});
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ((*moved)["degismedi"], false);
  EXPECT_EQ((*moved)["noktalar"].size(), 2u);
}

TEST(ReadBesideAnswers, InMemoryTheReadHoldsTheLockAndAPoisonedLockAnswersItsText) {
  auto app = std::make_shared<app::App>();
  auto memory = db::Connection::open_in_memory();
  ASSERT_TRUE(memory);
  auto state = testing::state_over(*app, std::move(*memory));
  bool held_meanwhile = true;
  const db::Connection* live = nullptr;
  const db::Connection* read_on = nullptr;
  ASSERT_TRUE(app::read_beside_lock(
      *state,
      [&](db::Connection& db) {
        read_on = &db;
        held_meanwhile = !std::async(std::launch::async, [&] {
                            return state->catalogue.try_lock().has_value();
                          }).get();
      },
      [&](db::Connection& db) { live = &db; }));
  EXPECT_TRUE(held_meanwhile);
  EXPECT_EQ(read_on, live);

  state->catalogue.poison();
  bool ran = false;
  auto poisoned = app::read_beside_lock(
      *state, [&](db::Connection&) { ran = true; }, [&](db::Connection&) { ran = true; });
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error(), kPoisonedLock);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace corvak::lib
