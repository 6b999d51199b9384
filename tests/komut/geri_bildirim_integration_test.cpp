// The crash record and the feedback report through corvak-driver, as the page
// calls them: the record file on disk, the request the service receives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "support/driver_session.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using corvak::testing::DriverSession;
using corvak::testing::LoopbackServer;
using corvak::testing::TempDir;
using nlohmann::json;

// Runs the crash record and feedback commands against a temporary home, with a loopback server in
// place of the service. Session numbers the calls and strips the id, so tests compare whole
// answers. Saved records are read back from disk, while sent reports are taken from the server's
// last request and split by body_of. An error like the two here is a text: a fixed prefix followed
// by JSON that holds a message key.
const std::string kSendError = R"(corvak:error:{"key":"feedback.error_send"})";
const std::string kNoUrlError = R"(corvak:error:{"key":"feedback.error_no_url"})";

// The version and system given here are dummies. The tests expect the driver to replace them with
// its own values before anything is sent.
json payload(const std::string& metin, const std::string& details = "") {
  return {{"tur", "feedback"},
          {"metin", metin},
          {"surum", "x"},
          {"macos_surumu", "y"},
          {"gunluk_ozeti", details}};
}

std::string read_file(const fs::path& path) { return corvak::testing::read_file(path); }

// The body starts after the first blank line of the raw request, four bytes past the match. A
// request without one gives an empty string, which then fails to parse as JSON.
std::string body_of(const std::string& request) {
  const auto end = request.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : request.substr(end + 4);
}

