// End to end on loopback: the real gateway program in front of the service.
// The test moves into network and mount namespaces of its own and starts a
// private D-Bus and avahi-daemon there, so nothing is advertised outside.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "companion_fakes.h"
#include "eslik/src/kapi.h"
#include "platform/child_process.h"
#include "support/command_output.h"
#include "support/phone_simulator.h"
#include "support/private_avahi.h"
#include "support/private_network.h"
#include "support/test_paths.h"

namespace corvak::eslik::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvak::testing::PhoneSimulator;

std::string private_network() {
  for (const char* p : {"/usr/bin/dbus-daemon", "/usr/sbin/avahi-daemon", "/usr/bin/openssl"})
    if (access(p, X_OK) != 0) return std::string(p) + " is not installed";
  return corvak::testing::enter_private_network();
}

// The port of the gateway's note "<etiket> dinleyicisi hazır, kapı N".
std::uint16_t wait_for_port(GatewayEvents& events, const std::string& label) {
  const std::string prefix = label + " dinleyicisi hazır, kapı ";
  while (auto e = events.receive(20s)) {
    if (e->kind == GatewayEvent::Kind::Note && e->text.starts_with(prefix))
      return static_cast<std::uint16_t>(std::stoi(e->text.substr(prefix.size())));
    if (e->kind == GatewayEvent::Kind::Ended) break;
  }
  return 0;
}

// The ports the process listens on, from `ss -Hltnp`.
std::vector<std::uint16_t> listening_ports(pid_t pid) {
  std::vector<std::uint16_t> ports;
  std::istringstream lines(corvak::testing::command_output("ss -Hltnp"));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("pid=" + std::to_string(pid) + ",") == std::string::npos) continue;
    std::istringstream words(line);
    std::string state, recv, send, local;
    words >> state >> recv >> send >> local;
    ports.push_back(static_cast<std::uint16_t>(std::stoi(local.substr(local.rfind(':') + 1))));
  }
  return ports;
}

bool wait_for_ready(GatewayEvents& events) {
  while (auto e = events.receive(20s)) {
    if (e->kind == GatewayEvent::Kind::Ready) return true;
    if (e->kind == GatewayEvent::Kind::Ended) break;
  }
  return false;
}

std::string s_client(std::uint16_t port, const std::string& identity, const std::string& psk_hex,
                     const std::string& request) {
  corvak::testing::TempDir dir;
  corvak::testing::write_file(dir.path() / "in", request);
  const std::string command = "(cat '" + (dir.path() / "in").string() +
                              "'; sleep 3) | timeout 30 openssl s_client "
                              "-tls1_2 -cipher PSK-AES128-GCM-SHA256 -psk " +
                              psk_hex + " -psk_identity " + identity +
                              " -connect 127.0.0.1:" + std::to_string(port) +
                              " -quiet -ign_eof 2>/dev/null";
  return corvak::testing::command_output(command);
}

class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = private_network(); !why.empty()) GTEST_SKIP() << why;
    if (auto why = avahi_.start(dir.path()); !why.empty()) GTEST_SKIP() << why;

    auto started = f.start();
    ASSERT_TRUE(started) << started.error().text();
    service = std::move(*started);
    auto gw = start_gateway(CORVAK_BINARY_DIR + "/bin/corvak-eslik-kapi", service->context().mac_id,
                            "CorvakTest", service->main_address().port,
                            service->pairing_address().port, derive_tls_psk(*f.registry));
    ASSERT_TRUE(gw) << gw.error();
    gateway = std::move(gw->first);
    events.emplace(std::move(gw->second));
    ASSERT_TRUE(wait_for_ready(*events));
    const auto ports = listening_ports(gateway->pid());
    ASSERT_EQ(ports.size(), 1u);  // the plain listener; no phone has a key yet
    plain = ports[0];
  }
  void TearDown() override { gateway.reset(); }
  // n phones in the registry, each with a key of its own.
  std::vector<PhoneSimulator> paired_phones(int n) {
    std::vector<PhoneSimulator> phones(static_cast<std::size_t>(n));
    for (int p = 0; p < n; ++p) {
      phones[p].id = hex_encode(*random_bytes16());
      phones[p].key.fill(static_cast<std::uint8_t>(p + 1));
      f.registry->phones.push_back({phones[p].id, "Telefon " + std::to_string(p), phones[p].key});
    }
    return phones;
  }
  // Sends the registry's keys and waits for the encrypted listener's port.
  std::uint16_t tls_port() {
    EXPECT_TRUE(send_gateway_keys(*gateway, derive_tls_psk(*f.registry)));
    return wait_for_port(*events, "tls");
  }

  corvak::testing::TempDir dir;
  ServiceFixture f;
  std::unique_ptr<CompanionService> service;
  std::unique_ptr<GatewayHandle> gateway;
  std::optional<GatewayEvents> events;
  std::uint16_t plain = 0;
  corvak::testing::PrivateAvahi avahi_;
};

