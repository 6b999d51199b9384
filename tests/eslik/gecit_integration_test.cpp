// End to end on loopback: the real gateway program in front of the service.
// The test moves into network and mount namespaces of its own and starts a
// private D-Bus and avahi-daemon there, so nothing is advertised outside.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "companion_fakes.h"
#include "eslik/src/kapi.h"
#include "platform/child_process.h"
#include "support/command_output.h"
#include "support/phone_simulator.h"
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

// Waits for a line of the stream that holds `needle`.
bool wait_for_line(int fd, const std::string& needle, std::chrono::seconds most) {
  std::string seen;
  const auto end = std::chrono::steady_clock::now() + most;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
    if (seen.find(needle) != std::string::npos) return true;
  }
  return false;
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

TEST(CompanionGateway, PairThroughThePlainListenerThenReportOverTlsPsk) {
  if (auto why = private_network(); !why.empty()) GTEST_SKIP() << why;
  corvak::testing::TempDir dir;
  const auto bus_path = dir.path() / "bus";
  std::ofstream(dir.path() / "bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>system</type><listen>unix:path=" << bus_path.string() << "</listen><auth>EXTERNAL</auth>"
         "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
  std::ofstream(dir.path() / "avahi.conf") << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
                                              "[wide-area]\nenable-wide-area=no\n"
                                              "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
  auto dbus = ChildProcess::spawn(Command{"/usr/bin/dbus-daemon", {"--config-file=" + (dir.path() / "bus.conf").string(),
                                                                   "--nofork", "--nopidfile"}},
                                  {});
  ASSERT_TRUE(dbus);
  for (int i = 0; i < 500 && !fs::exists(bus_path); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(bus_path));
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus_path.string()).c_str(), 1);
  auto avahi = ChildProcess::spawn(Command{"/usr/sbin/avahi-daemon", {"-f", (dir.path() / "avahi.conf").string(),
                                                                      "--no-drop-root", "--no-chroot", "--no-rlimits",
                                                                      "--no-proc-title"}},
                                   SpawnOptions{Stdio::Null, Stdio::Pipe, Stdio::Pipe});
  ASSERT_TRUE(avahi);
  if (!wait_for_line(avahi->stderr_fd(), "Server startup complete", 20s)) GTEST_SKIP() << "avahi-daemon did not start";

  ServiceFixture f;
  auto service = f.start();
  ASSERT_TRUE(service) << service.error().text();
  auto gateway = start_gateway(CORVAK_BINARY_DIR + "/bin/corvak-eslik-kapi", (*service)->context().mac_id,
                               "CorvakTest", (*service)->main_address().port, (*service)->pairing_address().port,
                               derive_tls_psk(*f.registry));
  ASSERT_TRUE(gateway) << gateway.error();
  auto& events = gateway->second;
  ASSERT_TRUE(wait_for_ready(events));
  const auto ports = listening_ports(gateway->first->pid());
  ASSERT_EQ(ports.size(), 1u);  // the plain listener; no phone has a key yet
  const std::uint16_t plain = ports[0];

  open_window((*service)->context(), 777777, f.now->load());
  PhoneSimulator phone;
  auto pairing = phone.pairing(PhoneSimulator::over_http(plain));
  ASSERT_EQ(pairing.begin()->status, 200);
  ASSERT_EQ(pairing.rounds(777777), 20);
  auto finished = pairing.finish(777777);
  ASSERT_TRUE(finished);
  ASSERT_EQ(finished->status, 200);
  ASSERT_EQ(f.registry->phones.size(), 1u);

  ASSERT_TRUE(send_gateway_keys(*gateway->first, derive_tls_psk(*f.registry)));
  const std::uint16_t tls = wait_for_port(events, "tls");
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

  gateway->first.reset();
  avahi->kill();
  (void)avahi->wait();
  dbus->kill();
  (void)dbus->wait();
}

}  // namespace
}  // namespace corvak::eslik::test
