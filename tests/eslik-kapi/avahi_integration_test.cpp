// Advertising through a real avahi-daemon. The test process moves into its
// own network and mount namespaces first, so the daemon it starts (with its
// own D-Bus) sees only the loopback interface and no mDNS leaves the machine.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/private_network.h"
#include "test_support.h"

namespace corvak::tools::eslik_kapi::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Runs the gateway program against a real avahi-daemon on a private bus and reads the adverts back
// with avahi-browse. The test checks for the needed programs and enters the private network first,
// then starts dbus-daemon, avahi-daemon and the gateway in that order, since each needs the one
// before. Commands go to the gateway as JSON lines, satir_bekle and olay_bekle read the children's
// output, and gozat turns a browse into records to compare with the reported ports. A missing
// program or a daemon that does not come up skips the test instead of failing it.
bool program_var(const char* name) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
    if (access((std::string(dir) + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

// Returns an empty text when ready, else why the test cannot run here.
std::string yalitilmis_ag() {
  // Checked before the namespaces change, so a skip for a missing program leaves the test process
  // where it was.
  for (const char* p : {"dbus-daemon", "avahi-daemon", "avahi-browse"})
    if (!program_var(p)) return std::string(p) + " is not installed";
  return corvak::testing::enter_private_network();
}

// False means the time ran out or satir gave no line. Each line read goes into log, the matching
// one too, so the skip message can show what the daemon printed.
bool satir_bekle(AltSurec& p, const std::string& needle, std::chrono::milliseconds timeout,
                 std::string& log) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    // The time left is worked out again for each line, so a daemon that keeps printing cannot
    // stretch the wait: of 10 s with 4 s spent, the next read is given 6 s.
    auto line = p.satir(std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now()));
    if (!line) return false;
    log += *line + "\n";
    if (line->find(needle) != std::string::npos) return true;
  }
  return false;
}

// Events that do not match are consumed, so waits must follow the order in which the gateway emits
// them. The 10 s apply to each line, not to the whole wait.
std::optional<json> olay_bekle(AltSurec& p, const std::function<bool(const json&)>& pred,
                               std::vector<json>& seen) {
  while (auto line = p.satir(10s)) {
    // With exceptions off, a line that is not JSON becomes a discarded value and still lands in
    // seen.
    json e = json::parse(*line, nullptr, false);
    seen.push_back(e);
    if (pred(e)) return e;
  }
  return std::nullopt;
}

std::function<bool(const json&)> m_ile(const std::string& prefix) {
  // is_object comes first because value() throws on anything but an object. The prefix is captured
  // by copy, as the predicate outlives the argument.
  return [prefix](const json& e) { return e.is_object() && e.value("m", "").starts_with(prefix); };
}

// Resolved entries of avahi-browse's parsable output: name, port and TXT field.
struct Bulunan {
  std::string ad, port, txt;
};
std::vector<Bulunan> gozat(const std::string& tur, const std::string& bus) {
  // -t makes avahi-browse exit after dumping the list, which ends the loop below; -r resolves each
  // service and -p prints fields split by semicolons.
  AltSurec p({"avahi-browse", "-rpt", tur}, {bus});
  std::vector<Bulunan> found;
  while (auto line = p.satir(10s)) {
    // Only "=" lines are resolved; "+" lines announce a service without port or TXT.
    if (!line->starts_with("=;")) continue;
    std::vector<std::string> f;
    std::size_t start = 0;
    for (int i = 0; i < 9; ++i) {
      auto semi = line->find(';', start);
      f.push_back(line->substr(start, semi - start));
      start = semi + 1;
    }
    found.push_back({f[3], f[8], line->substr(start)});
  }
  p.bekle(5s);
  return found;
}

