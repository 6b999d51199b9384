// The companion service's start-up and its HTTP front, over real loopback
// sockets.
#include <gtest/gtest.h>
#include <poll.h>

#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "companion_fakes.h"
#include "support/phone_simulator.h"

namespace corvak::eslik::test {
namespace {

namespace fs = std::filesystem;
using corvak::testing::http_call;

// The stream is a temporary, so the file is flushed and closed at the end of the statement and
// complete when a service starts on it.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// SURUM stands unquoted so that with_version turns it into a JSON number. The match is
// case-sensitive, which leaves the member name surum alone.
const std::string kOpenPackage =
    R"({"surum":SURUM,"acik":{"id":"0123456789abcdef0123456789abcdef","telefon":"t",
  "acilis":5,"kalite":"kucuk","kapsam":"tumu","klipler":[7,9]}})";

std::string with_version(std::string text, const std::string& v) {
  return std::regex_replace(text, std::regex("SURUM"), v);
}

// The version matters only while a package is open: version 2 with a package is refused, version 7
// with a null one starts. The member itself is required either way.
TEST(CompanionStart, FilesOfTheCompanionFolder) {
  struct Case {
    const char* name;
    std::string mac_json;  // empty: no file
    std::string paket_json;
    std::string error;  // empty: starts
  } cases[] = {
      {"nothing yet", "", "", ""},
      {"extra member", R"({"mac":"00112233445566778899aabbccddeeff","x":1})", "", ""},
      {"empty record", "{}", "", "Mac kimliği okunamadı (FOLDER/mac.json): missing field `mac`"},
      {"mac twice", R"({"mac":"a","mac":"b"})", "",
       "Mac kimliği okunamadı (FOLDER/mac.json): duplicate field `mac`"},
      {"open package of version 2", "", with_version(kOpenPackage, "2"),
       "paket kaydı başka sürümden (2), bu sürüm 3"},
      {"no package, any version", "", R"({"surum":7,"acik":null})", ""},
      {"no version", "", R"({"acik":null})",
       "paket kaydı okunamadı (FOLDER/paket.json): missing field `surum`"},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each case, so no file of one case is present in the next.
    ServiceFixture f;
    if (!c.mac_json.empty()) write(f.folder() / "mac.json", c.mac_json);
    if (!c.paket_json.empty()) write(f.folder() / "paket.json", c.paket_json);
    auto service = f.start();
    if (!c.error.empty()) {
      ASSERT_FALSE(service) << c.name;
      // FOLDER in the expected text becomes this fixture's own directory, which is not known when
      // the table is written.
      EXPECT_EQ(service.error(), internal_error(std::regex_replace(c.error, std::regex("FOLDER"),
                                                                   f.folder().string())))
          << c.name;
      continue;
    }
    ASSERT_TRUE(service) << c.name << ": " << service.error().text();
    // The id has this form whether it was read from mac.json or made up because the file was
    // missing.
    EXPECT_TRUE(std::regex_match((*service)->context().mac_id, std::regex("[0-9a-f]{32}")))
        << c.name;
  }
}

TEST(CompanionStart, MacIdIsWrittenOnceAndReused) {
  ServiceFixture f;
  std::string first;
  {
    auto service = f.start();
    ASSERT_TRUE(service);
    first = (*service)->context().mac_id;
  }
  const std::string written = corvak::testing::read_file(f.folder() / "mac.json");
  EXPECT_EQ(written, R"({"mac":")" + first + R"("})");
  const auto stamp = fs::last_write_time(f.folder() / "mac.json");
  auto again = f.start();
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->context().mac_id, first);
  // An unchanged time stamp shows that the second start read the file and did not write it again.
  EXPECT_EQ(fs::last_write_time(f.folder() / "mac.json"), stamp);
}

TEST(CompanionStart, StrayPackageFoldersGoAndTheOpenOneIsQueued) {
  ServiceFixture f;
  write(f.folder() / "paket.json", with_version(kOpenPackage, "3"));
  const auto packages = f.folder() / "paketler";
  write(packages / "0123456789abcdef0123456789abcdef" / "katalog.json", "{}");
  write(packages / "eski" / "katalog.json", "{}");
  write(packages / "baska" / "veri" / "x", "y");
  // The link points at the open package. It must be removed as a link; following it would delete
  // the catalogue that is checked below.
  fs::create_directory_symlink(packages / "0123456789abcdef0123456789abcdef", packages / "bag");
  auto service = f.start();
  ASSERT_TRUE(service) << service.error().text();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(packages)) left.push_back(e.path().filename());
  // One entry is expected, so the unspecified order of the directory listing does not matter.
  EXPECT_EQ(left, std::vector<std::string>{"0123456789abcdef0123456789abcdef"});
  EXPECT_TRUE(fs::exists(packages / "0123456789abcdef0123456789abcdef" / "katalog.json"));
  // The clips of the stored record reach the host in a single call, in their stored order.
  EXPECT_EQ(f.host->queued, (std::vector<std::vector<std::int64_t>>{{7, 9}}));
}

