// The update checks through corvak-driver against a feed on loopback: when a
// request is made at all, what is answered, and what the settings keep.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "support/driver_session.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace {

using corvak::testing::DriverSession;
using corvak::testing::LoopbackServer;
using corvak::testing::TempDir;
using nlohmann::json;

// Kept as text because the driver's stored setting is compared with it character for character;
// dumping a parsed object would sort the keys and no longer match.
constexpr const char* kNewer =
    R"({"version":"9.0.0","date":"2027-01-01","url":"https://e.example/r","notes":"n"})";
const json kNewerJson = json::parse(kNewer);

std::string now_text(long long offset = 0) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return std::to_string(s.count() + offset);
}

class UpdateCheck : public ::testing::Test {
 protected:
  // The constants file must exist before the driver starts, which is why the session is an
  // optional filled in here and not a plain member built before this body runs.
  UpdateCheck() {
    const auto constants = home / "constants.json";
    std::ofstream(constants) << json{{"feed_url", feed.base() + "/feed.json"}}.dump();
    session.emplace(home.path(), "CORVAK_DRIVER_CONSTANTS='" + constants.string() + "'");
  }
  // A missing "ok" is returned as null, the same value a check with nothing to report gives. The
  // EXPECT inside is what tells the two apart, so a test that expects nullptr still fails on an
  // error answer.
  json ok(const std::string& cmd, const json& args = json::object()) {
    const json answer = session->call(++id, cmd, args);
    EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer.dump();
    return answer.value("ok", json());
  }
  void set(const std::string& key, const std::string& value) {
    ok("set_setting", {{"key", key}, {"value", value}});
  }
  json get(const std::string& key) { return ok("get_setting", {{"key", key}}); }

  // Declaration order matters: members are destroyed in reverse, so the driver session ends before
  // its home folder and the feed go away.
  LoopbackServer feed;
  TempDir home;
  std::optional<DriverSession> session;
  int id = 0;
};

TEST_F(UpdateCheck, OnlyAnExactOneAllowsTheDailyCheck) {
  feed.answer(200, kNewer);
  // " 1" and "01" would pass if the setting were read as a number. The check is forced each time,
  // which shows that force overrides the waiting time but not the missing consent.
  for (const char* value : {"true", " 1", "01", "0"}) {
    set("updates.check_enabled", value);
    EXPECT_EQ(ok("check_for_updates", {{"force", true}}), nullptr) << value;
  }
  EXPECT_EQ(feed.request_count(), 0);
  set("updates.check_enabled", "1");
  // Called without arguments: "force" may be left out, and with no check time set by this test the
  // check counts as due.
  EXPECT_EQ(ok("check_for_updates"), kNewerJson);
  EXPECT_EQ(feed.request_count(), 1);
  EXPECT_NE(feed.last_request().find("User-Agent: Corvak"), std::string::npos)
      << feed.last_request();
  EXPECT_EQ(get("updates.available"), kNewer);
}

TEST_F(UpdateCheck, TheLastCheckTimeDecidesWhetherItIsDue) {
  feed.answer(200, kNewer);
  set("updates.check_enabled", "1");
  // A day is 86400 seconds, so a time 86390 back leaves ten seconds before the check falls due,
  // while one exactly a day old is due at once and can only get older. A time in the future is not
  // due, and a leading plus sign is still read as a number. Text that is no number, or twenty
  // digits that overflow 64 bits, counts as no usable time and the feed is asked.
  const struct {
    std::string last;
    bool asks;
  } rows[] = {
      // A busy machine can take seconds between writing a time and the check:
      // "not yet due" keeps a margin below the day.
      {now_text(-86390), false}, {now_text(+5000), false}, {"+" + now_text(-100), false},
      {now_text(-86400), true},  {"yesterday", true},      {"99999999999999999999", true},
  };
  for (const auto& row : rows) {
    set("updates.last_check_time", row.last);
    // The feed's count runs on through all rows, so each row is judged by the difference its own
    // check makes.
    const int before = feed.request_count();
    ok("check_for_updates", {{"force", false}});
    EXPECT_EQ(feed.request_count() - before, row.asks ? 1 : 0) << row.last;
  }
  // forced: asked whatever the time
  set("updates.last_check_time", now_text());
  const int before = feed.request_count();
  ok("check_for_updates", {{"force", true}});
  EXPECT_EQ(feed.request_count() - before, 1);
}