TEST_F(GatewayTest, PairThroughThePlainListenerThenReportOverTlsPsk) {
  open_window(service->context(), 777777, f.now->load());
  PhoneSimulator phone;
  auto pairing = phone.pairing(PhoneSimulator::over_http(plain));
  ASSERT_EQ(pairing.begin()->status, 200);
  ASSERT_EQ(pairing.rounds(777777), 20);
  auto finished = pairing.finish(777777);
  ASSERT_TRUE(finished);
  ASSERT_EQ(finished->status, 200);
  ASSERT_EQ(f.registry->phones.size(), 1u);

  const std::uint16_t tls = tls_port();
  ASSERT_NE(tls, 0);
  const Key32 psk = derive_tls_psk(*f.registry)[0].psk;

  const std::string body = R"({"kimlik":"uctan-uca","zaman":1,"metin":"TLS üzerinden"})";
  auto request = corvak::testing::http_request_text(
      "POST", "/v1/geri-bildirim",
      phone.signed_headers("POST", "/v1/geri-bildirim", body,
                           static_cast<std::int64_t>(f.now->load())),
      body);
  const std::string answer = s_client(tls, phone.id, hex_encode(psk), request);
  EXPECT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer;
  ASSERT_EQ(f.host->reports.size(), 1u);
  EXPECT_EQ(f.host->reports[0].second.kimlik, "uctan-uca");

  // A wrong key never gets past the handshake.
  Key32 wrong = psk;
  wrong[0] ^= 1;
  const std::string refused =
      s_client(tls, phone.id, hex_encode(wrong),
               corvak::testing::http_request_text("GET", "/v1/merhaba", {}, ""));
  EXPECT_EQ(refused.find("HTTP/1.1"), std::string::npos) << refused;
  EXPECT_EQ(f.host->reports.size(), 1u);
}

// Sixteen phones at once through the gateway: all answered, the application
// gets exactly the good reports and each bad one its own refusal.
TEST_F(GatewayTest, SixteenPhonesInParallel) {
  constexpr int kPhones = 16, kReports = 25;
  std::vector<PhoneSimulator> phones = paired_phones(kPhones);
  const std::uint16_t tls = tls_port();
  ASSERT_NE(tls, 0);
  const auto keys = derive_tls_psk(*f.registry);
  struct Outcome {
    int status = 0;
    std::string mesaj;
    std::string expected;  // empty: accepted
  };
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  std::vector<std::future<std::vector<Outcome>>> runs;
  for (int p = 0; p < kPhones; ++p) {
    runs.push_back(std::async(std::launch::async, [&, p] {
      std::vector<Outcome> out;
      PhoneSimulator::Headers previous;
      std::string previous_body;
      for (int i = 1; i <= kReports && std::chrono::steady_clock::now() < deadline; ++i) {
        std::string body = R"({"kimlik":"p)" + std::to_string(p) + "-" + std::to_string(i) +
                           R"(","zaman":1,"metin":"x"})";
        auto headers = phones[p].signed_headers("POST", "/v1/geri-bildirim", body,
                                                static_cast<std::int64_t>(f.now->load()));
        std::string expected;
        if (i % 10 == 0) {
          headers = previous;  // the last accepted request once more
          body = previous_body;
          expected = "bu istek daha önce kullanıldı";
        } else if (i % 5 == 0) {
          for (auto& [k, v] : headers)
            if (k == "x-corvak-imza") v = std::string(64, '0');
          expected = "imza tutmadı";
        }
        auto reply = corvak::testing::tls_psk_exchange(
            tls, phones[p].id, keys[p].psk,
            corvak::testing::http_request_text("POST", "/v1/geri-bildirim", headers, body));
        Outcome o{reply ? reply->status : 0, reply ? reply->json().value("mesaj", "") : "",
                  expected};
        if (expected.empty() && o.status == 200) {
          previous = headers;
          previous_body = body;
        }
        out.push_back(o);
      }
      return out;
    }));
  }
  int good = 0, answered = 0;
  for (auto& run : runs) {
    for (const auto& o : run.get()) {
      ++answered;
      if (o.expected.empty()) {
        EXPECT_EQ(o.status, 200);
        ++good;
      } else {
        EXPECT_EQ(o.status, 401);
        EXPECT_EQ(o.mesaj, o.expected);
      }
    }
  }
  EXPECT_EQ(answered, kPhones * kReports);
  EXPECT_EQ(good, kPhones * (kReports - 5));
  std::set<std::string> ids;
  for (const auto& [phone, report] : f.host->reports) ids.insert(report.kimlik);
  EXPECT_EQ(f.host->reports.size(), static_cast<std::size_t>(good));
  EXPECT_EQ(ids.size(), f.host->reports.size());
}