TEST(CompanionStart, OnlyLoopbackAddressesAreBound) {
  struct Case {
    const char* ip;
    bool binds;
  } cases[] = {{"127.0.0.1", true}, {"127.0.0.2", true},    {"::1", true},
               {"0.0.0.0", false},  {"192.168.1.2", false}, {"::", false}};
  for (const auto& c : cases) {
    ServiceFixture f;
    // Port 0 lets the system choose a free port, so cases and parallel test runs do not collide.
    auto service = f.start({c.ip, 0});
    if (!c.binds) {
      ASSERT_FALSE(service) << c.ip;
      EXPECT_EQ(service.error(), internal_error("eşlik sunucusu yalnız 127.0.0.1'de dinleyebilir"))
          << c.ip;
      continue;
    }
    ASSERT_TRUE(service) << c.ip << ": " << service.error().text();
    EXPECT_EQ((*service)->main_address().ip, c.ip);
    EXPECT_NE((*service)->main_address().port, 0);
    EXPECT_NE((*service)->pairing_address().port, 0);
    // The two listeners need ports of their own, because the port decides which routes a request
    // can reach.
    EXPECT_NE((*service)->pairing_address().port, (*service)->main_address().port);
  }
}

TEST(CompanionStart, PortTakenIsReportedWithTheSystemError) {
  // Two fixtures keep the folders apart, so the port is the one thing the two services compete
  // for.
  ServiceFixture f, g;
  auto first = f.start();
  ASSERT_TRUE(first);
  auto second = g.start({"127.0.0.1", (*first)->main_address().port});
  ASSERT_FALSE(second);
  // The system's own error text follows the prefix and differs between machines, so it is not
  // compared.
  EXPECT_EQ(second.error().message.rfind("eşlik sunucusu açılamadı: ", 0), 0u)
      << second.error().message;
}

class FrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = f.start();
    ASSERT_TRUE(s) << s.error().text();
    service = std::move(*s);
    main_port = service->main_address().port;
    pairing_port = service->pairing_address().port;
  }
  // Declared before service, and members are destroyed in reverse order: the service stops while
  // the host, clock and log it uses still exist. Swapping the two would leave running workers with
  // a destroyed fixture.
  ServiceFixture f;
  std::unique_ptr<CompanionService> service;
  std::uint16_t main_port = 0, pairing_port = 0;
};

TEST_F(FrontTest, LogsBothAddresses) {
  EXPECT_EQ(f.log_lines().at(0), "eşlik: ana 127.0.0.1:" + std::to_string(main_port) +
                                     ", tanışma 127.0.0.1:" + std::to_string(pairing_port));
}

// The path is one the pairing listener does not serve, so a 404 proves that the version was
// accepted and the later rule answered. A 400 or 426 means the header was judged first.
TEST_F(FrontTest, VersionHeaderIsCheckedBeforeTheListenerRule) {
  struct Case {
    std::optional<std::string> version;
    int status;
    std::string body;
  } cases[] = {
      {"3", 404, R"({"hata":"yok","mesaj":"bu kapıdan yalnız eşleşme yapılır"})"},
      {"+3", 404, R"({"hata":"yok","mesaj":"bu kapıdan yalnız eşleşme yapılır"})"},
      {std::nullopt, 400, R"({"hata":"bicim","mesaj":"x-corvak-surum başlığı eksik"})"},
      {"", 400, R"({"hata":"bicim","mesaj":"x-corvak-surum başlığı eksik"})"},
      {"-3", 400, R"({"hata":"bicim","mesaj":"x-corvak-surum başlığı eksik"})"},
      {"3a", 400, R"({"hata":"bicim","mesaj":"x-corvak-surum başlığı eksik"})"},
      {"4294967296", 400, R"({"hata":"bicim","mesaj":"x-corvak-surum başlığı eksik"})"},
      {"2", 426, R"({"hata":"surum_uyusmuyor","mesaj":"telefon ve Mac farklı sürümde"})"},
      {"4", 426, R"({"hata":"surum_uyusmuyor","mesaj":"telefon ve Mac farklı sürümde"})"},
  };
  // The value is read as an unsigned 32-bit number. 4294967296 is one past its maximum and counts
  // as a missing header, not as a differing version; +3 reads as 3.
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent in mixed case here and in lower case by other tests, as HTTP header names ignore case.
    if (c.version) headers.emplace_back("X-Corvak-Surum", *c.version);
    auto reply = http_call(pairing_port, "POST", "/v1/eslesme/birak", headers, "{}");
    ASSERT_TRUE(reply) << c.version.value_or("(none)");
    EXPECT_EQ(reply->status, c.status) << c.version.value_or("(none)");
    EXPECT_EQ(reply->body, c.body) << c.version.value_or("(none)");
    EXPECT_EQ(reply->header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(reply->header("cache-control"), "no-store");
  }
}