TEST_F(UpdateCheck, AnUnreadableFeedKeepsTheStoredUpdateAndTheLastTime) {
  set("updates.check_enabled", "1");
  set("updates.available", kNewer);
  set("updates.last_check_time", "1000");
  // Each row fails in one way: a good body under a 404, a redirect with no body, a package size
  // that is no whole number, a record lacking its notes, text after the closing brace, and bytes
  // that are not UTF-8.
  const struct {
    int status;
    std::string body;
  } feeds[] = {
      {404, kNewer},
      {301, ""},
      {200,
       R"({"version":"9.0.0","date":"d","url":"u","notes":"n","mac":{"url":"p","size":12.5,"sha256":"s","signature":"g"}})"},
      {200, R"({"version":"9.0.0","date":"d","url":"u"})"},
      {200, std::string(kNewer) + " x"},
      {200, "\xff\xfe"},
  };
  // The settings are written once, before the loop, and not restored between rows, so a row that
  // changed them would also upset the rows after it.
  for (const auto& f : feeds) {
    feed.answer(f.status, f.body);
    EXPECT_EQ(ok("check_for_updates_now"), (json{{"durum", "ulasilamadi"}}))
        << f.status << " " << f.body;
    // The two commands report the same failure differently: checking now says the feed was not
    // reached, while the ordinary check falls back to the update already stored.
    EXPECT_EQ(ok("check_for_updates", {{"force", true}}), kNewerJson) << f.status << " " << f.body;
    // The old time stays, so a failed check does not put off the next one by a day.
    EXPECT_EQ(get("updates.last_check_time"), "1000");
    EXPECT_EQ(get("updates.available"), kNewer);
  }
}

