// The pairing commands through corvak-driver with the real gateway program:
// a refusal where no Secret Service answers, and, with a private keyring, a
// phone paired in one run that the next run still knows.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "eslik/src/katalog.h"
#include "eslik_kopru/phone_registry.h"
#include "makine/candidates.h"
#include "makine/models.h"
#include "sense/concept_vectors.h"
#include "support/catalogue_rows.h"
#include "support/command_output.h"
#include "support/driver_run.h"
#include "support/driver_session.h"
#include "support/lavfi.h"
#include "support/phone_simulator.h"
#include "support/private_avahi.h"
#include "support/private_keyring.h"
#include "support/private_network.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using corvak::testing::DriverSession;
using nlohmann::json;

// Argument for set_plugin_enabled that switches the companion on. The sessions here send it before
// they open the pairing window, because iphone_pencere_ac answers "eklenti_kapali" while the
// switch is off.
const json kGoOn = {{"id", "go"}, {"on", true}};

// Every file below the folder, read whole, that holds the text.
std::vector<fs::path> files_holding(const fs::path& folder, const std::string& text) {
  // The paths are returned instead of a yes or no, so that a failed comparison with the empty list
  // prints which files hold the secret.
  std::vector<fs::path> found;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file() && corvak::testing::read_file(e.path()).find(text) != std::string::npos)
      found.push_back(e.path());
  return found;
}

// The ports a process listens on; `owner` is "pid=N," or the quoted program name.
std::vector<std::uint16_t> listening_ports(const std::string& owner) {
  std::vector<std::uint16_t> ports;
  // -H drops the header, -l and -t keep listening TCP sockets, -n keeps ports numeric and -p adds
  // the owning process, which the filter below matches on.
  std::istringstream lines(corvak::testing::command_output("ss -Hltnp"));
  for (std::string line; std::getline(lines, line);) {
    // The comma in "pid=N," matters: without it, pid=12 would also match the line of pid=123. The
    // program name is matched with its quotes for the same reason.
    if (line.find(owner) == std::string::npos) continue;
    std::istringstream words(line);
    std::string state, recv, send, local;
    words >> state >> recv >> send >> local;
    // The port follows the last colon, since an IPv6 address has colons of its own: "[::1]:40123"
    // gives 40123.
    ports.push_back(static_cast<std::uint16_t>(std::stoi(local.substr(local.rfind(':') + 1))));
  }
  return ports;
}

// The bus address points at a socket that does not exist, so no Secret Service can answer. The
// first call comes before the plugin is switched on and the second after it, which shows the two
// refusals in their order: the switch is checked before the keyring.
TEST(CompanionBridgeDriver, WithoutSecretServicePairingIsRefused) {
  corvak::testing::TempDir home;
  DriverSession session(home.path(), "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus");
  ASSERT_TRUE(session.started());
  EXPECT_EQ(session.call(1, "iphone_pencere_ac")["err"], "eklenti_kapali");
  ASSERT_EQ(session.call(2, "set_plugin_enabled", kGoOn)["ok"], nullptr);
  EXPECT_EQ(session.call(3, "iphone_pencere_ac")["err"], "anahtar_zinciri_yok");
  // A refused start leaves the plugin switched on. The status tells the two apart: "eklenti" is
  // the switch, "calisiyor" is the running companion, and "hata" keeps the reason of the refusal.
  const json status = session.call(4, "iphone_durumu")["ok"];
  EXPECT_EQ(status["eklenti"], true);
  EXPECT_EQ(status["calisiyor"], false);
  EXPECT_EQ(status["hata"], "anahtar_zinciri_yok");
  EXPECT_EQ(session.close(), 0);
  // Looked at after the session has closed, so a folder written during shutdown would be found
  // too.
  EXPECT_FALSE(fs::exists(corvak::testing::driver_data_dir(home.path()) / "eslik"))
      << "nothing of the companion was written";
}

