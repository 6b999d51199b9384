// End to end on loopback: the real gateway program in front of the service.
// The test moves into network and mount namespaces of its own and starts a
// private D-Bus and avahi-daemon there, so nothing is advertised outside.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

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
  const std::string command = "(cat '" + (dir.path() / "in").string() + "'; sleep 3) | timeout 30 openssl s_client "
                              "-tls1_2 -cipher PSK-AES128-GCM-SHA256 -psk " + psk_hex + " -psk_identity " + identity +
                              " -connect 127.0.0.1:" + std::to_string(port) + " -quiet -ign_eof 2>/dev/null";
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
                                 "CorvakTest", service->main_address().port, service->pairing_address().port,
                                 derive_tls_psk(*f.registry));
    ASSERT_TRUE(gw) << gw.error();
    gateway = std::move(gw->first);
    events.emplace(std::move(gw->second));
    ASSERT_TRUE(wait_for_ready(*events));
    const auto ports = listening_ports(gateway->pid());
    ASSERT_EQ(ports.size(), 1u);  // the plain listener; no phone has a key yet
    plain = ports[0];
  }
  void TearDown() override { gateway.reset(); }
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
      phone.signed_headers("POST", "/v1/geri-bildirim", body, static_cast<std::int64_t>(f.now->load())), body);
  const std::string answer = s_client(tls, phone.id, hex_encode(psk), request);
  EXPECT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer;
  ASSERT_EQ(f.host->reports.size(), 1u);
  EXPECT_EQ(f.host->reports[0].second.kimlik, "uctan-uca");

  // A wrong key never gets past the handshake.
  Key32 wrong = psk;
  wrong[0] ^= 1;
  const std::string refused = s_client(tls, phone.id, hex_encode(wrong),
                                       corvak::testing::http_request_text("GET", "/v1/merhaba", {}, ""));
  EXPECT_EQ(refused.find("HTTP/1.1"), std::string::npos) << refused;
  EXPECT_EQ(f.host->reports.size(), 1u);
}


// Sixteen phones at once through the gateway: all answered, the application
// gets exactly the good reports and each bad one its own refusal.
TEST_F(GatewayTest, SixteenPhonesInParallel) {
  constexpr int kPhones = 16, kReports = 25;
  std::vector<PhoneSimulator> phones(kPhones);
  for (int p = 0; p < kPhones; ++p) {
    phones[p].id = hex_encode(*random_bytes16());
    phones[p].key.fill(static_cast<std::uint8_t>(p + 1));
    f.registry->phones.push_back({phones[p].id, "Telefon " + std::to_string(p), phones[p].key});
  }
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
        std::string body = R"({"kimlik":"p)" + std::to_string(p) + "-" + std::to_string(i) + R"(","zaman":1,"metin":"x"})";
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
            tls, phones[p].id, keys[p].psk, corvak::testing::http_request_text("POST", "/v1/geri-bildirim", headers, body));
        Outcome o{reply ? reply->status : 0, reply ? reply->json().value("mesaj", "") : "", expected};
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

}  // namespace
}  // namespace corvak::eslik::test
