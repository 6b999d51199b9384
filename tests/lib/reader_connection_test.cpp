// Long reads on a connection of their own: the same catalogue file as the
// state's, learnt once under the lock, never waiting for that lock again;
// a catalogue in memory, a missing state and a poisoned lock keep their
// answers.
#include "app/reader_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "app/app.h"
#include "app/app_state.h"
#include "app/dispatcher.h"
#include "lib/file_catalogue.h"
#include "lib/lib_test_support.h"

namespace corvak::lib {
using namespace corvak::app;
namespace {

app::CommandCall call_of(std::shared_ptr<app::App> app) {
  app::CommandCall call;
  call.name = "auto_filters";
  call.app = std::move(app);
  return call;
}

using ReaderConnection = testing::FileCatalogueTest;

TEST_F(ReaderConnection, ReadsWhatTheSharedConnectionCommittedAndWritesNothing) {
  add_clip("/a.mov");
  auto reader = app::open_reader_connection(call_of(app_));
  ASSERT_TRUE(reader) << reader.error();
  ASSERT_TRUE(*reader);
  EXPECT_EQ((*reader)->query_int64("SELECT COUNT(*) FROM files"), 1);
  add_clip("/b.mov");
  EXPECT_EQ((*reader)->query_int64("SELECT COUNT(*) FROM files"), 2);
  EXPECT_FALSE((*reader)->exec("DELETE FROM files"));
  // Temp tables of its own are allowed: the filter counts write theirs there.
  EXPECT_TRUE(
      (*reader)->exec("CREATE TEMP TABLE t (id INTEGER PRIMARY KEY); INSERT INTO t VALUES (1)"));
}

TEST_F(ReaderConnection, OnceTheFileIsKnownItOpensWhileAnotherHoldsTheLock) {
  ASSERT_TRUE(app::open_reader_connection(call_of(app_)));
  auto held = state_->catalogue.lock();
  ASSERT_TRUE(held);
  auto opened =
      std::async(std::launch::async, [&] { return app::open_reader_connection(call_of(app_)); });
  ASSERT_EQ(opened.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto reader = opened.get();
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_TRUE(*reader);
}

// The library's counters are read on a reader too: the listing asked at the
// same moment is not kept waiting behind them, nor they behind a write.
TEST_F(ReaderConnection, TheLibraryCountsAnswerWhileAnotherHoldsTheLock) {
  add_clip("/a.mov");
  add_clip("/b.mov");
  ASSERT_TRUE(app::open_reader_connection(call_of(app_)));
  auto held = state_->catalogue.lock();
  ASSERT_TRUE(held);
  auto stats = testing::call_command(app_, "library_stats");
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ((*stats)["count"], 2);
  EXPECT_EQ((*stats)["sirada"], 2);
}

TEST_F(ReaderConnection, AnotherStateLearnsItsOwnFile) {
  ASSERT_TRUE(app::open_reader_connection(call_of(app_)));
  auto other_app = std::make_shared<app::App>();
  auto memory = db::Connection::open_in_memory();
  ASSERT_TRUE(memory);
  auto other = testing::state_over(*other_app, std::move(*memory));
  auto reader = app::open_reader_connection(call_of(other_app));
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_FALSE(*reader);  // in memory: the caller reads under the lock
}

TEST(ReaderConnectionAnswers, NoStateAndAPoisonedLockAreAnsweredAsUnderTheLock) {
  auto app = std::make_shared<app::App>();
  auto none = app::open_reader_connection(call_of(app));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), app::state_missing_text("auto_filters"));

  auto memory = db::Connection::open_in_memory();
  ASSERT_TRUE(memory);
  auto state = testing::state_over(*app, std::move(*memory));
  state->catalogue.poison();
  auto poisoned = app::open_reader_connection(call_of(app));
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error(), kPoisonedLock);
}

}  // namespace
}  // namespace corvak::lib
