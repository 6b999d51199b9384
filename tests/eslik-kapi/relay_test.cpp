// Relay lines over real loopback sockets: plain from the pairing listener,
// TLS with pre-shared keys from the TLS listener, openssl s_client as the phone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "test_support.h"

namespace corvak::tools::eslik_kapi::test {
namespace {

using nlohmann::json;

const std::string kId = "0123456789abcdef0123456789abcdef";
const std::string kKey = "8f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
const std::string kWrongKey = "7f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

// A gateway whose two listeners relay to one application server.
struct Ortam {
  explicit Ortam(std::function<void(int)> handler, std::size_t en_fazla_hat = Kapi::kEnFazlaHat,
                 UygulamaSunucusu::Isleme isleme = UygulamaSunucusu::Isleme::AyriIsParcacigi)
      : g({}, en_fazla_hat), app(std::move(handler), isleme) {
    g.komut({{"komut", "basla"}, {"ic_ana", app.port()}, {"ic_eslesme", app.port()}, {"mac", "m"}});
    g.komut({{"komut", "anahtarlar"}, {"telefonlar", {{{"id", kId}, {"psk", kKey}}}}});
    auto hazir = g.olaylar.bekle_m("tanisma dinleyicisi hazır");
    auto tls = g.olaylar.bekle_m("tls dinleyicisi hazır");
    if (hazir) tanisma = kapi_no(*hazir);
    if (tls) sifreli = kapi_no(*tls);
  }
  Gecit g;
  UygulamaSunucusu app;
  std::uint16_t tanisma = 0, sifreli = 0;
};

bool kapandi_mi(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char c;
  return recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

TEST(Relay, PlainRequestArrivesWholeAndTheAnswerComesBack) {
  const std::string request = rastgele_baytlar(300'000, 1);
  const std::string answer = rastgele_baytlar(500'000, 2);
  std::promise<std::string> received;
  Ortam o([&](int fd) {
    received.set_value(sonuna_kadar_oku(fd));
    hepsini_yaz(fd, answer);
  });
  ASSERT_NE(o.tanisma, 0);
  int fd = baglan(o.tanisma);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(hepsini_yaz(fd, request));
  shutdown(fd, SHUT_WR);
  EXPECT_EQ(sonuna_kadar_oku(fd), answer);
  EXPECT_EQ(received.get_future().get(), request);
  close(fd);
  EXPECT_TRUE(o.g.olaylar.bekle([](const json& e) {
    return e == json{{"olay", "baglanti"}, {"tur", "tanisma"}};
  }));
  // Both directions ended: the line closes at once, with no clock advance.
  EXPECT_TRUE(o.g.hat_bekle([](std::size_t n) { return n == 0; }));
}

TEST(Relay, PeerHoldingOpenAfterTheApplicationClosedIsCutAfter30s) {
  std::promise<std::string> later;
  Ortam o([&](int fd) {
    hepsini_yaz(fd, "bye");
    shutdown(fd, SHUT_WR);
    later.set_value(tam_oku(fd, 4));
    sonuna_kadar_oku(fd, 10s);
  });
  int fd = baglan(o.tanisma);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sonuna_kadar_oku(fd), "bye");
  // The answer direction has ended; the request direction still carries data.
  ASSERT_TRUE(hepsini_yaz(fd, "more"));
  EXPECT_EQ(later.get_future().get(), "more");
  o.g.ilerlet(29'999ms);
  EXPECT_EQ(o.g.hat_sayisi(), 1u);
  o.g.ilerlet(1ms);
  EXPECT_TRUE(o.g.hat_bekle([](std::size_t n) { return n == 0; }));
  close(fd);
}

TEST(Relay, StalledLinesAreCutAndTheNoteCarriesTheListenerLabel) {
  // Nothing listens on the application's port: the loopback connect fails.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  close(probe);
  {
    Gecit g;
    g.komut(
        {{"komut", "basla"}, {"ic_ana", 1}, {"ic_eslesme", ntohs(addr.sin_port)}, {"mac", "m"}});
    auto hazir = g.olaylar.bekle_m("tanisma dinleyicisi hazır");
    ASSERT_TRUE(hazir);
    int fd = baglan(kapi_no(*hazir));
    EXPECT_TRUE(kapandi_mi(fd, 5s));
    EXPECT_TRUE(g.olaylar.bekle_m("tanisma bağlantısı düştü: Connection refused"));
    close(fd);
  }
  // A line where no byte moves is cut after the idle time-out, and a TLS
  // handshake that never finishes after the handshake time-out.
  Ortam o([](int fd) { sonuna_kadar_oku(fd, 10s); });
  int idle = baglan(o.tanisma);
  int half_open = baglan(o.sifreli);
  ASSERT_TRUE(hepsini_yaz(half_open, std::string("\x16\x03\x01\x00\x80", 5)));
  ASSERT_TRUE(o.g.hat_bekle([](std::size_t n) { return n == 2; }));
  o.g.ilerlet(HatSureleri{}.el_sikisma);
  EXPECT_TRUE(kapandi_mi(half_open, 5s));
  EXPECT_TRUE(o.g.olaylar.bekle_m("tls bağlantısı düştü: Connection timed out"));
  EXPECT_TRUE(o.g.hat_bekle([](std::size_t n) { return n == 1; })) << "the idle line lives on";
  o.g.ilerlet(HatSureleri{}.bosta);
  EXPECT_TRUE(kapandi_mi(idle, 5s));
  EXPECT_TRUE(o.g.olaylar.bekle_m("tanisma bağlantısı düştü: Connection timed out"));
  close(idle);
  close(half_open);
}

struct SClient {
  std::string cikti;
  int status;
};

SClient s_client(std::uint16_t port, const std::vector<std::string>& extra,
                 const std::string& send) {
  std::vector<std::string> argv = {"openssl", "s_client", "-connect",
                                   "127.0.0.1:" + std::to_string(port), "-nocommands"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  AltSurec p(argv);
  p.yaz(send);
  // stdin stays open until the gateway closes: s_client ends its side at EOF.
  std::string out = p.cikti_sonuna_kadar(10s);
  p.girdiyi_kapat();
  return {out, p.bekle(5s)};
}

std::vector<std::string> psk_args(const std::string& key, const std::string& id) {
  return {"-tls1_2", "-cipher", "PSK-AES128-GCM-SHA256", "-psk", key, "-psk_identity", id};
}

TEST(RelayTls, PhoneWithItsKeyIsRelayedAndOthersAreRefused) {
  const std::string request = "GET /v1/merhaba HTTP/1.1\r\n\r\n";
  std::promise<std::string> received;
  std::atomic<bool> once{false};
  Ortam o([&](int fd) {
    std::string got = tam_oku(fd, request.size());
    if (!once.exchange(true)) received.set_value(got);
    hepsini_yaz(fd, "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nselam");
  });
  ASSERT_NE(o.sifreli, 0);

  auto ok = s_client(o.sifreli, psk_args(kKey, kId), request);
  EXPECT_NE(ok.cikti.find("selam"), std::string::npos) << ok.cikti;
  EXPECT_EQ(received.get_future().get(), request);
  EXPECT_TRUE(o.g.olaylar.bekle([](const json& e) {
    return e == json{{"olay", "baglanti"}, {"tur", "tls"}};
  }));

  struct Row {
    const char* name;
    std::vector<std::string> args;
  } refused[] = {
      {"wrong key", psk_args(kWrongKey, kId)},
      {"unknown identity", psk_args(kKey, "ffffffffffffffffffffffffffffffff")},
      {"TLS 1.3 offer", {"-tls1_3", "-psk", kKey, "-psk_identity", kId}},
  };
  for (const auto& row : refused) {
    std::size_t before = o.g.olaylar.sayi();
    auto r = s_client(o.sifreli, row.args, request);
    EXPECT_EQ(r.cikti.find("selam"), std::string::npos) << row.name << "\n" << r.cikti;
    EXPECT_NE(r.status, 0) << row.name;
    EXPECT_TRUE(o.g.olaylar.bekle(
        [](const json& e) { return e.value("m", "").rfind("tls bağlantısı düştü: ", 0) == 0; }, 5s,
        before))
        << row.name;
  }
  EXPECT_EQ(o.app.kabul_sayisi(), 1) << "a refused phone never reaches the application";
  EXPECT_TRUE(o.g.hat_bekle([](std::size_t n) { return n == 0; }));
}

// The phone's TLS settings, with the paired key.
SSL_CTX* telefon_baglami() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_cipher_list(ctx, "PSK-AES128-GCM-SHA256");
  SSL_CTX_set_psk_client_callback(ctx,
                                  [](SSL*, const char*, char* identity, unsigned int max_identity,
                                     unsigned char* psk, unsigned int max_psk) -> unsigned int {
                                    auto bytes = *hexCoz(kKey);
                                    if (kId.size() + 1 > max_identity || bytes.size() > max_psk)
                                      return 0;
                                    std::memcpy(identity, kId.c_str(), kId.size() + 1);
                                    std::memcpy(psk, bytes.data(), bytes.size());
                                    return static_cast<unsigned int>(bytes.size());
                                  });
  return ctx;
}

// A phone that ends its side with close_notify after its request still gets
// the whole answer, then the gateway's own close_notify.
TEST(RelayTls, HalfClosedPhoneGetsTheWholeAnswer) {
  const std::string answer = rastgele_baytlar(400'000, 3);
  std::promise<std::string> received;
  Ortam o([&](int fd) {
    received.set_value(sonuna_kadar_oku(fd));
    hepsini_yaz(fd, answer);
  });
  SSL_CTX* ctx = telefon_baglami();
  int fd = baglan(o.sifreli);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  ASSERT_EQ(SSL_connect(ssl), 1);
  ASSERT_EQ(SSL_write(ssl, "istek", 5), 5);
  SSL_shutdown(ssl);
  std::string got;
  char buf[16384];
  int n;
  while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(SSL_get_error(ssl, n), SSL_ERROR_ZERO_RETURN);
  EXPECT_EQ(received.get_future().get(), "istek");
  EXPECT_EQ(got, answer);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  close(fd);
  EXPECT_TRUE(o.g.hat_bekle([](std::size_t lines) { return lines == 0; }));
}

TEST(RelayTls, KeyListChangesTakeEffectOnTheNextListener) {
  Ortam o([](int fd) { hepsini_yaz(fd, "tamam"); });
  o.g.komut({{"komut", "anahtarlar"}, {"telefonlar", {{{"id", "yeni"}, {"psk", kWrongKey}}}}});
  ASSERT_TRUE(o.g.olaylar.bekle([&](const json& e) {
    return e.value("m", "").rfind("tls dinleyicisi hazır", 0) == 0 && kapi_no(e) != o.sifreli;
  }));
  auto events = o.g.olaylar.hepsi();
  std::uint16_t yeni = kapi_no(events.back());
  EXPECT_EQ(events[events.size() - 2],
            (json{{"olay", "not"}, {"m", "anahtar listesi: 1 telefon"}}));
  EXPECT_NE(s_client(yeni, psk_args(kWrongKey, "yeni"), "x").cikti.find("tamam"),
            std::string::npos);
  EXPECT_EQ(s_client(yeni, psk_args(kKey, kId), "x").cikti.find("tamam"), std::string::npos);
}

TEST(RelayBadInput, JunkAndFloodsLeaveTheGatewayRunningWithNoLeakedDescriptors) {
  Ortam o([](int fd) { sonuna_kadar_oku(fd, 500ms); }, 64, UygulamaSunucusu::Isleme::SiraIle);
  ASSERT_NE(o.sifreli, 0);
  std::size_t before = acik_fd_sayisi();

  for (std::uint16_t port : {o.tanisma, o.sifreli}) {
    int fd = baglan(port);
    hepsini_yaz(fd, rastgele_baytlar(70'000, port));
    shutdown(fd, SHUT_WR);
    sonuna_kadar_oku(fd, 5s);
    close(fd);
  }
  EXPECT_TRUE(o.g.olaylar.bekle_m("tls bağlantısı düştü: "));

  // 1,000 connections opened and dropped, in bursts above the line limit.
  for (int burst = 0; burst < 10; ++burst) {
    std::vector<int> fds;
    for (int i = 0; i < 100; ++i) fds.push_back(baglan(i % 2 ? o.tanisma : o.sifreli));
    for (int fd : fds) {
      EXPECT_GE(fd, 0);
      if (fd >= 0) close(fd);
    }
  }
  EXPECT_TRUE(o.g.hat_bekle([](std::size_t n) { return n == 0; }, 30s))
      << o.g.hat_sayisi() << " lines left, " << o.app.kabul_sayisi() << " reached the application";
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (acik_fd_sayisi() != before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(acik_fd_sayisi(), before);

  // Connections of the last burst can still wait in the listen queue; taken
  // together they are above the line limit, and one more is then refused at
  // once. The gateway runs on when a later handshake succeeds.
  auto ok = s_client(o.sifreli, psk_args(kKey, kId), "still here");
  for (int again = 0; ok.status != 0 && again < 10; ++again) {
    std::this_thread::sleep_for(200ms);
    ok = s_client(o.sifreli, psk_args(kKey, kId), "still here");
  }
  EXPECT_EQ(ok.status, 0) << ok.cikti;
}

TEST(RelayBadInput, AFullPoolOfUnprovenLinesMakesRoomByDroppingTheOldest) {
  Ortam o([](int fd) { sonuna_kadar_oku(fd, 5s); }, 2);
  int a = baglan(o.tanisma);
  ASSERT_TRUE(o.g.hat_bekle([](std::size_t n) { return n == 1; }));
  int b = baglan(o.tanisma);
  ASSERT_TRUE(o.g.hat_bekle([](std::size_t n) { return n == 2; }));
  int c = baglan(o.tanisma);
  EXPECT_TRUE(kapandi_mi(a, 5s));
  EXPECT_FALSE(kapandi_mi(b, 100ms));
  EXPECT_FALSE(kapandi_mi(c, 100ms));
  auto events = o.g.olaylar.hepsi();
  EXPECT_EQ(
      std::count(events.begin(), events.end(), json{{"olay", "baglanti"}, {"tur", "tanisma"}}), 3);
  for (int fd : {a, b, c}) close(fd);
}

// "Oldest" is the one whose bytes last moved longest ago: a line still
// carrying a request outlives an older one that only holds its place.
TEST(RelayBadInput, AtTheLimitTheLineIdleLongestMakesRoom) {
  Ortam o([](int fd) { sonuna_kadar_oku(fd, 5s); }, 2);
  int a = baglan(o.tanisma);
  ASSERT_TRUE(o.g.hat_bekle([](std::size_t n) { return n == 1; }));
  o.g.ilerlet(1s);
  int b = baglan(o.tanisma);
  ASSERT_TRUE(o.g.hat_bekle([](std::size_t n) { return n == 2; }));
  std::this_thread::sleep_for(100ms);  // b's loopback side is up: nothing more moves on it
  o.g.ilerlet(1s);
  ASSERT_TRUE(hepsini_yaz(a, "GET /v1/merhaba HTTP/1.1\r\n"));
  std::this_thread::sleep_for(100ms);  // relayed, so a's bytes moved last
  int c = baglan(o.tanisma);
  EXPECT_TRUE(kapandi_mi(b, 5s));
  EXPECT_FALSE(kapandi_mi(a, 100ms));
  EXPECT_FALSE(kapandi_mi(c, 100ms));
  for (int fd : {a, b, c}) close(fd);
}

// A loopback socket from a chosen 127/8 source: each stands for one device.
int baglan_kaynaktan(std::uint16_t port, const std::string& kaynak) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  inet_pton(AF_INET, kaynak.c_str(), &src.sin_addr);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(port);
  dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A paired phone holding one TLS line open; each `yankila` proves the line
// still carries bytes both ways (the application echoes).
struct TlsTelefon {
  explicit TlsTelefon(std::uint16_t port) {
    ctx = telefon_baglami();
    fd = baglan(port);
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    bagli = SSL_connect(ssl) == 1;
  }
  ~TlsTelefon() {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    if (fd >= 0) close(fd);
  }
  bool yankila(const std::string& m) {
    if (!bagli ||
        SSL_write(ssl, m.data(), static_cast<int>(m.size())) != static_cast<int>(m.size()))
      return false;
    std::string got(m.size(), '\0');
    std::size_t n = 0;
    while (n < m.size()) {
      int r = SSL_read(ssl, got.data() + n, static_cast<int>(m.size() - n));
      if (r <= 0) return false;
      n += static_cast<std::size_t>(r);
    }
    return got == m;
  }
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  int fd = -1;
  bool bagli = false;
};

// Echoes until the end, or 3 s of silence (the gateway outlives the server).
void yankila_sonuna_kadar(int fd) {
  char buf[4096];
  for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, 3000) > 0;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0 || !hepsini_yaz(fd, std::string(buf, static_cast<std::size_t>(n)))) return;
  }
}

TEST(RelayFlood, OnePeerAddressHoldsAtMostEightUnprovenLines) {
  Ortam o(yankila_sonuna_kadar);
  std::vector<int> fds;
  for (int i = 0; i < 20; ++i)
    fds.push_back(baglan_kaynaktan(i % 2 ? o.tanisma : o.sifreli, "127.0.0.2"));
  ASSERT_TRUE(o.g.hat_bekle([](std::size_t n) { return n == Kapi::kAdresBasinaDogrulanmamis; }));
  int closed = 0;
  for (int fd : fds) closed += kapandi_mi(fd, 50ms) ? 1 : 0;
  EXPECT_EQ(closed, 20 - static_cast<int>(Kapi::kAdresBasinaDogrulanmamis));
  // Another device is not held back by it, and the phone's TLS line is
  // relayed and proven.
  int other = baglan_kaynaktan(o.tanisma, "127.0.0.3");
  EXPECT_TRUE(
      o.g.hat_bekle([](std::size_t n) { return n == Kapi::kAdresBasinaDogrulanmamis + 1; }));
  TlsTelefon phone(o.sifreli);
  EXPECT_TRUE(phone.yankila("merhaba"));
  EXPECT_EQ(o.g.hat_sayisi(), Kapi::kAdresBasinaDogrulanmamis + 2);
  for (int fd : fds) close(fd);
  close(other);
}

// Sixteen phones hold proven lines while 400 unproven connections from 50
// devices come in on both listeners: no phone line is pushed out, a new
// phone still gets through, and the unproven ones never pass their share.
TEST(RelayFlood, ProvenLinesAreNeverPushedOutByUnprovenOnes) {
  Ortam o(yankila_sonuna_kadar);
  ASSERT_NE(o.sifreli, 0);
  std::vector<std::unique_ptr<TlsTelefon>> phones;
  for (int i = 0; i < 16; ++i) {
    phones.push_back(std::make_unique<TlsTelefon>(o.sifreli));
    ASSERT_TRUE(phones.back()->yankila("ilk " + std::to_string(i))) << i;
  }
  std::vector<int> flood;
  for (int i = 0; i < 400; ++i) {
    const std::string kaynak = "127.0.1." + std::to_string(1 + i % 50);
    flood.push_back(baglan_kaynaktan(i % 2 ? o.tanisma : o.sifreli, kaynak));
    if (i % 2 == 0 && flood.back() >= 0)
      hepsini_yaz(flood.back(), "\x16\x03");  // a handshake that never ends
  }
  // Every one of them was taken in (no device passed its own share).
  auto baglanti = [&] {
    auto events = o.g.olaylar.hepsi();
    return std::count_if(events.begin(), events.end(),
                         [](const json& e) { return e.value("olay", "") == "baglanti"; });
  };
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (baglanti() < 416 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(baglanti(), 416);
  ASSERT_TRUE(o.g.hat_bekle([](std::size_t n) { return n == 16 + Kapi::kEnFazlaDogrulanmamis; }))
      << o.g.hat_sayisi();
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(phones[i]->yankila("yine " + std::to_string(i))) << i;
  TlsTelefon late(o.sifreli);
  EXPECT_TRUE(late.yankila("sonradan"));
  // It took an unproven line's place.
  EXPECT_EQ(o.g.hat_sayisi(), 16 + Kapi::kEnFazlaDogrulanmamis);
  for (int fd : flood)
    if (fd >= 0) close(fd);
}

}  // namespace
}  // namespace corvak::tools::eslik_kapi::test