TEST_F(UpdateCheck, UpToDateOrNewerIsStored) {
  // A pre-release of the running version and a bare "1" are both answered as up to date. For a
  // newer version the stored text is rebuilt, not copied: unknown keys and a null "mac" are
  // dropped, the order becomes version, date, url, notes, and the leading "v" stays. A record sent
  // as an array is read by position and stored in the same object form.
  const struct {
    std::string body;
    json answer;
    json stored;
  } rows[] = {
      {R"({"version":"0.9.1","date":"d","url":"u","notes":"n"})", {{"durum", "guncel"}}, nullptr},
      {R"({"version":"0.9.1-rc.1","date":"d","url":"u","notes":"n"})",
       {{"durum", "guncel"}},
       nullptr},
      {R"({"version":"1","date":"d","url":"u","notes":"n"})", {{"durum", "guncel"}}, nullptr},
      {R"({"extra":1,"notes":"n","url":"u","date":"d","version":"v1.0.0","mac":null})",
       json::parse(
           R"({"durum":"yeni","bilgi":{"version":"v1.0.0","date":"d","url":"u","notes":"n"}})"),
       R"({"version":"v1.0.0","date":"d","url":"u","notes":"n"})"},
      {R"(["1.0.0","d","u","n",["https://e.example/p.zip",5,"ab","cd"]])",
       json::parse(
           R"({"durum":"yeni","bilgi":{"version":"1.0.0","date":"d","url":"u","notes":"n",)"
           R"("mac":{"url":"https://e.example/p.zip","size":5,"sha256":"ab","signature":"cd"}}})"),
       R"({"version":"1.0.0","date":"d","url":"u","notes":"n","mac":{"url":"https://e.example/p.zip","size":5,"sha256":"ab","signature":"cd"}})"},
  };
  // checking now never reads the consent
  set("updates.check_enabled", "0");
  // Both settings are reset for every row, so a null afterwards proves that an up-to-date answer
  // clears the older stored update, and a time other than "1000" proves that the check was
  // recorded.
  for (const auto& row : rows) {
    set("updates.available", kNewer);
    set("updates.last_check_time", "1000");
    feed.answer(200, row.body);
    EXPECT_EQ(ok("check_for_updates_now"), row.answer) << row.body;
    EXPECT_EQ(get("updates.available"), row.stored) << row.body;
    EXPECT_NE(get("updates.last_check_time"), "1000") << row.body;
  }
}

TEST_F(UpdateCheck, AStoredUpdateTheRunningVersionReachedIsNotAnswered) {
  set("updates.check_enabled", "1");
  set("updates.last_check_time", now_text());
  // The last check is set to now, so nothing is due and each answer comes from the stored text
  // alone. A record no newer than the running version, or one that cannot be read, answers null.
  for (const auto& [stored, answer] : std::initializer_list<std::pair<std::string, json>>{
           {kNewer, kNewerJson},
           {R"({"version":"0.9.1","date":"d","url":"u","notes":"n"})", nullptr},
           {"not a record", nullptr},
       }) {
    set("updates.available", stored);
    EXPECT_EQ(ok("check_for_updates"), answer) << stored;
  }
  EXPECT_EQ(feed.request_count(), 0);
}

TEST_F(UpdateCheck, EveryCheckThatAskedTheFeedIsCounted) {
  // Counters reach the preview only with the user's consent.
  set("alpha.measurement", "1");
  set("updates.check_enabled", "0");
  feed.answer(200, kNewer);
  EXPECT_EQ(ok("check_for_updates", {{"force", true}}), nullptr);
  set("updates.check_enabled", "1");
  EXPECT_EQ(ok("check_for_updates", {{"force", true}}), kNewerJson);
  // not due: no request, no count
  EXPECT_EQ(ok("check_for_updates", {{"force", false}}), kNewerJson);
  feed.answer(404, "");
  EXPECT_EQ(ok("check_for_updates_now"), (json{{"durum", "ulasilamadi"}}));
  feed.answer(200, R"({"version":"0.9.1","date":"d","url":"u","notes":"n"})");
  EXPECT_EQ(ok("check_for_updates_now"), (json{{"durum", "guncel"}}));
  EXPECT_EQ(feed.request_count(), 3);

  // The preview arrives as a string holding JSON, so it is parsed a second time here.
  const json preview = json::parse(ok("alpha_measurement_preview").get<std::string>());
  json counted = json::object();
  for (const auto& [name, count] : preview["sayaclar"].items())
    if (name.starts_with("guncelleme.")) counted[name] = count;
  // Three requests were made: one found a newer version, one got a 404 and one was up to date. The
  // last adds to the total only, which gives 3, 1 and 1.
  EXPECT_EQ(counted, (json{{"guncelleme.denetim", 3},
                           {"guncelleme.yeni_surum", 1},
                           {"guncelleme.hata.ulasilamadi", 1}}))
      << preview.dump();
}

TEST_F(UpdateCheck, StatusAndCancelWithoutADownload) {
  EXPECT_EQ(ok("update_status"), (json{{"tur", "bos"}}));
  EXPECT_EQ(ok("update_cancel"), nullptr);
  EXPECT_EQ(ok("update_status"), (json{{"tur", "bos"}}));
  // Sent without ok(), which would fail the test on the error answer expected here.
  const json wrong = session->call(++id, "check_for_updates", {{"force", "yes"}});
  EXPECT_TRUE(wrong.contains("err")) << wrong.dump();
}

TEST(UpdateSettingsFile, AFileTheDriverCannotUseStopsItBeforeAnyCommand) {
  for (const std::string text :
       {R"({"CORVAK_UPDATE_FEED_URL":"https://x/feed.json"})", R"({"host":1})", "not json"}) {
    TempDir home;
    std::ofstream(home / "constants.json") << text;
    DriverSession session(home.path(),
                          "CORVAK_DRIVER_CONSTANTS='" + (home / "constants.json").string() + "'");
    // Without a started process the exit status below would say nothing about the constants file.
    ASSERT_TRUE(session.started());
    EXPECT_EQ(session.close(), 2) << text;
  }
}

}  // namespace