// Connections that hold a place: "slow" ones trickle a byte a second (a
// request head, or a TLS handshake), "key-less" ones send nothing, and
// "kept-alive" ones, as any local program may, ask for the greeting, take
// the answer and stay open, asking again every 2 s. A connection that is cut
// comes back 200 ms later, as an attacker would, until the flood stops.
class Flood {
 public:
  struct Target {
    std::uint16_t port;
    std::vector<std::string> sources;  // devices the connections come from
    std::string slow_start;            // what a slow connection sends first
  };
  enum class Kind { Slow, Keyless, KeptAlive };
  explicit Flood(Target target, int slow = 200, int keyless = 200, int kept_alive = 0)
      : target_(std::move(target)) {
    for (int i = 0; i < slow + keyless + kept_alive; ++i)
      slots_.push_back({-1,
                        i < slow             ? Kind::Slow
                        : i < slow + keyless ? Kind::Keyless
                                             : Kind::KeptAlive,
                        {},
                        {}});
    thread_ = std::thread([this] { run(); });
  }
  static std::unique_ptr<Flood> kept_alive(std::uint16_t port, int connections) {
    return std::make_unique<Flood>(Target{port, {"127.0.0.1"}, {}}, 0, 0, connections);
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
    for (auto& s : slots_)
      if (s.fd >= 0) ::close(s.fd);
  }
  int cuts() const { return cuts_; }
  int answers() const { return answers_; }

 private:
  struct Slot {
    int fd;
    Kind kind;
    std::chrono::steady_clock::time_point again, next_send;
  };
  static constexpr std::string_view kGreeting =
      "GET /v1/merhaba HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  void open(Slot& s, std::size_t i) {
    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, target_.sources[i % target_.sources.size()].c_str(), &from.sin_addr);
    to.sin_port = htons(target_.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s.fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    ::connect(s.fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    s.next_send = std::chrono::steady_clock::now() + 50ms;
    if (s.kind == Kind::Slow)
      ::send(s.fd, target_.slow_start.data(), target_.slow_start.size(), MSG_NOSIGNAL);
  }
  void run() {
    std::vector<pollfd> fds(slots_.size());
    while (!stop_) {
      const auto now = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < slots_.size(); ++i) {
        Slot& s = slots_[i];
        if (s.fd < 0 && now >= s.again) open(s, i);
        if (s.fd >= 0 && s.kind == Kind::Slow && now >= s.next_send) {
          ::send(s.fd, "a", 1, MSG_NOSIGNAL);
          s.next_send = now + 1s;
        } else if (s.fd >= 0 && s.kind == Kind::KeptAlive && now >= s.next_send) {
          ::send(s.fd, kGreeting.data(), kGreeting.size(), MSG_NOSIGNAL);
          s.next_send = now + 2s;
        }
        fds[i] = {s.fd, POLLIN, 0};
      }
      ::poll(fds.data(), fds.size(), 100);
      for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0 &&
            std::string_view(buffer, static_cast<std::size_t>(n)).starts_with("HTTP/1.1 200"))
          ++answers_;
        if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) continue;
        ::close(slots_[i].fd);
        slots_[i].fd = -1;
        slots_[i].again = std::chrono::steady_clock::now() + 200ms;
        ++cuts_;
      }
    }
  }
  Target target_;
  std::vector<Slot> slots_;
  std::atomic<bool> stop_{false};
  std::atomic<int> cuts_{0}, answers_{0};
  std::thread thread_;
};

