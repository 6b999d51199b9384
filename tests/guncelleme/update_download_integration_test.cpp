// The package download through corvak-driver from an HTTPS package host on
// loopback: what is kept, what is removed, the events and the counters.
#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include "support/driver_session.h"
#include "update_server.h"

namespace {

using corvak::testing::DriverSession;
using corvak::testing::TempDir;
using namespace corvak::testing::guncelleme;

// The same size always gives the same bytes, so a test can compare a file with what was served.
// Byte 1 is 131; byte 7 is 917 + 1 = 918, whose low eight bits are 150. The i / 7 term keeps the
// pattern from repeating every 256 bytes, so a block written at the wrong offset shows up in a
// comparison.
std::string package_body(std::size_t size) {
  std::string body;
  for (std::size_t i = 0; body.size() < size; ++i)
    body += static_cast<char>((i * 131 + i / 7) & 0xff);
  body.resize(size);
  return body;
}

class UpdateDownload : public ::testing::Test {
 protected:
  // The host is built from the home folder's path, so home has to stay declared before host.
  explicit UpdateDownload(bool slow = false) : host(home.path(), slow) {}
  // Skipping has to happen here, before the test body: the session is still empty when the host
  // cannot run, and every test dereferences it.
  void SetUp() override {
    if (!host.why().empty()) GTEST_SKIP() << host.why();
    session.emplace(home.path(), host.driver_env(key) + " CORVAK_DRIVER_SQL=1");
    // Counters reach the preview only with the user's consent.
    ok("set_setting", {{"key", "alpha.measurement"}, {"value", "1"}});
    (void)update_counters();
  }
  json ok(const std::string& cmd, const json& args = json::object()) {
    const json answer = session->call(++id, cmd, args);
    EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer.dump();
    return answer.value("ok", json());
  }
  // The counterpart of ok(): a command that succeeds fails the test and yields null.
  json err(const std::string& cmd, const json& args = json::object()) {
    const json answer = session->call(++id, cmd, args);
    EXPECT_TRUE(answer.contains("err")) << cmd << ": " << answer.dump();
    return answer.value("err", json());
  }
  // The update counters added since the last look.
  json update_counters() {
    const json preview = json::parse(ok("alpha_measurement_preview").get<std::string>());
    // The table is emptied after the preview was read, so the next call sees only newer counts.
    // Waiting for the answer makes sure the delete is over before another command can count
    // something.
    session->send({{"id", ++id}, {"sql", "DELETE FROM alfa_olcum"}});
    (void)session->answer(id);
    json found = json::object();
    for (const auto& [name, count] : preview["sayaclar"].items())
      if (name.starts_with("guncelleme.")) found[name] = count;
    return found;
  }
  fs::path folder() const { return home.path() / "data" / "com.nalvoworks.corvak" / "guncelleme"; }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    // With an error code a folder that does not exist yet gives an empty list instead of an
    // exception; the tests also look here when nothing was ever downloaded.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder(), ec))
      names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::ranges::sort(names);
    return names;
  }

  TempDir home;
  PackageHost host;
  SigningKey key;
  std::optional<DriverSession> session;
  int id = 0;
};

TEST_F(UpdateDownload, AVerifiedPackageIsReadyUnderItsTrimmedVersion) {
  const std::string body = package_body(300000);
  host.put("Corvak-9.0.0.zip", body);
  // The file name trims the version; the events and the status keep it as sent.
  const json bilgi = signed_record(key, " 9.0.0", "Corvak-9.0.0.zip", body);
  // The answer comes only when the download has ended, so the file, the events and the counters
  // can be checked without waiting.
  EXPECT_EQ(ok("update_download", {{"bilgi", bilgi}}), "hazir");
  EXPECT_EQ(files(), std::vector<std::string>{"Corvak-9.0.0.zip"});
  EXPECT_EQ(corvak::testing::read_file(folder() / "Corvak-9.0.0.zip"), body);
  const auto progress = session->events("guncelleme-ilerleme");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (json{{"inen", body.size()}, {"toplam", body.size()}}));
  EXPECT_EQ(session->events("guncelleme-durumu"),
            std::vector<json>{(json{{"tur", "hazir"}, {"version", " 9.0.0"}})});
  EXPECT_EQ(ok("update_status"), (json{{"tur", "hazir"}, {"version", " 9.0.0"}}));
  EXPECT_EQ(update_counters(), (json{{"guncelleme.indirildi", 1}}));

  // The ready file gone: nothing is ready any more.
  fs::remove(folder() / "Corvak-9.0.0.zip");
  EXPECT_EQ(ok("update_status"), (json{{"tur", "bos"}}));
}

