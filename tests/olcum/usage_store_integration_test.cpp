/*
 * Follows usage measurements from memory to the server: counts, milestones and outcome events are
 * stored in the catalogue, built into a summary, posted, and subtracted once the server confirms.
 * Consent decides whether the store keeps or drops them, and alpha.measurement_sent_at paces the
 * sends. The fixture uses an in-memory database, hand-set clocks and battery, and a real HTTP
 * exchange with a loopback server. Counts and events waiting in memory are shared by the process,
 * so they are emptied around each test.
 */
#include <gtest/gtest.h>

#include "app/outcome_counts.h"
#include "db/migration.h"
#include "db/settings.h"
#include "https/curl.h"
#include "karma/karma.h"
#include "olcum/usage_sender.h"
#include "olcum/usage_store.h"
#include "runtime/guarded.h"
#include "runtime/usage_counts.h"
#include "support/loopback_http.h"
#include "support/temp_home.h"

namespace corvak {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;

// One hour into day 20000 since the epoch, the same day number the tests pass to
// persist_usage_measurements.
constexpr std::int64_t kNow = 20000 * 86400 + 3600;

class UsageStore : public testing::HomeTest {
 protected:
  void SetUp() override {
    auto opened = db::Connection::open_in_memory();
    ASSERT_TRUE(opened);
    ASSERT_TRUE(db::migrate_catalogue(*opened, db::PreMigrationBackup::NotWanted));
    catalogue.emplace(std::move(*opened));
    app::outcome_detail::reset_for_tests();
    olcum::sender_detail::reset_battery_window();
    (void)take_usage_counts();
    (void)take_usage_milestones();
    // These readings capture the fixture, so TearDown has to put the system ones back before the
    // object is destroyed; otherwise later calls would read through a dangling pointer.
    app::set_measurement_readings({[this] { return unix_now; }, [this] { return uptime; },
                                   [] { return false; }, [] { return false; }});
  }
  void TearDown() override {
    app::set_measurement_readings(app::system_measurement_readings());
    app::outcome_detail::reset_for_tests();
    (void)take_usage_counts();
  }
  db::Connection& db() { return **catalogue->lock(); }
  std::int64_t count(std::string_view sql) { return *db().query_int64(sql); }
  void queue_events(int from, int to) {
    app::with_pending_outcome_events([&](app::PendingOutcomeEvents& queue) {
      for (int i = from; i < to; ++i)
        queue.emplace_back("k" + std::to_string(i), R"({"n":)" + std::to_string(i) + "}");
    });
  }
  void consent() {
    ASSERT_TRUE(db::write_setting(db(), "alpha.measurement", "1"));
    ASSERT_TRUE(db::write_setting(db(), "alpha.measurement_id", std::string(32, 'a')));
  }
  // The lambdas read the fixture's fields at call time, so a test can move unix_now, uptime or
  // battery after building the environment and the next cycle sees it.
  olcum::UsageSenderEnv env() {
    olcum::UsageSenderEnv e;
    e.with_catalogue = [this](const std::function<void(db::Connection&)>& use) {
      auto guard = catalogue->lock();
      if (!guard) return false;
      use(**guard);
      return true;
    };
    e.unix_seconds = [this] { return unix_now; };
    e.uptime = [this] { return uptime; };
    e.battery = [this] { return battery; };
    e.base_url = [this] { return server.base(); };
    e.post = [this](std::string_view url, std::string_view body) {
      auto reply = https::post_json(url, body);
      // Runs after the server has answered but before the sender gets the reply, which is the
      // moment when stored counts can still change under an unconfirmed send.
      if (during_post) during_post();
      return reply;
    };
    e.hardware = [] { return std::string("Linux deneme"); };
    e.sleep = [](std::chrono::seconds) {};
    return e;
  }