TEST(Avahi, ServicesAreAdvertisedWithTheirTxtRecordAndCollisionsRenamed) {
  std::string why = yalitilmis_ag();
  if (!why.empty()) GTEST_SKIP() << "no private avahi-daemon: " << why;

  // mkdtemp writes the final name into this array, so it cannot be a string literal.
  char tmpl[] = "/tmp/corvak-avahi-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::path dir = tmpl;
  std::string bus_path = (dir / "bus").string();
  // The temporary stream closes at the end of the statement, so the file is complete before
  // dbus-daemon reads it.
  std::ofstream(dir / "bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>system</type><listen>unix:path="
      << bus_path
      << "</listen><auth>EXTERNAL</auth>"
         "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow "
         "receive_sender=\"*\"/></policy></busconfig>\n";
  // One interface and IPv4 alone give one resolved entry per service, which the size checks below
  // count on.
  std::ofstream(dir / "avahi.conf")
      << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
         "[wide-area]\nenable-wide-area=no\n"
         "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
  const std::string bus = "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + bus_path;

  AltSurec dbus(
      {"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--nofork", "--nopidfile"});
  for (int i = 0; i < 500 && !fs::exists(bus_path); ++i) std::this_thread::sleep_for(10ms);
  if (!fs::exists(bus_path))
    GTEST_SKIP() << "dbus-daemon did not start: " << dbus.cikti_sonuna_kadar(100ms);
  AltSurec avahi({"avahi-daemon", "-f", (dir / "avahi.conf").string(), "--no-drop-root",
                  "--no-chroot", "--no-rlimits", "--no-proc-title"},
                 {bus});
  std::string log;
  if (!satir_bekle(avahi, "Server startup complete", 10s, log))
    GTEST_SKIP() << "avahi-daemon did not start:\n" << log;

  const std::string key = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  std::vector<json> seen;
  AltSurec first({gecit_yolu()}, {bus});
  first.yaz(R"({"komut":"basla","ic_ana":1,"ic_eslesme":2,"mac":"id-1","ad":"CorvakTest"})"
            "\n");
  auto hazir = olay_bekle(
      first, [](const json& e) { return e.value("olay", "") == "hazir"; }, seen);
  ASSERT_TRUE(hazir) << json(seen).dump();
  first.yaz(R"({"komut":"anahtarlar","telefonlar":[{"id":"p","psk":")" + key +
            R"("}]})"
            "\n");
  auto tls = olay_bekle(first, m_ile("tls dinleyicisi hazır, kapı "), seen);
  ASSERT_TRUE(tls) << json(seen).dump();

  auto tanisma = gozat("_corvak-tanis._tcp", bus);
  ASSERT_EQ(tanisma.size(), 1u);
  EXPECT_EQ(tanisma[0].ad, "CorvakTest");
  EXPECT_EQ(tanisma[0].port, std::to_string(kapi_no(*hazir)));
  // avahi-browse prints each TXT string in quotes, so they belong to the expected text.
  EXPECT_EQ(tanisma[0].txt, "\"mac=id-1\"");
  auto sifreli = gozat("_corvak._tcp", bus);
  ASSERT_EQ(sifreli.size(), 1u);
  EXPECT_EQ(sifreli[0].port, std::to_string(kapi_no(*tls)));

  // A second gateway under the same name takes Avahi's alternative; its
  // 252-byte Mac id does not fit a TXT entry, so its record is empty.
  AltSurec second({gecit_yolu()}, {bus});
  // "mac=" and 252 bytes make 256, one more than a TXT length byte can state.
  const std::string long_id(252, 'a');
  second.yaz(R"({"komut":"basla","ic_ana":1,"ic_eslesme":2,"mac":")" + long_id +
             R"(","ad":"CorvakTest"})"
             "\n");
  seen.clear();
  EXPECT_TRUE(olay_bekle(second, m_ile("tanisma hizmet adı çakıştı, yeni ad: CorvakTest #2"), seen))
      << json(seen).dump();
  ASSERT_TRUE(olay_bekle(
      second, [](const json& e) { return e.value("olay", "") == "hazir"; }, seen))
      << json(seen).dump();
  tanisma = gozat("_corvak-tanis._tcp", bus);
  ASSERT_EQ(tanisma.size(), 2u);
  auto renamed = std::find_if(tanisma.begin(), tanisma.end(),
                              [](const Bulunan& b) { return b.ad != "CorvakTest"; });
  ASSERT_NE(renamed, tanisma.end());
  // The escapes are decimal: 032 is the space, 035 the "#", and the final 2 is the plain digit.
  EXPECT_EQ(renamed->ad, "CorvakTest\\032\\0352");  // avahi-browse escapes " " and "#"
  EXPECT_EQ(renamed->txt, "");

  for (AltSurec* p : {&first, &second}) {
    p->yaz(R"({"komut":"cik"})"
           "\n");
    EXPECT_EQ(p->bekle(), 0);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace corvak::tools::eslik_kapi::test