// Two driver runs share one home folder and one keyring. The first pairs a phone; the second must
// list it, although the key is in no file below the home folder, and then forgets it.
TEST(CompanionBridgeDriver, PairedPhoneIsKeptInTheKeyring) {
  corvak::testing::PrivateKeyring keyring;
  if (auto why = keyring.start(); !why.empty()) GTEST_SKIP() << why;
  corvak::testing::TempDir home;
  corvak::testing::PhoneSimulator phone;
  {
    DriverSession session(home.path());
    ASSERT_TRUE(session.started());
    ASSERT_EQ(session.call(1, "set_plugin_enabled", kGoOn)["ok"], nullptr);
    // The answer to opening the window carries the pairing code as text in "kod". It is turned
    // into a number here because the simulated phone's rounds and finish take it that way.
    const json opened = session.call(2, "iphone_pencere_ac")["ok"];
    ASSERT_TRUE(opened.is_object()) << session.log();
    const std::uint32_t code =
        static_cast<std::uint32_t>(std::stoul(opened["kod"].get<std::string>()));
    const std::string pid = corvak::testing::read_file(home.path() / "session.pid");
    bool paired = false;
    // The driver does not tell its pairing port, so the listening ports of its process are tried
    // in turn. A port where begin gets no reply or a status other than 200 is not the pairing
    // listener and is passed over.
    for (const auto port : listening_ports("pid=" + std::to_string(std::stol(pid)) + ",")) {
      auto pairing = phone.pairing(corvak::testing::PhoneSimulator::over_http(port));
      auto begun = pairing.begin();
      if (!begun || begun->status != 200) continue;
      ASSERT_EQ(pairing.rounds(code), 20);
      auto done = pairing.finish(code);
      paired = done && done->status == 200;
    }
    ASSERT_TRUE(paired) << session.log();
    // The pairing reply reaches the phone on its own connection, while the page learns of it
    // through an event. Waiting for "eslesti" makes sure the application has taken the phone in
    // before the status is read.
    ASSERT_TRUE(session.wait_for([](const json& line) {
      return line.value("event", "") == "eslik" && line["payload"].value("tur", "") == "eslesti";
    }));
    const json status = session.call(3, "iphone_durumu")["ok"];
    // The comparison covers the whole array, so a further field in the entry, such as the key,
    // would fail it.
    ASSERT_EQ(status["telefonlar"], json::array({{{"id", phone.id}, {"ad", phone.name}}}));
    EXPECT_EQ(session.close(), 0);
  }
  const std::string key_hex = corvak::eslik::hex_encode(phone.key);
  // Read with secret-tool, a separate program, so the check does not depend on the application's
  // own reading of the item.
  const std::string stored = corvak::testing::command_output(
      "secret-tool lookup xdg:schema com.nalvoworks.corvak.eslik.v1 account telefonlar");
  // ordered_json keeps the fields as id, ad, anahtar. The stored text is compared character by
  // character, and plain json would sort the names and put "ad" first.
  EXPECT_EQ(stored, nlohmann::ordered_json::array(
                        {{{"id", phone.id}, {"ad", phone.name}, {"anahtar", key_hex}}})
                        .dump());

  {
    // Async commands run side by side: each waits for the one before.
    DriverSession next(home.path());
    ASSERT_EQ(next.call(1, "set_plugin_enabled", kGoOn)["ok"], nullptr);
    EXPECT_EQ(next.call(2, "iphone_pencere_ac")["ok"]["telefonlar"],
              json::array({{{"id", phone.id}, {"ad", phone.name}}}))
        << "the next run knows the phone\n"
        << next.log();
    // Forgetting the last phone leaves the keyring item in place with an empty list, which is why
    // the lookup after this run expects "[]" and not an empty answer.
    EXPECT_EQ(next.call(3, "iphone_unut", {{"id", phone.id}})["ok"], nullptr);
    EXPECT_EQ(next.call(4, "iphone_durumu")["ok"]["telefonlar"], json::array());
    EXPECT_EQ(next.close(), 0);
  }
  EXPECT_EQ(corvak::testing::command_output(
                "secret-tool lookup xdg:schema com.nalvoworks.corvak.eslik.v1 account telefonlar"),
            "[]");
  EXPECT_EQ(files_holding(home.path(), key_hex), std::vector<fs::path>{})
      << "the key lives only in the keyring";
}