  std::optional<Guarded<db::Connection>> catalogue;
  std::int64_t unix_now = kNow;
  std::chrono::steady_clock::time_point uptime{std::chrono::hours(100)};
  BatteryState battery;
  LoopbackServer server;
  std::function<void()> during_post;
};

TEST_F(UsageStore, WithoutConsentNothingIsStoredAndMemoryIsEmptied) {
  add_usage_count("arama.toplam", 3);
  record_usage_milestone("acilis");
  app::record_outcome_event(app::OutcomeStage::Tarama, false, "ffmpeg.1", std::nullopt, {});
  // Passing false still drains the queues: what was gathered without consent must not turn up in
  // the tables if consent comes later. The first-opening time is not kept either.
  ASSERT_TRUE(olcum::persist_usage_measurements(db(), false, 20000));
  for (const char* table : {"alfa_olcum", "alfa_olcum_gun", "alfa_olay"})
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  EXPECT_TRUE(take_usage_counts().empty());
  EXPECT_TRUE(take_usage_milestones().empty());
  app::with_pending_outcome_events(
      [](app::PendingOutcomeEvents& queue) { EXPECT_TRUE(queue.empty()); });
  EXPECT_FALSE(db::read_setting(db(), "alpha.ilk_acilis"));
}

TEST_F(UsageStore, CountsAddUpEventsKeepTheNewestFiveHundredAndTheirFirstText) {
  ASSERT_TRUE(olcum::persist_usage_measurements(db(), true, 20000));
  EXPECT_EQ(count("SELECT COUNT(*) FROM alfa_olcum_gun"), 0);  // nothing counted: no day row

  add_usage_count("a.b", 2);
  ASSERT_TRUE(olcum::persist_usage_measurements(db(), true, 20000));
  add_usage_count("a.b", 5);
  ASSERT_TRUE(olcum::persist_usage_measurements(db(), true, 20001));
  // 2 + 5 = 7: one row per key across days, while the day table gains a row for each day that
  // counted something.
  EXPECT_EQ(count("SELECT deger FROM alfa_olcum WHERE anahtar = 'a.b'"), 7);
  EXPECT_EQ(count("SELECT COUNT(*) FROM alfa_olcum_gun"), 2);

  queue_events(0, 600);
  ASSERT_TRUE(olcum::persist_usage_measurements(db(), true, 20001));
  // 600 queued against a limit of 500 drops the oldest hundred, k0 to k99, so the lowest rowid
  // left is k100.
  EXPECT_EQ(count("SELECT COUNT(*) FROM alfa_olay"), 500);
  EXPECT_EQ(*db().query_optional_text("SELECT anahtar FROM alfa_olay ORDER BY rowid LIMIT 1"),
            "k100");

  app::with_pending_outcome_events(
      [](app::PendingOutcomeEvents& q) { q.emplace_back("k599", R"({"yeni":1})"); });
  ASSERT_TRUE(olcum::persist_usage_measurements(db(), true, 20001));
  EXPECT_EQ(*db().query_optional_text("SELECT json FROM alfa_olay WHERE anahtar = 'k599'"),
            R"({"n":599})");
}

TEST_F(UsageStore, MilestonesAreCountedOnceInTheirBucket) {
  struct Row {
    std::int64_t since_first;
    const char* bucket;
  };
  // Ages are in seconds, bucket names in minutes, and a limit belongs to the next bucket: 599 s is
  // under 10 minutes, 600 s is not; 604800 s is exactly 10080 minutes.
  const Row rows[] = {
      {599, "lt10"}, {600, "lt60"}, {86399, "lt1440"}, {604799, "lt10080"}, {604800, "ge10080"}};
  for (const Row& row : rows) {
    (void)db().exec("DELETE FROM settings WHERE key LIKE 'alpha.%'");
    ASSERT_TRUE(
        db::write_setting(db(), "alpha.ilk_acilis", std::to_string(kNow - row.since_first)));
    record_usage_milestone("ilk_karar");
    ASSERT_TRUE(olcum::persist_usage_measurements(db(), true, 20000));
    // The second record must add nothing: alpha.huni.ilk_karar already holds the time of the
    // first, and the sum stays 1.
    record_usage_milestone("ilk_karar");
    ASSERT_TRUE(olcum::persist_usage_measurements(db(), true, 20000));
    const std::string key = std::string("huni.ilk_karar.") + row.bucket;
    EXPECT_EQ(count("SELECT COALESCE(SUM(deger), 0) FROM alfa_olcum WHERE anahtar LIKE 'huni.%'"),
              1)
        << key;
    EXPECT_EQ(
        *db().query_optional_text("SELECT anahtar FROM alfa_olcum WHERE anahtar LIKE 'huni.%'"),
        key);
    EXPECT_EQ(db::read_setting(db(), "alpha.huni.ilk_karar"), std::to_string(kNow));
    (void)db().exec("DELETE FROM alfa_olcum");
  }
}

TEST_F(UsageStore, SummaryTakesTheFirstThousandValidKeysAndTheParsedEvents) {
  consent();
  ASSERT_TRUE(db::write_setting(db(), "alpha.measurement_sent_at", "123"));
  for (int i = 0; i < 1200; ++i) {
    char key[16];
    // Zero padding makes text order equal number order, so the first thousand keys are exactly
    // k.0000 to k.0999.
    std::snprintf(key, sizeof key, "k.%04d", i);
    ASSERT_TRUE(
        db().execute("INSERT INTO alfa_olcum (anahtar, deger) VALUES (?1, 1)", std::string(key)));
  }
  // All three sort before k.0000, so finding that key first shows they were dropped for a capital
  // letter, a zero and a negative value, not cut off by the limit.
  ASSERT_TRUE(db().exec("INSERT INTO alfa_olcum VALUES ('A.kotu', 5), ('bos', 0), ('eksi', -3)"));
  // An array is accepted as well as an object; text that does not parse is left out of both the
  // events and event_keys.
  ASSERT_TRUE(db().exec(
      "INSERT INTO alfa_olay VALUES ('e1', '{\"a\":1}'), ('e2', 'bozuk'), ('e3', '[2]')"));
  ASSERT_TRUE(db().exec("INSERT INTO alfa_olcum_gun VALUES (7), (5)"));
  auto summary = olcum::build_measurement_summary(db(), "Linux deneme");
  ASSERT_TRUE(summary) << summary.error();
  ASSERT_EQ(summary->sayaclar.size(), 1000u);
  EXPECT_EQ(summary->sayaclar.front().first, "k.0000");
  EXPECT_EQ(summary->sayaclar.back().first, "k.0999");
  EXPECT_EQ(summary->days, (std::vector<std::int64_t>{5, 7}));
  EXPECT_EQ(summary->event_keys, (std::vector<std::string>{"e1", "e3"}));
  const auto doc = olcum::summary_json(*summary);
  std::vector<std::string> members;
  for (const auto& [key, _] : doc.items()) members.push_back(key);
  // The member order is part of the check, and it is not alphabetical, so summary_json needs a
  // JSON type that keeps insertion order.
  EXPECT_EQ(members, (std::vector<std::string>{"kimlik", "surum", "donanim", "katalog", "gun",
                                               "gonderim", "sayaclar", "olaylar"}));
  // Built from the id and the last send time, so it stays the same until a confirmed send moves
  // that time: retries of one send share a value.
  EXPECT_EQ(doc["gonderim"], hex16(xxh64_of(std::string(32, 'a') + ":123")));
  EXPECT_EQ(doc["katalog"], "0-99");
  EXPECT_EQ(doc["gun"], 2);
  EXPECT_EQ(doc["olaylar"].dump(), R"([{"a":1},[2]])");

  // The bad event is neither sent nor deleted after a confirmed send.
  ASSERT_TRUE(olcum::mark_summary_sent(db(), *summary, kNow));
  EXPECT_EQ(count("SELECT COUNT(*) FROM alfa_olay"), 1);
  // Just what the summary carried is taken off: 1200 keys minus the 1000 sent leaves 200 for the
  // next send.
  EXPECT_EQ(count("SELECT COUNT(*) FROM alfa_olcum WHERE anahtar LIKE 'k.%'"), 200);

  const std::pair<std::int64_t, const char*> sizes[] = {
      {99, "0-99"}, {100, "100-999"}, {9999, "1000-9999"}, {10000, "10000+"}};
  for (const auto& [files, cls] : sizes)
    EXPECT_EQ(olcum::catalogue_size_class(files), cls) << files;
}

TEST_F(UsageStore, SenderNeedsTheFirstSendTimeAndADayBetweenSends) {
  consent();
  server.answer(200, R"({"received":true})");
  olcum::UsageSenderState state;
  add_usage_count("a.b", 1);
  EXPECT_EQ(olcum::usage_sender_cycle(env(), state), std::nullopt);
  EXPECT_EQ(server.request_count(), 0);  // no alpha.measurement_sent_at: nothing goes
  EXPECT_EQ(count("SELECT deger FROM alfa_olcum WHERE anahtar = 'a.b'"), 1);

  // One second short of a day; moving the clock by one second below makes it exactly 86400 and the
  // send goes out.
  ASSERT_TRUE(db::write_setting(db(), "alpha.measurement_sent_at", std::to_string(kNow - 86399)));
  EXPECT_EQ(olcum::usage_sender_cycle(env(), state), std::nullopt);
  EXPECT_EQ(server.request_count(), 0);

  unix_now = kNow + 1;
  EXPECT_EQ(olcum::usage_sender_cycle(env(), state), std::nullopt);
  EXPECT_EQ(server.request_count(), 1);
  EXPECT_TRUE(server.last_request().starts_with("POST /v1/measurement HTTP/1.1\r\n"))
      << server.last_request();
  // 1 stored minus 1 sent is 0, and a row at zero is removed rather than kept.
  EXPECT_EQ(count("SELECT COUNT(*) FROM alfa_olcum"), 0);
  EXPECT_EQ(db::read_setting(db(), "alpha.measurement_sent_at"), std::to_string(kNow + 1));
  EXPECT_NE(log_text().find("alfa ölçümü gönderildi: 1 sayaç, 1 gün"), std::string::npos)
      << log_text();
}

TEST_F(UsageStore, AnUnconfirmedSendWaitsSixHoursAndAConfirmedOneSubtractsWhatWasSent) {
  consent();
  ASSERT_TRUE(db::write_setting(db(), "alpha.measurement_sent_at", std::to_string(kNow - 86400)));
  add_usage_count("a.b", 4);
  // The string "true" is not the boolean true, so status 200 alone does not confirm the send and
  // the counts stay.
  server.answer(200, R"({"received":"true"})");
  olcum::UsageSenderState state;
  EXPECT_EQ(olcum::usage_sender_cycle(env(), state), "sunucu ölçümü aldığını doğrulamadı");
  EXPECT_EQ(state.next_try, kNow + 21600);
  EXPECT_NE(log_text().find("alfa ölçümü gönderilemedi: sunucu ölçümü aldığını doğrulamadı"),
            std::string::npos);

  server.answer(200, R"({"received":true})");
  unix_now = kNow + 21599;
  EXPECT_EQ(olcum::usage_sender_cycle(env(), state), std::nullopt);
  EXPECT_EQ(server.request_count(), 1);

  // Counts that arrive while the request is under way stay for the next send.
  during_post = [this] { ASSERT_TRUE(db().exec("UPDATE alfa_olcum SET deger = deger + 3")); };
  unix_now = kNow + 21600;
  EXPECT_EQ(olcum::usage_sender_cycle(env(), state), std::nullopt);
  EXPECT_EQ(server.request_count(), 2);
  const auto sent = nlohmann::json::parse(
      server.last_request().substr(server.last_request().find("\r\n\r\n") + 4));
  EXPECT_EQ(sent["sayaclar"], (nlohmann::json{{"a.b", 4}}));
  // 4 stored, 3 added during the request, 4 subtracted: 3 remain. Deleting the sent row outright
  // would lose them.
  EXPECT_EQ(count("SELECT deger FROM alfa_olcum WHERE anahtar = 'a.b'"), 3);

  const std::pair<std::string, std::string> bases[] = {{"", "ölçüm adresi yok"},
                                                       {"   ", "ölçüm adresi yok"}};
  for (const auto& [base, error] : bases) {
    auto e = env();
    e.base_url = [base] { return base; };
    // A fresh state has no six-hour wait and the added day satisfies the interval, so the address
    // is the one thing left to stop the cycle.
    olcum::UsageSenderState fresh;
    unix_now += 86400;
    EXPECT_EQ(olcum::usage_sender_cycle(e, fresh), error);
  }
}

TEST_F(UsageStore, BatteryDrainIsCountedAfterHalfAnHourWithEnoughWork) {
  consent();
  struct Row {
    std::chrono::seconds window;
    std::uint64_t work_ms;
    std::uint8_t end_percent;
    std::optional<std::string> key;
  };
  // The rate is percent per hour from a start of 90: down 10 in 1800 s is 20, below 40; down 50 in
  // 3600 s is 50. A window one second short or work one millisecond short counts nothing, and a
  // charge that rose to 95 falls in the lowest bucket.
  const Row rows[] = {
      {1800s, 900'000, 80, "guc.pil_dusus_saat.lt40"},
      {1799s, 900'000, 80, std::nullopt},
      {1800s, 899'999, 80, std::nullopt},
      {3600s, 1'800'000, 40, "guc.pil_dusus_saat.ge40"},
      {1800s, 900'000, 95, "guc.pil_dusus_saat.lt5"},
  };
  for (const Row& row : rows) {
    // The window is process state and uptime keeps growing between rows, so each row must begin a
    // new window.
    olcum::sender_detail::reset_battery_window();
    battery = {std::nullopt, 90, true, BatteryMode::Tam};
    olcum::UsageSenderState state;
    (void)olcum::usage_sender_cycle(env(), state);  // the window starts
    app::add_on_battery_work_ms(row.work_ms);
    uptime += row.window;
    battery.percent = row.end_percent;
    (void)olcum::usage_sender_cycle(env(), state);
    std::optional<std::string> counted;
    for (const auto& [key, n] : take_usage_counts())
      if (key.starts_with("guc.pil_dusus_saat.")) counted = key;
    EXPECT_EQ(counted, row.key) << row.window.count() << " s, " << row.work_ms << " ms";
  }
}

}  // namespace
}  // namespace corvak
