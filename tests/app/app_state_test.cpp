/*
 * Checks the small pieces the app's threads share: flag and counter holds, the state handed to the
 * app once, event payloads, the media channel and a lock that can be poisoned. The holds are left
 * by a throw as well as normally, and the shared value is read afterwards. make_state gives a
 * fresh in-memory catalogue on each call, so no test sees another's data.
 */
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "app/app.h"

namespace corvak::lib {
using namespace corvak::app;
namespace {

std::shared_ptr<app::AppState> make_state() {
  auto db = db::Connection::open_in_memory();
  EXPECT_TRUE(db.has_value());
  // rx is destroyed when this function returns, so the state's sender has no receiver; a test that
  // needs one must make its own channel.
  auto [tx, rx] = app::IncomingMediaChannel::make();
  return std::make_shared<app::AppState>(std::move(tx), "thumbs", std::move(*db));
}

TEST(AppState, OnlyOneMutationHoldsTheFlagAndItIsFreedOnEveryPath) {
  auto state = make_state();
  {
    auto winner = app::FlagHold::try_take(state->mutation_running);
    ASSERT_TRUE(winner);
    EXPECT_FALSE(app::FlagHold::try_take(state->mutation_running));
  }
  EXPECT_FALSE(state->mutation_running);
  try {
    auto winner = app::FlagHold::try_take(state->mutation_running);
    ASSERT_TRUE(winner);
    // The throw leaves the holder's scope with no explicit release, so only its destructor can
    // lower the flag.
    throw std::runtime_error("mutation failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(state->mutation_running);
}

TEST(AppState, CountersAreLoweredOnFailurePathsToo) {
  auto state = make_state();
  try {
    app::CountedScope running(state->user_jobs_running);
    EXPECT_EQ(state->user_jobs_running, 1u);
    throw std::runtime_error("job failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(state->user_jobs_running, 0u);
}

TEST(AppState, TheFirstHandOverStaysAndALookupBeforeItIsRefused) {
  app::App app;
  EXPECT_EQ(app.try_state(), nullptr);
  try {
    app.state();
    FAIL() << "a lookup before the hand-over must not succeed";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "state() called before manage() for corvak_lib::AppState");
  }
  auto first = make_state();
  EXPECT_TRUE(app.manage(first));
  // The second state is refused, and the lookup below must still give the first.
  EXPECT_FALSE(app.manage(make_state()));
  EXPECT_EQ(app.state(), first);
  EXPECT_TRUE(first->window_focused);
  EXPECT_FALSE(first->stopping);
}

// The page reads some payloads by their members' order (the byte progress
// of a trash run is {"done","total","hedef"}): emit passes it on as written.
TEST(AppEvents, APayloadReachesTheListenerInTheOrderItWasWritten) {
  std::vector<std::string> heard;
  app::App app([&](const std::string& name, const nlohmann::ordered_json& payload) {
    heard.push_back(name + " " + payload.dump());
  });
  nlohmann::ordered_json progress;
  progress["done"] = 1;
  progress["total"] = 4;
  progress["hedef"] = "/b";
  app.emit("bayt_ilerleme", progress);
  // Plain nlohmann::json sorts members by key and would give a before z, so the payload has to
  // stay an ordered_json all the way.
  app.emit("liste", {{"z", 1}, {"a", 2}});
  app.emit("sayi", nlohmann::json(3));
  app.emit("bos");
  EXPECT_EQ(heard, (std::vector<std::string>{R"(bayt_ilerleme {"done":1,"total":4,"hedef":"/b"})",
                                             R"(liste {"z":1,"a":2})", "sayi 3", "bos null"}));
}

TEST(IncomingMediaChannel, SendsReachTheReceiverUntilItIsGone) {
  auto [tx, rx] = app::IncomingMediaChannel::make();
  // Held by pointer so that the test can destroy the receiver midway and see send turn false.
  auto receiver = std::make_unique<app::IncomingMediaChannel::Receiver>(std::move(rx));
  EXPECT_TRUE(tx.send(app::FileEvent{{"/a"}}));
  auto got = receiver->try_recv();
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(std::holds_alternative<app::FileEvent>(*got));
  EXPECT_EQ(std::get<app::FileEvent>(*got).paths, std::vector<std::filesystem::path>{"/a"});
  receiver.reset();
  EXPECT_FALSE(tx.send(app::FileEvent{}));
}

}  // namespace
}  // namespace corvak::lib

namespace corvak {
namespace {

TEST(GuardedTryLock, RefusesWhenHeldElsewhereOrPoisoned) {
  Guarded<int> value(1);
  {
    auto held = value.lock();
    // Tried from another thread, since a thread may not call try_lock on a standard mutex it
    // already holds. The join stays inside the block so that the lock is still held during the
    // try.
    std::thread other([&] { EXPECT_FALSE(value.try_lock().has_value()); });
    other.join();
  }
  EXPECT_TRUE(value.try_lock().has_value());
  value.poison();
  EXPECT_FALSE(value.try_lock().has_value());
}

}  // namespace
}  // namespace corvak