TEST_F(FrontTest, RoutesEachStepToItsListenerOnly) {
  // The pairing listener does serve this step. The valid version header makes sure the 404 comes
  // from the routing.
  auto on_main = http_call(main_port, "POST", "/v1/eslesme/bir", {{"x-corvak-surum", "3"}}, "{}");
  ASSERT_TRUE(on_main);
  EXPECT_EQ(on_main->status, 404);
  EXPECT_EQ(on_main->body, R"({"hata":"yok","mesaj":"böyle bir uç yok"})");
  // HEAD is not the greeting.
  auto head = http_call(main_port, "HEAD", "/v1/merhaba", {{"x-corvak-surum", "3"}});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 404);
}

TEST_F(FrontTest, BodyLimitIsThirtyTwoMebibytes) {
  // Exactly the limit passes to the handler (which refuses it as JSON); one
  // byte more is refused before the handler.
  auto at_limit = http_call(pairing_port, "POST", "/v1/eslesme/bir", {{"x-corvak-surum", "3"}},
                            std::string(kBodyLimit, 'x'));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->status, 400);
  EXPECT_EQ(at_limit->json()["mesaj"].get<std::string>().rfind("JSON okunamadı: ", 0), 0u)
      << at_limit->body;
  auto over = http_call(pairing_port, "POST", "/v1/eslesme/bir", {{"x-corvak-surum", "3"}},
                        std::string(kBodyLimit + 1, 'x'));
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 413);
  EXPECT_EQ(over->body, R"({"hata":"cok_buyuk","mesaj":"istek gövdesi çok büyük"})");
}

// A chunked request carries no Content-Length, so the limit has to be enforced while the body is
// being read.
TEST_F(FrontTest, ChunkedBodyOverTheLimitIsRefused) {
  std::string raw =
      "POST /v1/eslesme/bir HTTP/1.1\r\nHost: x\r\nConnection: close\r\nx-corvak-surum: 3\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  const std::string chunk(1 << 20, 'x');
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
  // 33 chunks of 1 MiB are one more than the 32 MiB limit allows.
  for (int i = 0; i < 33; ++i) raw += size + chunk + "\r\n";
  raw += "0\r\n\r\n";
  auto reply = corvak::testing::http_exchange(pairing_port, raw);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 413);
}

TEST_F(FrontTest, MerhabaNeedsNoHeadersAndShowsTheWindows) {
  const std::string mac = service->context().mac_id;
  // A missing leading slash, a trailing slash and a query all lead to the same greeting.
  for (const char* target : {"/v1/merhaba", "v1/merhaba/", "/v1/merhaba?x=1"}) {
    auto reply = http_call(main_port, "GET", target);
    ASSERT_TRUE(reply) << target;
    EXPECT_EQ(reply->status, 200) << target;
    EXPECT_EQ(reply->body,
              R"({"surum":3,"mac":")" + mac +
                  R"(","mac_adi":"Deneme Mac","eslesme_acik":false,"gonderim_acik":false})")
        << target;
    EXPECT_EQ(reply->header("cache-control"), "no-store");
  }
  // A doubled slash inside the path is not folded. The version header is sent so that the request
  // gets past that check and fails as an unknown path.
  auto doubled = http_call(main_port, "GET", "/v1//merhaba", {{"x-corvak-surum", "3"}});
  EXPECT_EQ(doubled->status, 404);
  {
    // The scope releases the state before the next request, whose handler needs the same lock;
    // held any longer, the greeting would wait for this test.
    auto state = lock_companion_state(service->context());
    (*state)->send_open = true;
    (*state)->send = SendWindow{Kapsam::Klasor, "Çekim 1", 4, 1234};
  }
  open_window(service->context(), 42, f.now->load());
  auto main = http_call(main_port, "GET", "/v1/merhaba");
  EXPECT_EQ(
      main->body,
      R"({"surum":3,"mac":")" + mac + R"(","mac_adi":"Deneme Mac","eslesme_acik":true,)" +
          R"("gonderim_acik":true,"gonderim":{"kapsam":"klasor","klasor_adi":"Çekim 1","klip":4,"bayt":1234}})");
  // The pairing listener tells that sending is open but leaves out the gonderim details, which the
  // main one shows. The lower-case method is accepted too.
  auto pairing = http_call(pairing_port, "get", "/v1/merhaba");
  EXPECT_EQ(pairing->body,
            R"({"surum":3,"mac":")" + mac +
                R"(","mac_adi":"Deneme Mac","eslesme_acik":true,"gonderim_acik":true})");
  // The window closes a second after its expiry.
  *f.now += 300;
  // The expiry second itself still counts as open: at +300 the window shows, at +301 it is gone.
  EXPECT_TRUE(http_call(main_port, "GET", "/v1/merhaba")->json()["eslesme_acik"].get<bool>());
  *f.now += 1;
  EXPECT_FALSE(http_call(main_port, "GET", "/v1/merhaba")->json()["eslesme_acik"].get<bool>());
  // The late greeting does more than report the window as closed, the expired pairing is also
  // removed from the shared state.
  EXPECT_FALSE(lock_companion_state(service->context()).value()->pairing.has_value());
}