// Every listener of the link flooded at once, the gateway's from five
// devices of the local network and the service's from the machine itself,
// while sixteen paired phones, each from its own address, keep reporting
// for longer than any hold a stalled connection may keep.
TEST_F(GatewayTest, SixteenPhonesAreServedWhileEveryListenerIsFlooded) {
  rlimit files{8192, 8192};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  constexpr int kPhones = 16, kReports = 8;
  std::vector<PhoneSimulator> phones = paired_phones(kPhones);
  const std::uint16_t tls = tls_port();
  ASSERT_NE(tls, 0);
  const auto keys = derive_tls_psk(*f.registry);

  const std::vector<std::string> devices{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5",
                                         "127.0.0.6"};
  const std::string head = "POST /v1/geri-bildirim HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Uzun: ";
  const std::string hello = std::string("\x16\x03\x01\x00\xff", 5);
  std::vector<std::unique_ptr<Flood>> floods;
  floods.push_back(std::make_unique<Flood>(Flood::Target{tls, devices, hello}));
  floods.push_back(std::make_unique<Flood>(Flood::Target{plain, devices, head}));
  floods.push_back(
      std::make_unique<Flood>(Flood::Target{service->main_address().port, {"127.0.0.1"}, head}));
  floods.push_back(
      std::make_unique<Flood>(Flood::Target{service->pairing_address().port, {"127.0.0.1"}, head}));
  std::this_thread::sleep_for(2s);  // the floods are in place before the first phone

  std::vector<std::future<std::vector<int>>> runs;
  for (int p = 0; p < kPhones; ++p) {
    runs.push_back(std::async(std::launch::async, [&, p] {
      const std::string source = "127.0.1." + std::to_string(p + 1);
      std::vector<int> statuses;
      for (int i = 1; i <= kReports; ++i) {
        std::string body = R"({"kimlik":"p)" + std::to_string(p) + "-" + std::to_string(i) +
                           R"(","zaman":1,"metin":"x"})";
        auto headers = phones[p].signed_headers("POST", "/v1/geri-bildirim", body,
                                                static_cast<std::int64_t>(f.now->load()));
        auto reply = corvak::testing::tls_psk_exchange(
            tls, phones[p].id, keys[p].psk,
            corvak::testing::http_request_text("POST", "/v1/geri-bildirim", headers, body),
            source.c_str());
        statuses.push_back(reply ? reply->status : 0);
        std::this_thread::sleep_for(1500ms);
      }
      return statuses;
    }));
  }
  // A phone that is not paired yet reaches the pairing listener as well.
  std::this_thread::sleep_for(5s);
  int fd = corvak::testing::connect_loopback(plain, "127.0.2.1");
  ASSERT_GE(fd, 0);
  auto greeting = corvak::testing::http_exchange_on(
      fd, corvak::testing::http_request_text("GET", "/v1/merhaba", {}, ""));
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->status, 200);

  int served = 0;
  for (auto& run : runs)
    for (int status : run.get()) served += status == 200 ? 1 : 0;
  EXPECT_EQ(served, kPhones * kReports);
  EXPECT_EQ(f.host->reports.size(), static_cast<std::size_t>(kPhones * kReports));
  // Every flood was being cut and came back, none held its places.
  for (const auto& flood : floods) EXPECT_GT(flood->cuts(), 0);
}

// The gateway's notes of relay lines that dropped, with their reasons, of
// what it has said so far.
std::string dropped_lines(GatewayEvents& events) {
  std::string out;
  while (auto e = events.receive(100ms))
    if (e->kind == GatewayEvent::Kind::Note && e->text.find("düştü") != std::string::npos)
      out += "\n  " + e->text;
  return out;
}

// One request on a connection that stays open, read up to the end of its
// answer's body.
std::optional<corvak::testing::HttpReply> kept_alive_exchange(int fd, std::string request) {
  const std::string close_line = "Connection: close\r\n";
  if (auto at = request.find(close_line); at != std::string::npos)
    request.erase(at, close_line.size());
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size()))
    return std::nullopt;
  std::string raw;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    raw.append(buffer, static_cast<std::size_t>(n));
    auto reply = corvak::testing::parse_http_reply(raw);
    const auto head_end = raw.find("\r\n\r\n");
    if (!reply || head_end == std::string::npos) continue;
    // a reply without a length (a refusal) lasts until the service closes the line
    const std::string length = reply->header("content-length");
    std::size_t body = 0;
    const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), body);
    if (length.empty() || ec != std::errc() || end != length.data() + length.size()) continue;
    if (raw.size() >= head_end + 4 + body) return reply;
  }
  return corvak::testing::parse_http_reply(raw);
}