TEST_F(UpdateDownload, AFileOfTheRightSizeAndAnotherDigestIsRemoved) {
  const std::string body = package_body(50000);
  // One flipped bit leaves the size and the signed record correct, so only the digest over the
  // received bytes can tell the difference.
  std::string other = body;
  other[100] ^= 1;
  host.put("Corvak-9.0.0.zip", other);
  const json answer =
      err("update_download", {{"bilgi", signed_record(key, "9.0.0", "Corvak-9.0.0.zip", body)}});
  EXPECT_NE(answer.get<std::string>().find("updates.error_bad_package"), std::string::npos)
      << answer;
  EXPECT_EQ(files(), std::vector<std::string>{});
  EXPECT_EQ(session->events("guncelleme-durumu"),
            std::vector<json>{(json{{"tur", "hata"}, {"mesaj", answer}})});
  // The failure is told by the answer and the event; the status does not keep it and goes back to
  // idle.
  EXPECT_EQ(ok("update_status"), (json{{"tur", "bos"}}));
  EXPECT_EQ(update_counters(), (json{{"guncelleme.hata.error_bad_package", 1}}));
}

TEST_F(UpdateDownload, ARecordThatFailsItsChecksFetchesNothing) {
  const std::string body = package_body(1000);
  host.put("Corvak-9.0.0.zip", body);
  // Changes the record after it was signed, so the signature is the old one. The next helper signs
  // the changed address instead, which leaves the address as the only thing wrong.
  const auto with = [&](const std::function<void(json&)>& change) {
    json record = signed_record(key, "9.0.0", "Corvak-9.0.0.zip", body);
    change(record);
    return record;
  };
  const auto resigned = [&](const std::string& version, const std::string& url) {
    return signed_record(key, version, "Corvak-9.0.0.zip", body, url);
  };
  const struct {
    const char* what;
    json record;
    const char* key;
  } rows[] = {
      {"running version", signed_record(key, "0.9.1", "Corvak-9.0.0.zip", body), "error_not_newer"},
      {"no package", with([](json& r) { r.erase("mac"); }), "error_no_package"},
      {"port", resigned("9.0.0", "https://localhost:443/Corvak-9.0.0.zip"), "error_bad_package"},
      {"user", resigned("9.0.0", "https://me@localhost/Corvak-9.0.0.zip"), "error_bad_package"},
      {"plain http", resigned("9.0.0", "http://localhost/Corvak-9.0.0.zip"), "error_bad_package"},
      {"sub-domain", resigned("9.0.0", "https://cdn.localhost/Corvak-9.0.0.zip"),
       "error_bad_package"},
      {"size 0", with([](json& r) { r["mac"]["size"] = 0; }), "error_bad_package"},
      {"63 signature bytes", with([](json& r) {
         // Two hex digits make one byte, so dropping the first two characters leaves the signature
         // one byte short.
         r["mac"]["signature"] = r["mac"]["signature"].get<std::string>().substr(2);
       }),
       "error_bad_signature"},
      {"another version signed", with([](json& r) { r["version"] = "9.0.1"; }),
       "error_bad_signature"},
  };
  // Several rows share a key, so the expected counts are summed: five rows end in
  // error_bad_package, two in error_bad_signature and one each in error_not_newer and
  // error_no_package.
  json expected_counters = json::object();
  for (const auto& row : rows) {
    const json answer = err("update_download", {{"bilgi", row.record}});
    EXPECT_EQ(answer, json(std::string("corvak:error:{\"key\":\"updates.") + row.key + "\"}"))
        << row.what;
    EXPECT_EQ(session->events("guncelleme-durumu").back(),
              (json{{"tur", "hata"}, {"mesaj", answer}}))
        << row.what;
    expected_counters[std::string("guncelleme.hata.") + row.key] =
        expected_counters.value(std::string("guncelleme.hata.") + row.key, 0) + 1;
  }
  // The host does serve the package, so a fetch would have left progress events or a file behind.
  EXPECT_TRUE(session->events("guncelleme-ilerleme").empty());
  EXPECT_EQ(files(), std::vector<std::string>{});
  EXPECT_EQ(update_counters(), expected_counters);
  // The host in capitals is the same host.
  EXPECT_EQ(
      ok("update_download", {{"bilgi", resigned("9.0.0", "https://LocalHost/Corvak-9.0.0.zip")}}),
      "hazir");
  // An argument that is no update record is refused before any work.
  const json bad = err("update_download", {{"bilgi", {{"version", "9.0.0"}}}});
  EXPECT_NE(bad.get<std::string>().find("bilgi"), std::string::npos) << bad;
}