// A phone paired through the real gateway on a private network, with the
// TLS listener it then reaches and the key the gateway holds for it.
struct PairedThroughGateway {
  // The order of the members is also the order of cleanup, reversed: the session ends first, then
  // its home folder goes, then the keyring and avahi, and last the folder avahi was started with.
  // Moving the session up would take these away from a driver that still runs.
  corvak::testing::TempDir dir;
  corvak::testing::PrivateAvahi avahi;
  corvak::testing::PrivateKeyring keyring;
  corvak::testing::TempDir home;
  // Optional because the driver may start only after the network, avahi and the keyring are up;
  // start() fills it.
  std::optional<DriverSession> session;
  corvak::testing::PhoneSimulator phone;
  // 0 means not found yet. start() looks for the listener until this changes, and send() needs it
  // set.
  std::uint16_t tls = 0;
  corvak::eslik::Key32 psk{};
  // The tiny visual model the build makes, kept by the test hooks (the
  // start-up check would take it for a broken real one), and fixture SQL.
  bool with_visual_model = false;

  // Empty when ready, else why the test cannot run here.
  std::string start() {
    // The order matters: the private network comes first, so that the daemons and the driver
    // started after it run inside it. The keyring must answer before the driver starts, or opening
    // the window would be refused.
    if (auto why = corvak::testing::enter_private_network(); !why.empty()) return why;
    if (auto why = avahi.start(dir.path()); !why.empty()) return why;
    if (auto why = keyring.start(); !why.empty()) return why;
    if (with_visual_model) {
      const fs::path model = corvak::testing::driver_data_dir(home.path()) / "models" /
                             corvak::makine::kVisualModelDir;
      // The model files must lie in the data folder before the driver starts, because its start-up
      // check looks at them.
      fs::create_directories(model);
      for (const char* name : {"vision.onnx", "text.onnx", "tokenizer.json", "manifest.json"})
        fs::copy_file(CORVAK_BINARY_DIR + "/tests/embedder-data/visual_model/" + name,
                      model / name);
      session.emplace(home.path(), "CORVAK_TEST_HOOKS=1 CORVAK_DRIVER_SQL=1");
    } else {
      session.emplace(home.path());
    }
    // Checks from here on use EXPECT, since ASSERT can return only from a void function and this
    // one returns a string. A caller must therefore look at HasFailure() after an empty answer
    // before it uses the phone or the port.
    EXPECT_TRUE(session->started());
    EXPECT_EQ(session->call(1, "set_plugin_enabled", kGoOn)["ok"], nullptr);
    const json opened = session->call(2, "iphone_pencere_ac")["ok"];
    EXPECT_TRUE(opened.is_object()) << session->log();
    // The gateway is a program of its own and opens its listener some time after the window
    // command has answered. Looking for its port before "hazir" could find none.
    EXPECT_TRUE(session->wait_for([](const json& line) {
      return line.value("event", "") == "eslik" && line["payload"].value("tur", "") == "hazir";
    })) << session->log();
    // The name is cut to 15 characters because Linux keeps no more of a process name, and that is
    // what ss prints.
    const auto plain = listening_ports("\"corvak-eslik-ka\"");
    EXPECT_EQ(plain.size(), 1u) << "only the pairing listener before a phone has a key";
    // Failures were already recorded above, so the empty answer does not pass for success: the
    // caller's HasFailure() check stops the test.
    if (plain.size() != 1 || !opened.is_object()) return {};
    const auto code = static_cast<std::uint32_t>(std::stoul(opened["kod"].get<std::string>()));
    auto pairing = phone.pairing(corvak::testing::PhoneSimulator::over_http(plain[0]));
    EXPECT_EQ(pairing.begin()->status, 200);
    EXPECT_EQ(pairing.rounds(code), 20);
    auto done = pairing.finish(code);
    EXPECT_TRUE(done && done->status == 200);
    // The gateway opens the TLS listener after it has received the phone's key. The second port is
    // the one that differs from the pairing port; 500 tries with 20 ms between them wait at least
    // ten seconds.
    for (int i = 0; i < 500 && tls == 0; ++i) {
      for (auto port : listening_ports("\"corvak-eslik-ka\""))
        if (port != plain[0]) tls = port;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(tls, 0) << session->log();
    // The key the gateway holds for this phone, derived as the link does.
    auto store = std::make_shared<corvak::FakeSecretStore>();
    // A registry with just this phone is built in the test and given to the same derivation the
    // link uses. The result at index 0 therefore belongs to this phone, and the driver need not
    // reveal its key.
    corvak::eslik_kopru::PairedPhoneRegistry registry(store, {{phone.id, phone.name, phone.key}});
    psk = corvak::eslik::derive_tls_psk(registry).at(0).psk;
    return {};
  }

  // One signed request over TLS through the gateway.
  std::optional<corvak::testing::HttpReply> send(const std::string& method,
                                                 const std::string& target,
                                                 const std::string& body = {}) {
    // The time is taken anew for every request because it goes into the signature, along with
    // method, target and body. The text sent below must carry the same three values that were
    // signed.
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    return corvak::testing::tls_psk_exchange(
        tls, phone.id, psk,
        corvak::testing::http_request_text(method, target,
                                           phone.signed_headers(method, target, body, now), body));
  }
};

// The whole way of a phone: the real gateway advertises on a private
// network, the phone pairs through its plain listener, then posts a signed
// problem report over TLS with the key the pairing gave it.
TEST(CompanionBridgeDriver, ReportOverTlsPskThroughTheGateway) {
  // Covers the path from pairing to a file on disk. The file name is built from the report's own
  // fields: zaman 1700000000 and kimlik uctan-uca-1 give 1700000000-uctan-uca-1.md.
  PairedThroughGateway g;
  if (auto why = g.start(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_FALSE(HasFailure());
  const std::string body =
      R"({"uygulama":"Corvak Go 1.0","kimlik":"uctan-uca-1","zaman":1700000000,"metin":"Oynatıcı dondu.","cihaz":"iPhone"})";
  auto reply = g.send("POST", "/v1/geri-bildirim", body);
  ASSERT_TRUE(reply) << "the handshake failed";
  EXPECT_EQ(reply->status, 200) << reply->body;
  const fs::path report = corvak::testing::driver_data_dir(g.home.path()) / "eslik" /
                          "geri-bildirim" / "1700000000-uctan-uca-1.md";
  ASSERT_TRUE(fs::exists(report)) << g.session->log();
  EXPECT_TRUE(corvak::testing::read_file(report).starts_with(
      "# Corvak Go — sorun bildirimi\n\n- Telefon: "));
  EXPECT_EQ(g.session->close(), 0);
  const std::string key_hex = corvak::eslik::hex_encode(g.phone.key);
  const std::string psk_hex = corvak::eslik::hex_encode(g.psk);
  // Two secrets are searched for: the key from the pairing and the TLS key derived from it. The
  // session is closed by now, so files written at its end are covered as well.
  for (const auto& secret : {key_hex, psk_hex})
    EXPECT_EQ(files_holding(g.home.path(), secret), std::vector<fs::path>{})
        << "no file outside the keyring";
}

// The package routes behind the real gateway and the application's link:
// what they refuse before a package is open.
TEST(CompanionBridgeDriver, PackageRoutesThroughTheGateway) {
  PairedThroughGateway g;
  if (auto why = g.start(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_FALSE(HasFailure());
  // Turns a reply into one comparable line. An error object becomes "status hata mesaj", such as
  // "404 paket_yok ..."; other replies give the status and the raw body, and a failed exchange
  // gives "no answer".
  auto answer = [&](const std::string& method, const std::string& target, const std::string& body) {
    auto reply = g.send(method, target, body);
    if (!reply) return std::string("no answer");
    json j = reply->json();
    if (!j.is_object() || !j.contains("hata"))
      return std::to_string(reply->status) + " " + reply->body;
    return std::to_string(reply->status) + " " + j["hata"].get<std::string>() + " " +
           j["mesaj"].get<std::string>();
  };
  // An id of 32 characters that names no open package, since this test opens none.
  const std::string any = std::string(32, '0');
  // rfind with position 0 tests for a prefix. The rest of the message is the parser's own wording
  // and is left out of the comparison.
  EXPECT_EQ(
      answer("POST", "/v1/paket", R"({"kalite":"kopya"})").rfind("400 bicim JSON okunamadı: ", 0),
      0u)
      << answer("POST", "/v1/paket", R"({"kalite":"kopya"})");
  EXPECT_EQ(answer("POST", "/v1/paket/" + any + "/sonuc", R"({"yeni_klasorler":[]})")
                .rfind("400 bicim JSON okunamadı: ", 0),
            0u);
  // This body is well formed, so the request gets past the parser and fails on the missing
  // package. The call before, with a body the parser refuses, got 400 for the same id: the body is
  // checked before the package.
  EXPECT_EQ(answer("POST", "/v1/paket/" + any + "/sonuc",
                   R"({"klipler":[{"id":1,"durum":{"karar":"reddet"}}]})"),
            "404 paket_yok böyle açık bir paket yok");
  // The clip id is checked before the package too: "abc" gives 400 although no such package is
  // open, where the next request gets 404.
  EXPECT_EQ(answer("GET", "/v1/paket/" + any + "/klip/abc/kopya", ""),
            "400 bicim klip kimliği sayı değil");
  EXPECT_EQ(answer("GET", "/v1/paket/" + any, ""), "404 paket_yok böyle açık bir paket yok");
  EXPECT_EQ(g.session->close(), 0);
}

// One package end to end on imported clips: the copies are made for the
// chosen scope, the gate opens, the phone takes the package and a copy
// (a range, then whole) and sends a rejection back, which a repeat does not
// apply twice.
TEST(CompanionBridgeDriver, PackageEndToEndOnImportedClips) {
  PairedThroughGateway g;
  if (auto why = g.start(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_FALSE(HasFailure());
  const fs::path media = g.home.path() / "medya";
  fs::create_directories(media);
  for (const char* name : {"bir.mp4", "iki.mp4"})
    ASSERT_TRUE(corvak::testing::make_lavfi_clip(media / name, "testsrc2", 2));
  const json imported = g.session->import_folder(10, media);
  ASSERT_TRUE(imported.contains("ok")) << imported.dump() << g.session->log();
  ASSERT_EQ(g.session->call(11, "iphone_kapsam_sec", {{"tur", "tumu"}})["ok"], nullptr);
  // The gate opens once both copies are made.
  bool open = false;
  // Copies are made in the background, so the status is polled: 600 tries with 200 ms between
  // them, at least two minutes. The call ids start at 100 to stay clear of 10 and 11 used above.
  for (int i = 0; i < 600 && !open; ++i) {
    const json status = g.session->call(100 + i, "iphone_durumu")["ok"];
    open = status.value("gonderim", false);
    if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(open) << g.session->log();

  auto reply = g.send("POST", "/v1/paket", "");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200) << reply->body;
  auto katalog = corvak::eslik::read_catalogue(reply->body);
  ASSERT_TRUE(katalog) << katalog.error();
  ASSERT_EQ(katalog->klipler.size(), 2u);
  // Both clips have their copy, as the open gate promised; a clip without one would be listed but
  // not counted here.
  EXPECT_EQ(katalog->hazir_sayisi, 2u);
  // The offline search rules come with every package, in the package's languages.
  ASSERT_TRUE(katalog->arama);
  EXPECT_EQ(katalog->arama->surum, 1u);
  EXPECT_FALSE(katalog->arama->diller.empty());
  EXPECT_FALSE(katalog->arama->dolgu.empty());
  EXPECT_FALSE(katalog->arama->aylar.empty());
  const auto& first = katalog->klipler[0];
  ASSERT_TRUE(first.kopya);
  const std::string base = "/v1/paket/" + katalog->paket;
  const std::string copy_target = base + "/klip/" + std::to_string(first.id) + "/kopya";
  // Signed by hand because send() takes no further headers. Range is added after signing, so the
  // signature does not cover it.
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  auto headers = g.phone.signed_headers("GET", copy_target, "", now);
  headers.emplace_back("Range", "bytes=0-99");
  auto part = corvak::testing::tls_psk_exchange(
      g.tls, g.phone.id, g.psk,
      corvak::testing::http_request_text("GET", copy_target, headers, ""));
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  // A byte range includes both ends: 0-99 is 100 bytes. The same bytes must open the whole copy
  // fetched next.
  EXPECT_EQ(part->body.size(), 100u);
  auto whole = g.send("GET", copy_target);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->status, 200);
  // Size and hash are compared with what the catalogue announced, as the phone can check a
  // finished download only against these.
  EXPECT_EQ(whole->body.size(), first.kopya->bayt);
  EXPECT_EQ(corvak::eslik::hex_encode(corvak::eslik::sha256(corvak::eslik::as_bytes(whole->body))),
            first.kopya->sha256);
  EXPECT_EQ(whole->body.substr(0, 100), part->body);

  const std::string receipt =
      R"({"klipler":[{"id":)" + std::to_string(first.id) + R"(,"durum":{"karar":"reddet"}}]})";
  auto applied = g.send("POST", base + "/sonuc", receipt);
  ASSERT_TRUE(applied);
  ASSERT_EQ(applied->status, 200) << applied->body;
  EXPECT_EQ(applied->json()["uygulanan"], 1);
  // The database is read directly, so the test sees what was stored and not merely what the reply
  // claims.
  const fs::path db = corvak::testing::driver_data_dir(g.home.path()) / "corvak.db";
  const auto newest = corvak::testing::catalogue_rows(
      db, "SELECT value FROM decisions WHERE kind = 'state' AND file_id = " +
              std::to_string(first.id) + " ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(newest, (std::vector<std::vector<std::string>>{{"reject"}}));
  // The phone may send a result again when the first reply got lost. The repeat must get the same
  // body, which still says 1 applied, while the count below shows that no second decision row was
  // added.
  auto repeated = g.send("POST", base + "/sonuc", receipt);
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->body, applied->body);
  EXPECT_EQ(corvak::testing::catalogue_rows(
                db, "SELECT count(*) FROM decisions WHERE file_id = " + std::to_string(first.id)),
            (std::vector<std::vector<std::string>>{{"1"}}));
  EXPECT_EQ(g.session->close(), 0);
}

// A package whose clip has frame vectors of the current visual model gets
// the library's words as a dictionary, encoded by the real corvak-embedder
// over the tiny model and kept in the dictionary cache.
TEST(CompanionBridgeDriver, PackageDictionaryThroughTheRealTextEncoder) {
  PairedThroughGateway g;
  // Must be set before start(), which copies the model and chooses the driver's environment by it.
  g.with_visual_model = true;
  if (auto why = g.start(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_FALSE(HasFailure());
  const fs::path media = g.home.path() / "medya";
  fs::create_directories(media);
  ASSERT_TRUE(corvak::testing::make_lavfi_clip(media / "bir.mp4", "testsrc2", 2));
  const json imported = g.session->import_folder(10, media);
  ASSERT_TRUE(imported.contains("ok")) << imported.dump() << g.session->log();
  const std::string model = corvak::makine::visual_model_id();
  // The title supplies the words the dictionary must contain. One vector row per file is written
  // under the current model's id, replacing what the import made; 3072 bytes are 768 components of
  // 4 bytes.
  g.session->send({{"id", 11},
                   {"sql",
                    "UPDATE files SET title = 'Kayalık sahil'; DELETE FROM embeddings; "
                    "INSERT INTO embeddings (file_id, start_ms, model, dim, vec) SELECT id, 0, '" +
                        model + "', 768, zeroblob(3072) FROM files"}});
  ASSERT_EQ(g.session->answer(11)["ok"], nullptr) << g.session->answer(11).dump();
  ASSERT_EQ(g.session->call(12, "iphone_kapsam_sec", {{"tur", "tumu"}})["ok"], nullptr);
  bool open = false;
  for (int i = 0; i < 600 && !open; ++i) {
    open = g.session->call(100 + i, "iphone_durumu")["ok"].value("gonderim", false);
    if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(open) << g.session->log();

  auto reply = g.send("POST", "/v1/paket", "");
  ASSERT_TRUE(reply) << g.session->log();
  ASSERT_EQ(reply->status, 200) << reply->body;
  auto katalog = corvak::eslik::read_catalogue(reply->body);
  ASSERT_TRUE(katalog) << katalog.error();
  ASSERT_TRUE(katalog->vektor);
  EXPECT_EQ(katalog->vektor->boyut, 768u);
  ASSERT_TRUE(katalog->sozluk) << g.session->log();
  const auto& words = katalog->sozluk->kelimeler;
  // The title "Kayalık sahil" is split into words and put in lower case, so "Kayalık" is looked up
  // as "kayalık".
  for (const char* word : {"kayalık", "sahil"})
    EXPECT_NE(std::ranges::find(words, word), words.end()) << word;
  auto side = g.send("GET", "/v1/paket/" + katalog->paket + "/veri/sozluk");
  ASSERT_TRUE(side);
  ASSERT_EQ(side->status, 200) << side->body;
  // The side file holds 768 components of 2 bytes for each word, 1536 bytes a word, with nothing
  // before or between them.
  EXPECT_EQ(side->body.size(), words.size() * 2 * 768);
  // The file name depends on the model id, so the vectors of one model are not taken for those of
  // another.
  const fs::path cache = corvak::testing::driver_data_dir(g.home.path()) / "sense" /
                         corvak::sense::concept_cache_path("sozluk-onbellek", model).filename();
  EXPECT_TRUE(fs::exists(cache)) << g.session->log();
  EXPECT_EQ(g.session->close(), 0);
}

}  // namespace