// A local program holding more kept-alive connections than the service has
// places, on both of its listeners and on the gateway's pairing listener,
// while a paired phone sends signed reports, half direct and half through
// the gateway's encrypted listener, and a new phone greets the pairing one.
// A connection that carried a signed report keeps its place all along.
TEST_F(GatewayTest, KeptAliveLocalConnectionsNeverShutOutAPairedPhone) {
  rlimit files{8192, 8192};  // the same as the test before may have left it: it cannot go back up
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  std::vector<PhoneSimulator> phones = paired_phones(1);
  const std::uint16_t tls = tls_port();
  ASSERT_NE(tls, 0);
  const auto keys = derive_tls_psk(*f.registry);
  constexpr int kRequests = 20;
  constexpr int kWaitSeconds = 10;  // each request's own bound, so a shut-out phone fails in time
  int report = 0;
  auto signed_report = [&] {
    const std::string body =
        R"({"kimlik":"r)" + std::to_string(++report) + R"(","zaman":1,"metin":"x"})";
    const auto headers = phones[0].signed_headers("POST", "/v1/geri-bildirim", body,
                                                  static_cast<std::int64_t>(f.now->load()));
    return corvak::testing::http_request_text("POST", "/v1/geri-bildirim", headers, body);
  };
  const int kept =
      corvak::testing::connect_loopback(service->main_address().port, nullptr, kWaitSeconds);
  ASSERT_GE(kept, 0);
  auto first = kept_alive_exchange(kept, signed_report());
  ASSERT_TRUE(first && first->status == 200);
  for (const int connections : {520, 1024}) {
    SCOPED_TRACE(connections);
    const auto main_flood = Flood::kept_alive(service->main_address().port, connections);
    const auto pairing_flood = Flood::kept_alive(service->pairing_address().port, connections);
    const auto gateway_flood = Flood::kept_alive(plain, 256);
    std::this_thread::sleep_for(3s);  // in place, and renewed once, before the phone comes

    std::vector<double> seconds;
    int served = 0;
    for (int i = 0; i < kRequests; ++i) {
      const std::string text = signed_report();
      const auto began = std::chrono::steady_clock::now();
      std::optional<corvak::testing::HttpReply> reply;
      if (i % 2 == 0) {
        const int fd =
            corvak::testing::connect_loopback(service->main_address().port, nullptr, kWaitSeconds);
        if (fd >= 0) reply = corvak::testing::http_exchange_on(fd, text);
      } else {
        // From the phone's own address on the local network.
        reply = corvak::testing::tls_psk_exchange(tls, phones[0].id, keys[0].psk, text, "127.0.1.1",
                                                  kWaitSeconds);
      }
      seconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
      if (!reply || reply->status != 200) {  // shut out: the rest would wait in vain
        ADD_FAILURE() << "signed request " << i << (i % 2 == 0 ? " direct" : " through the gateway")
                      << " after " << seconds.back() << " s: "
                      << (reply ? std::to_string(reply->status) + " " + reply->body : "no answer")
                      << "; the gateway's lines that dropped:" << dropped_lines(*events);
        break;
      }
      ++served;
      std::this_thread::sleep_for(250ms);
    }
    const int fd = corvak::testing::connect_loopback(plain, "127.0.2.1", kWaitSeconds);
    ASSERT_GE(fd, 0);
    auto greeting = corvak::testing::http_exchange_on(
        fd, corvak::testing::http_request_text("GET", "/v1/merhaba", {}, ""));
    EXPECT_TRUE(greeting && greeting->status == 200);

    auto again = kept_alive_exchange(kept, signed_report());
    EXPECT_TRUE(again && again->status == 200) << "the signed connection lost its place";
    std::ranges::sort(seconds);
    seconds.resize(kRequests, seconds.back());
    std::printf(
        "%d kept-alive connections a listener: %d of %d signed requests answered, p95 %.3f s, "
        "flood answered %d times and cut %d times\n",
        connections, served, kRequests, seconds[kRequests * 95 / 100 - 1], main_flood->answers(),
        main_flood->cuts());
    EXPECT_EQ(served, kRequests);
    // The flood was answered and pushed back, on every listener it held.
    EXPECT_GT(main_flood->answers(), connections / 2);
    for (const auto* flood : {main_flood.get(), pairing_flood.get(), gateway_flood.get()})
      EXPECT_GT(flood->cuts(), 0);
  }
  ::close(kept);
  EXPECT_EQ(f.host->reports.size(), static_cast<std::size_t>(1 + 2 * (kRequests + 1)));
}

}  // namespace
}  // namespace corvak::eslik::test