TEST_F(FrontTest, PoisonedStateAnswersFiveHundredAndIsLogged) {
  // From here on taking the state lock yields an error, which has to arrive as an ordinary JSON
  // answer instead of a dropped connection.
  service->context().state.poison();
  auto reply = http_call(main_port, "GET", "/v1/merhaba");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 500);
  EXPECT_EQ(reply->body, R"({"hata":"ic_hata","mesaj":"eşlik durumu kilidi zehirlendi"})");
  EXPECT_EQ(f.log_lines().back(),
            "eşlik GET /v1/merhaba: ic_hata (500): eşlik durumu kilidi zehirlendi");
}

TEST(CompanionFront, AnswerThatCannotBeWrittenIsAnEmptyObject) {
  // The byte 0xff is not valid UTF-8, so the JSON library refuses to write it. The answer falls
  // back to an empty object and keeps its status and headers.
  const HttpAnswer answer = json_answer(nlohmann::ordered_json{{"x", "\xff"}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "{}");
  EXPECT_EQ(answer.headers, (Headers{{"Content-Type", "application/json; charset=utf-8"},
                                     {"Cache-Control", "no-store"}}));
}

// Linux keeps at most 15 characters of a thread name, and eslik-tanisma-0 uses exactly 15. A
// longer prefix would cut off the number and the names would merge in the set.
TEST_F(FrontTest, WorkersCarryTheirNames) {
  std::set<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string name = corvak::testing::read_file(task.path() / "comm");
    // The comm file ends with a newline, which is cut off; threads with other names, such as the
    // test's own, are passed over.
    if (name.rfind("eslik", 0) == 0) names.insert(name.substr(0, name.find('\n')));
  }
  EXPECT_EQ(names, (std::set<std::string>{"eslik-0", "eslik-1", "eslik-2", "eslik-3",
                                          "eslik-tanisma-0", "eslik-tanisma-1"}));
}

// The two promises fix the order: the handler reports that it is inside, the stop begins, and only
// then is the handler let go.
TEST(CompanionStop, DroppingTheHandleWaitsForTheRequestInHand) {
  ServiceFixture f;
  auto started = f.start();
  ASSERT_TRUE(started);
  std::unique_ptr<CompanionService> service = std::move(*started);
  corvak::testing::PhoneSimulator phone;
  phone.id = std::string(32, 'e');
  phone.key.fill(5);
  f.registry->phones.push_back({phone.id, "T", phone.key});
  std::promise<void> inside, release;
  std::atomic<bool> finished{false};
  f.host->on_report = [&] {
    // A promise can be fulfilled once, so this hook serves a single report; a second one would
    // throw here.
    inside.set_value();
    release.get_future().wait();
    finished = true;
  };
  const std::string body = R"({"kimlik":"k","zaman":1,"metin":"x"})";
  auto headers = phone.signed_headers("POST", "/v1/geri-bildirim", body,
                                      static_cast<std::int64_t>(f.now->load()));
  // Copied now, because service is reset while the request is still running.
  const std::uint16_t port = service->main_address().port;
  auto request = std::async(std::launch::async, [&] {
    return http_call(port, "POST", "/v1/geri-bildirim", headers, body);
  });
  inside.get_future().wait();
  // The reset blocks until the handler returns, so it runs on its own thread. Called here
  // directly, it would wait for a release that this thread could no longer give.
  auto stopping = std::async(std::launch::async, [&] { service.reset(); });
  // Still waiting after 200 ms means the stop is held up by the request in hand.
  EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.set_value();
  stopping.get();
  // The flag is set as the handler's last step, so seeing it after the reset shows that the stop
  // did not overtake the handler.
  EXPECT_TRUE(finished);
  request.get();  // answered or cut off; either way it ends
}