// The digest the xxhsum program prints for these bytes.
std::string xxhsum_of(const std::string& bytes, const fs::path& scratch) {
  const fs::path file = scratch / "joined.bin";
  std::ofstream(file, std::ios::binary) << bytes;
  // A separate program computes the digest, so the expected key does not come from the code under
  // test. -H1 selects the 64-bit XXH64, printed as 16 hex digits before the file name.
  FILE* p = ::popen(("xxhsum -H1 '" + file.string() + "'").c_str(), "r");
  char line[256] = {};
  const bool got = p && std::fgets(line, sizeof line, p);
  if (p) ::pclose(p);
  // If the program could not be run, the result is empty and cannot equal a 16-digit key.
  return got ? std::string(line).substr(0, 16) : std::string();
}

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. "ş" is two
// bytes, of which only the first is counted. Used for the failure messages of the length test.
std::size_t chars(const std::string& s) {
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

class Session {
 public:
  explicit Session(const fs::path& home, const std::string& env = "") : session(home, env) {}
  // The answer without its id: {"ok": …} or {"err": …}.
  json call(const std::string& cmd, const json& args = json::object()) {
    // The id is raised before use, so the first call has id 1 and no two calls of a session share
    // an answer.
    json answer = session.call(++id, cmd, args);
    answer.erase("id");
    return answer;
  }
  DriverSession session;
  int id = 0;
};

TEST(CrashRecord, SavedPrivatelyScrubbedStampedAndReplaced) {
  TempDir home;
  Session s(home.path());
  const std::string home_text = home.path().string();
  // The message mixes an e-mail address with a path under the home folder whose file name contains
  // a space. The version and system are values the page made up and must not reach the record.
  json sent = {{"tur", "crash"},
               {"metin", "JS Hatası: ali@example.com " + home_text + "/Desktop/clip 01.MOV, bitti"},
               {"surum", "sayfa"},
               {"macos_surumu", "macOS 14"},
               {"gunluk_ozeti", "app.js:3:4\nat " + home_text + "/x.js"}};
  ASSERT_EQ(s.call("save_crash_report", {{"payload", sent}}), (json{{"ok", nullptr}}));

  const fs::path folder = home.path() / "state" / "Corvak";
  const fs::path record = folder / "crash_pending.json";
  struct stat st {};
  ASSERT_EQ(::stat(record.c_str(), &st), 0);
  // The record can quote what the user was doing, so only the owner may read the file or enter its
  // folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string text = read_file(record);
  ASSERT_FALSE(text.empty());
  // The raw text is checked before parsing, because the two-space indent, the member order and the
  // missing final newline are lost once it is JSON.
  EXPECT_NE(text.back(), '\n');
  EXPECT_TRUE(text.starts_with("{\n  \"tur\": \"crash\",\n  \"metin\": ")) << text;
  const json stored = json::parse(text);
  EXPECT_EQ(stored["surum"], "0.9.1");
  EXPECT_TRUE(stored["macos_surumu"].get<std::string>().starts_with("Linux")) << stored.dump();
  // The whole path becomes one marker, the space in "clip 01" included, while the extension .MOV
  // and the words after it stay.
  EXPECT_EQ(stored["metin"], "JS Hatası: <e-posta> <yol>.MOV, bitti");
  EXPECT_EQ(stored["gunluk_ozeti"].get<std::string>().find(home_text), std::string::npos)
      << stored.dump();
  // The same message is also logged, under its own prefix.
  EXPECT_NE(read_file(folder / "corvak.log").find("ön yüz çökmesi (kayıt) — JS Hatası: "),
            std::string::npos);

  const json shown = s.call("check_crash_report");
  EXPECT_EQ(shown["ok"]["surum"], "0.9.1") << shown.dump();
  EXPECT_EQ(shown["ok"]["metin"], stored["metin"]);

  sent["metin"] = "ikinci";
  ASSERT_EQ(s.call("save_crash_report", {{"payload", sent}}), (json{{"ok", nullptr}}));
  EXPECT_EQ(s.call("check_crash_report")["ok"]["metin"], "ikinci");
  std::size_t entries = 0;
  // A save that goes through a temporary file must not leave it behind; a third entry here would
  // be such a file.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 2u) << "the record and the log, no temporary left";

  EXPECT_EQ(s.call("delete_crash_report"), (json{{"ok", nullptr}}));
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(s.call("check_crash_report"), (json{{"ok", nullptr}}));
  // Deleting when there is no record succeeds too, so the page need not check first.
  EXPECT_EQ(s.call("delete_crash_report"), (json{{"ok", nullptr}}));

  // Three of the five members are missing. The save is refused and, since the record was deleted
  // just above, the check on the file shows that nothing was written.
  const json partial =
      s.call("save_crash_report", {{"payload", {{"tur", "crash"}, {"metin", "m"}}}});
  EXPECT_TRUE(partial.contains("err")) << partial.dump();
  EXPECT_FALSE(fs::exists(record));
}

TEST(CrashRecord, OnlyWholeRecordsAreOfferedAndOlderOnesSayWhy) {
  TempDir home;
  Session s(home.path());
  const fs::path folder = home.path() / "state" / "Corvak";
  fs::create_directories(folder);
  const std::string old = "(kaydedilmemiş — eski kayıt)";
  struct Row {
    const char* name;
    std::optional<std::string> content;  // nothing: no file
    json expected;
  };
  // A record counts when it is an object with all five texts or an array of exactly those five in
  // order. One missing member or a number in place of a text makes the whole record count as
  // absent, while unknown members are dropped. With "macOS 14" as the system, both the version "1"
  // and the system are replaced by the old-record text.
  const Row rows[] = {
      {"missing", std::nullopt, nullptr},
      {"empty", "", nullptr},
      {"not json", "{tur", nullptr},
      {"four texts", R"(["crash","m","1","Linux x"])", nullptr},
      {"no details", R"({"tur":"crash","metin":"m","surum":"1","macos_surumu":"Linux x"})",
       nullptr},
      {"a number",
       R"({"tur":"crash","metin":5,"surum":"1","macos_surumu":"Linux x","gunluk_ozeti":""})",
       nullptr},
      {"five texts",
       "[\"crash\",\"m\",\"1\",\"Linux 6\",\"d\"]  \n",
       {{"tur", "crash"},
        {"metin", "m"},
        {"surum", "1"},
        {"macos_surumu", "Linux 6"},
        {"gunluk_ozeti", "d"}}},
      {"extra member",
       R"({"x":1,"tur":"crash","metin":"m","surum":"1","macos_surumu":"Linux","gunluk_ozeti":""})",
       {{"tur", "crash"},
        {"metin", "m"},
        {"surum", "1"},
        {"macos_surumu", "Linux"},
        {"gunluk_ozeti", ""}}},
      {"empty system",
       R"(["crash","m","1","",""])",
       {{"tur", "crash"},
        {"metin", "m"},
        {"surum", old},
        {"macos_surumu", old},
        {"gunluk_ozeti", ""}}},
      {"other system",
       R"(["crash","m","1","macOS 14",""])",
       {{"tur", "crash"},
        {"metin", "m"},
        {"surum", old},
        {"macos_surumu", old},
        {"gunluk_ozeti", ""}}},
  };
  for (const Row& row : rows) {
    // Each row starts without a file, so the "missing" row is real and no row sees the content of
    // the one before. Removing a file that is not there is no error.
    fs::remove(folder / "crash_pending.json");
    if (row.content) std::ofstream(folder / "crash_pending.json", std::ios::binary) << *row.content;
    EXPECT_EQ(s.call("check_crash_report"), (json{{"ok", row.expected}})) << row.name;
    // Looking at a record must not rewrite or delete it, not even an unusable one. The trailing
    // spaces and newline of the "five texts" row would show any rewriting.
    if (row.content) EXPECT_EQ(read_file(folder / "crash_pending.json"), *row.content) << row.name;
  }
}

TEST(Feedback, TheServiceGetsOneSortedBodyWithItsDeliveryKey) {
  TempDir home;
  LoopbackServer server;
  server.answer(200, R"({"received":true})");
  Session s(home.path(), "CORVAK_SERVICE_BASE_URL=" + server.base());
  EXPECT_EQ(s.call("feedback_url"), (json{{"ok", server.base() + "/v1/feedback"}}));

  ASSERT_EQ(s.call("send_feedback", {{"payload", payload("[hata] Başlık\n\nAçıklama", "satır")}}),
            (json{{"ok", nullptr}}));
  const std::string request = server.last_request();
  EXPECT_TRUE(request.starts_with("POST /v1/feedback ")) << request;
  const std::string body = body_of(request);
  const json sent = json::parse(body);
  std::vector<std::string> names;
  // The parsed object iterates in sorted order whatever was sent, so this proves which names are
  // present. The order in the request itself is checked on the raw body below.
  for (auto it = sent.begin(); it != sent.end(); ++it) names.push_back(it.key());
  EXPECT_EQ(names, (std::vector<std::string>{"gunluk_ozeti", "macos_surumu", "metin", "surum",
                                             "teslim", "tur"}));
  EXPECT_TRUE(body.starts_with("{\"gunluk_ozeti\":\"satır\",\"macos_surumu\":\"Linux")) << body;
  EXPECT_EQ(sent["surum"], "0.9.1");
  const std::string key = sent["teslim"];
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{16}"))) << key;
  // The key hashes five values joined by the byte 0x1F: kind, message, version, system and
  // details. The version and system are the ones the driver filled in, not the "x" and "y" of the
  // payload.
  const std::string joined = std::string("feedback") + '\x1f' + sent["metin"].get<std::string>() +
                             '\x1f' + "0.9.1" + '\x1f' + sent["macos_surumu"].get<std::string>() +
                             '\x1f' + "satır";
  EXPECT_EQ(key, xxhsum_of(joined, home.path()));

  // An identical report gets the same key again, so the key depends on the content and not on time
  // or chance.
  ASSERT_EQ(s.call("send_feedback", {{"payload", payload("[hata] Başlık\n\nAçıklama", "satır")}}),
            (json{{"ok", nullptr}}));
  EXPECT_EQ(json::parse(body_of(server.last_request()))["teslim"], key);
  ASSERT_EQ(s.call("send_feedback", {{"payload", payload("[hata] Başlık\n\nAçıklamb", "satır")}}),
            (json{{"ok", nullptr}}));
  EXPECT_NE(json::parse(body_of(server.last_request()))["teslim"], key);
  // The final "a" of the message moves to the front of the details. The letters of both texts
  // together are unchanged, yet the key has to differ.
  ASSERT_EQ(s.call("send_feedback", {{"payload", payload("[hata] Başlık\n\nAçıklam", "asatır")}}),
            (json{{"ok", nullptr}}));
  EXPECT_NE(json::parse(body_of(server.last_request()))["teslim"], key)
      << "text moved between fields";
}

TEST(Feedback, LongTextsAreCutByCharactersWithTheMarker) {
  TempDir home;
  LoopbackServer server;
  server.answer(200, R"({"received":true})");
  Session s(home.path(), "CORVAK_SERVICE_BASE_URL=" + server.base());
  const std::string marker = " [kırpıldı]";
  struct Row {
    std::string metin, details;
    std::string want_metin, want_details;
  };
  auto a = [](std::size_t n) { return std::string(n, 'a'); };
  std::string two_byte;
  for (int i = 0; i < 5000; ++i) two_byte += "ş";
  // The limits are 5000 characters for the message and 60000 for the details, marker included. The
  // marker has 11 characters, so 5001 letters are cut to 5000 - 11 = 4989 plus the marker, and
  // 60001 to 59989. The row of 5000 two-byte letters takes 10000 bytes and must pass uncut.
  const Row rows[] = {
      {a(5000), "", a(5000), ""},
      {a(5001), "", a(4989) + marker, ""},
      {two_byte, "", two_byte, ""},
      {"m", a(60000), "m", a(60000)},
      {"m", a(60001), "m", a(59989) + marker},
  };
  for (const Row& row : rows) {
    ASSERT_EQ(s.call("send_feedback", {{"payload", payload(row.metin, row.details)}}),
              (json{{"ok", nullptr}}));
    const json sent = json::parse(body_of(server.last_request()));
    EXPECT_EQ(sent["metin"], row.want_metin) << chars(row.metin);
    EXPECT_EQ(sent["gunluk_ozeti"], row.want_details) << chars(row.details);
  }
}

TEST(Feedback, AnythingButAConfirmedReceiptIsASendError) {
  TempDir home;
  LoopbackServer server;
  Session s(home.path(), "CORVAK_SERVICE_BASE_URL=" + server.base());
  // Status and body must both confirm the receipt. A 200 with false, with another member, with a
  // bare true or with text that is not JSON fails, and so does a 500 whose body says received.
  const std::pair<int, std::string> replies[] = {
      {200, R"({"received":false})"}, {200, R"({"ok":true})"}, {200, "true"}, {200, "alındı"},
      {500, R"({"received":true})"},
  };
  for (const auto& [status, reply] : replies) {
    server.answer(status, reply);
    EXPECT_EQ(s.call("send_feedback", {{"payload", payload("m")}}), (json{{"err", kSendError}}))
        << status << " " << reply;
  }
  // Five replies and five requests: a failed send is reported and not tried again.
  EXPECT_EQ(server.request_count(), 5);
}

TEST(Feedback, WithoutAnAddressNothingIsSent) {
  LoopbackServer server;
  // A base address of nothing but spaces counts as no address and gives its own error rather than
  // the send error.
  for (const char* base : {"", "'   '"}) {
    TempDir home;
    Session s(home.path(), std::string("CORVAK_SERVICE_BASE_URL=") + base);
    EXPECT_EQ(s.call("send_feedback", {{"payload", payload("m")}}), (json{{"err", kNoUrlError}}))
        << base;
  }
  EXPECT_EQ(server.request_count(), 0);
}

TEST(LastCrash, TheActivityOfARunThatDidNotEndCleanly) {
  TempDir home;
  {
    // The inner scope ends the first driver before the marker is laid. That run also shows the
    // plain case: a fresh home has no last crash.
    Session s(home.path());
    EXPECT_EQ(s.call("last_crash"), (json{{"ok", nullptr}}));
  }
  const fs::path data = home.path() / "data" / "com.nalvoworks.corvak";
  fs::create_directories(data);
  // The marker has to be in place before the second driver starts, as if an earlier run had left
  // it. Its content names the activity, and the answer comes back without the newline.
  std::ofstream(data / "calisiyor.isaret") << "import\n";
  Session s(home.path());
  EXPECT_EQ(s.call("last_crash"), (json{{"ok", "import"}}));
}

}  // namespace