TEST_F(UpdateDownload, ATransferThatFailsIsCountedUnderItsOwnTail) {
  // nothing at the address: the transfer's own error, which names no update key
  const std::string body = package_body(1000);
  // Nothing has been put on the host yet, so the record passes its checks and the transfer itself
  // fails.
  const json answer =
      err("update_download", {{"bilgi", signed_record(key, "9.0.0", "Corvak-9.0.0.zip", body)}});
  EXPECT_EQ(answer.get<std::string>().find("updates.error_"), std::string::npos) << answer;
  EXPECT_EQ(session->events("guncelleme-durumu"),
            std::vector<json>{(json{{"tur", "hata"}, {"mesaj", answer}})});
  EXPECT_EQ(ok("update_status"), (json{{"tur", "bos"}}));
  EXPECT_EQ(update_counters(), (json{{"guncelleme.hata.diger", 1}}));
  // a digest written in capitals is the same digest
  host.put("Corvak-9.0.0.zip", body);
  json upper = signed_record(key, "9.0.0", "Corvak-9.0.0.zip", body);
  std::string digest = upper["mac"]["sha256"];
  std::ranges::transform(digest, digest.begin(),
                         [](char c) { return static_cast<char>(std::toupper(c)); });
  // The digest is changed after signing, and the record must still be accepted.
  upper["mac"]["sha256"] = digest;
  EXPECT_EQ(ok("update_download", {{"bilgi", upper}}), "hazir");
}

// A package host that sends slowly, so the download can be stopped halfway.
class SlowUpdateDownload : public UpdateDownload {
 protected:
  SlowUpdateDownload() : UpdateDownload(/*slow=*/true) {}
  // Starts the download of a package of `size` bytes and waits until bytes
  // arrive; the request's id.
  int start_download(std::size_t size, json& bilgi, std::string& body) {
    body = package_body(size);
    host.put("Corvak-9.0.0.zip", body);
    bilgi = signed_record(key, "9.0.0", "Corvak-9.0.0.zip", body);
    const int first = ++id;
    // Sent without waiting, since call() would block until the download is over; the caller
    // collects the answer later by the returned id.
    session->send({{"id", first}, {"cmd", "update_download"}, {"args", {{"bilgi", bilgi}}}});
    EXPECT_TRUE(session->wait_for([](const json& l) {
      // The event name is tested first because the payload is read only for progress lines; other
      // lines need not have one.
      return l.value("event", "") == "guncelleme-ilerleme" &&
             l["payload"]["inen"].get<std::uint64_t>() > 0;
    }));
    return first;
  }
};

TEST_F(SlowUpdateDownload, CancelLeavesNoFilesAndASecondCallIsTurnedAway) {
  json bilgi;
  std::string body;
  // 4096 * 300 is 1,228,800 bytes, enough at the slow host's pace for the commands below to arrive
  // while the transfer is still running.
  const int first = start_download(4096 * 300, bilgi, body);
  EXPECT_EQ(ok("update_download", {{"bilgi", bilgi}}), "suruyor");
  const json status = ok("update_status");
  EXPECT_EQ(status["tur"], "iniyor") << status;
  EXPECT_EQ(status["version"], "9.0.0");
  EXPECT_EQ(status["toplam"], body.size());
  EXPECT_FALSE(files().empty());  // the partial file is there while it runs
  EXPECT_EQ(ok("update_cancel"), nullptr);
  // The cancel command answers null for itself; the outcome reaches the first request, as an ok
  // answer and not an error. Its answer is awaited before the folder is looked at, so the partial
  // file is already gone by then.
  EXPECT_EQ(session->answer(first).value("ok", json()), "iptal") << session->answer(first);
  EXPECT_EQ(files(), std::vector<std::string>{});
  EXPECT_EQ(session->events("guncelleme-durumu"), std::vector<json>{(json{{"tur", "bos"}})});
  EXPECT_EQ(ok("update_status"), (json{{"tur", "bos"}}));
  // Stopping on purpose is neither a success nor a failure, so nothing is counted.
  EXPECT_EQ(update_counters(), json::object());
}

TEST_F(SlowUpdateDownload, PausingAllDownloadsKeepsThePartFileForTheNextTry) {
  json bilgi;
  std::string body;
  const int first = start_download(4096 * 200, bilgi, body);
  // Unlike a cancel, the pause ends the running request with an error, which is counted, and the
  // partial file stays.
  ok("set_background_job_paused", {{"job", "indirme"}, {"paused", true}});
  const json answer = session->answer(first);
  EXPECT_EQ(answer.value("err", json()), "corvak:error:{\"key\":\"updates.error_download\"}")
      << answer;
  EXPECT_FALSE(files().empty());
  EXPECT_EQ(update_counters(), (json{{"guncelleme.hata.error_download", 1}}));
  // "Update now" again resumes it.
  EXPECT_EQ(ok("update_download", {{"bilgi", bilgi}}), "hazir");
  // The pause is never lifted in this test, yet the second request runs to its end, and the
  // partial file gives way to the finished package.
  EXPECT_EQ(files(), std::vector<std::string>{"Corvak-9.0.0.zip"});
  // Comparing the whole content catches a gap or doubled bytes where the second transfer joined
  // the first.
  EXPECT_EQ(corvak::testing::read_file(folder() / "Corvak-9.0.0.zip"), body);
}

}  // namespace