// Stopping while requests keep coming: every request the front took is
// resumed before its listener stops (a suspended one left behind aborts the
// whole process inside the HTTP library).
TEST(CompanionStop, StoppingWhileRequestsPourInEndsCleanly) {
  ServiceFixture f;
  for (int round = 0; round < 200; ++round) {
    auto started = f.start();
    ASSERT_TRUE(started) << started.error().message;
    std::unique_ptr<CompanionService> service = std::move(*started);
    const std::uint16_t port = service->main_address().port;
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 8; ++t)
      senders.emplace_back([&] {
        std::string pipelined;
        // 32 requests go out in one write, so a connection usually has more waiting when the stop
        // arrives.
        for (int i = 0; i < 32; ++i)
          pipelined += "GET /v1/merhaba HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        while (!stop) {
          // Connecting fails once the listener is gone, and the loop then tries again until stop
          // is set. MSG_NOSIGNAL below keeps a write to a closed connection from ending the
          // process with SIGPIPE.
          const int fd = corvak::testing::connect_loopback(port, nullptr, 1);
          if (fd < 0) continue;
          (void)::send(fd, pipelined.data(), pipelined.size(), MSG_NOSIGNAL);
          char buffer[4096];
          // Replies are read and thrown away; the loop ends when the server closes the connection.
          while (!stop && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
          }
          ::close(fd);
        }
      });
    // The pause runs from 20 to 26 ms, so that the rounds stop the service at different points of
    // its work.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + round % 7));
    // The reset comes before stop is set, so the senders keep pushing during the whole shutdown.
    // The other order would test an almost idle server.
    service.reset();
    stop = true;
    for (auto& sender : senders) sender.join();
  }
}

// The query is cut off first, so a slash inside it does not count, and slashes at both ends are
// dropped. An inner double slash stays as an empty segment, the root is one empty segment, and %41
// is not decoded.
TEST(CompanionFront, PathSegments) {
  struct Case {
    const char* target;
    std::vector<std::string_view> segments;
  } cases[] = {{"/v1/merhaba", {"v1", "merhaba"}},
               {"//v1/merhaba//?a=/b", {"v1", "merhaba"}},
               {"/v1//merhaba", {"v1", "", "merhaba"}},
               {"/", {""}},
               {"/v1/paket/%41", {"v1", "paket", "%41"}}};
  for (const auto& c : cases) EXPECT_EQ(path_segments(c.target), c.segments) << c.target;
}

// A request head has 10 s in all, however its bytes trickle in; a phone's
// request on another connection meanwhile is answered at once.
TEST(CompanionFront, ARequestHeadTrickledInIsCutAfterTenSeconds) {
  ServiceFixture f;
  auto service = f.start();
  ASSERT_TRUE(service);
  const std::uint16_t port = (*service)->main_address().port;
  int fd = corvak::testing::connect_loopback(port);
  ASSERT_GE(fd, 0);
  const auto start = std::chrono::steady_clock::now();
  // The head ends inside a header value with no blank line, so the server keeps waiting for the
  // rest.
  const std::string head = "GET /v1/merhaba HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Uzun: ";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  bool cut = false;
  // The 20 s cap ends the test even if the server never cuts the connection; cut then stays false
  // and fails below.
  while (!cut && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    pollfd p{fd, POLLIN, 0};
    // Each quiet second sends one more byte, so a limit on idle time alone would never run out.
    // When the socket becomes readable, any reply is read byte by byte until the end of the
    // connection sets cut.
    if (::poll(&p, 1, 1000) > 0) {
      char c;
      cut = ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
    } else {
      ::send(fd, "a", 1, MSG_NOSIGNAL);
      // A new connection is answered while the slow one is still held open.
      auto reply = http_call(port, "GET", "/v1/merhaba", {}, "");
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 200);
    }
  }
  const auto held = std::chrono::steady_clock::now() - start;
  ::close(fd);
  EXPECT_TRUE(cut);
  EXPECT_GE(held, std::chrono::seconds(10));
  // The two seconds above the limit leave room for the one-second poll steps.
  EXPECT_LT(held, std::chrono::seconds(12));
}

}  // namespace
}  // namespace corvak::eslik::test
