// The companion's life in one process: the real link service with a
// scripted stand-in for the gateway program, the pairing commands through
// the command table, and a phone that pairs over the pairing listener.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "app/dispatcher.h"
#include "cep_kopya/ilerleme.h"
#include "cep_kopya/kapsam.h"
#include "cep_kopya/worker_flags.h"
#include "eslik_kopru/companion_flags.h"
#include "eslik_kopru/lifecycle.h"
#include "support/catalogue_state.h"
#include "support/phone_simulator.h"
#include "surec/helper_folder.h"
#include "surec/programs.h"

namespace corvak::eslik_kopru {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// One helper folder for the whole test program: the lookup takes it once.
const fs::path& helper_folder() {
  // Initialised once, on the first call, which is also when the folder is announced to the program
  // lookup. The process id in the name keeps test programs that run at the same time apart.
  static const fs::path folder = [] {
    fs::path f = fs::temp_directory_path() / ("corvak-kopru-kapi-" + std::to_string(::getpid()));
    set_test_helper_folder(f);
    return f;
  }();
  // Runs on every call, not just the first, so the folder is there again if it was removed in
  // between.
  fs::create_directories(folder);
  return folder;
}

// Waits, in small steps, for the condition; false when it never held.
template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds most = 20s) {
  const auto end = std::chrono::steady_clock::now() + most;
  // A steady clock, so a change of the system time cannot shorten or stretch the wait.
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the deadline: the condition may have become true during the final sleep or
  // a slow evaluation.
  return condition();
}

// Holds a companion within the test process. Commands go through the command table, the gateway is
// a shell script in the helper folder, and the keyring and the clock are fakes. Much of the state
// is process-wide (the plugin switch, the companion slot, the worker flags, the cached program
// paths), so SetUp and TearDown must put it back for the next test. Tests see the effects in the
// status, the emitted events, the log and the lines the script recorded.
class CompanionLifecycle : public corvak::testing::CatalogueStateTest {
 protected:
  // The test program ends without running static destructors.
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(helper_folder(), ec);
  }
  void SetUp() override {
    CatalogueStateTest::SetUp();
    fs::remove(helper_folder() / kGatewayProgram);
    // The lookup remembers where it found a program. Without this, a path from an earlier test
    // would still be used after the file is gone.
    programs_detail::clear_helper_path_cache();
    set_paired_phone_secret_store(store);
    set_companion_clock([this] { return now.load(); });
    companion_plugin_on = true;
    // The last error outlives a stopped companion and would show up as "hata" in the next test's
    // status.
    if (auto last = last_companion_error().lock()) last->operator*().reset();
  }
  void TearDown() override {
    // Comes first: the running companion uses this fixture's clock and secret store, which are
    // taken away below.
    stop_companion();
    // Asks the copy worker to end. It may still be busy with files, so its running flag is awaited
    // before the test's folder is removed.
    cep_kopya::phone_copy_stop = true;
    companion_plugin_on = false;
    send_window_open = false;
    set_companion_clock({});
    set_paired_phone_secret_store(nullptr);
    fs::remove(helper_folder() / kGatewayProgram);
    fs::remove(helper_folder() / "ffmpeg");
    programs_detail::clear_helper_path_cache();
    // The worker ends within one look at its flags.
    eventually([] { return !cep_kopya::phone_copy_running.load(); }, 10s);
    std::error_code ec;
    fs::remove_all(dir(), ec);
  }
  fs::path dir() const {
    // The address of the fixture tells the tests' folders apart. An address can be used again by a
    // later fixture, so TearDown removes the folder and with it the old input and answers.
    return helper_folder() / ("run-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  }

  // A gateway that records its input lines and, after line n, prints the
  // file "cevap-n" if the test wrote one; "cik" ends it, leaving
  // `linger` seconds of a child that still holds its output open.
  void install_gateway(int linger = 0) {
    fs::create_directories(dir());
    const std::string d = dir().string();
    // The script reads line by line and appends each to "girdi" before it looks for an answer. For
    // the third line it sets n=3 and prints "cevap-3" if that file exists, then goes on reading; a
    // line containing "cik" in quotes ends it.
    std::string script =
        "#!/bin/sh\nn=0\nwhile IFS= read -r line; do\n  n=$((n+1))\n  printf '%s\\n' \"$line\" >> "
        "'" +
        d + "/girdi'\n  [ -f '" + d + "/cevap-'$n ] && cat '" + d +
        "/cevap-'$n\n  case \"$line\" in *'\"cik\"'*) ";
    // The child inherits the script's output. The reader on the other side therefore sees the end
    // only when the sleep is over, although the script itself is gone at once.
    if (linger) script += "sleep " + std::to_string(linger) + " & ";
    script += "exit 0;; esac\ndone\n";
    corvak::testing::write_file(helper_folder() / kGatewayProgram, script);
    // The lookup's result is run as a program, so the script needs its execute permission; a
    // freshly written file has none.
    fs::permissions(helper_folder() / kGatewayProgram, fs::perms::owner_all);
    programs_detail::clear_helper_path_cache();
  }
  // Must be called before the line is sent: the script looks for the answer once, right after
  // reading it. The folder exists after install_gateway().
  void answer_after(int line, const std::string& text) {
    corvak::testing::write_file(dir() / ("cevap-" + std::to_string(line)), text + "\n");
  }
  std::vector<json> gateway_input() {
    std::vector<json> lines;
    // Before the gateway has received a line there is no file. The stream then fails to open and
    // the list is empty, which lets callers poll the size.
    std::ifstream in(dir() / "girdi");
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }

  app::CommandResult command(const std::string& name, json args = json::object()) {
    // Looks the command up as the application does and runs its handler on the calling thread, so
    // the answer is complete when this returns.
    const auto* entry = app::find_command(name);
    EXPECT_NE(entry, nullptr) << name;
    app::CommandCall call{name, std::move(args), std::nullopt, app_, {}};
    return entry->handler(call);
  }
  json status() {
    auto answer = command("iphone_durumu");
    EXPECT_TRUE(answer);
    // Converting to plain json sorts the field names. A test that cares about their order must
    // read the command's own answer.
    return json(*answer);
  }
  std::vector<json> eslik_events() {
    std::vector<json> found;
    for (const auto& [name, payload] : events())
      if (name == "eslik") found.push_back(payload);
    return found;
  }
  bool saw_event(const std::string& tur) {
    for (const auto& e : eslik_events())
      if (e.value("tur", "") == tur) return true;
    return false;
  }
  pid_t gateway_pid() {
    // -1 stands for a stopped companion. The slot's lock is held while the pointer is followed, so
    // the companion cannot be taken away in between.
    auto slot = companion_slot().lock();
    return slot && **slot ? (**slot)->gateway->pid() : -1;
  }
  std::uint16_t pairing_port() {
    auto slot = companion_slot().lock();
    return slot && **slot ? (**slot)->service->pairing_address().port : 0;
  }

  // The code of the open pairing window, as the link holds it.
  std::uint32_t window_code() {
    // Needs a running companion with an open window; unlike gateway_pid() and pairing_port() it
    // does not check for either. The slot is locked before the state.
    auto slot = companion_slot().lock();
    auto state = eslik::lock_companion_state((**slot)->service->context());
    return (*state)->pairing->code;
  }
  // Opens the window and pairs a phone over the pairing listener.
  void pair(corvak::testing::PhoneSimulator& phone) {
    // A failed ASSERT leaves only this helper, not the test that called it, so callers go on to
    // check an effect of the pairing.
    ASSERT_TRUE(command("iphone_pencere_ac"));
    const std::uint32_t code = window_code();
    auto pairing = phone.pairing(corvak::testing::PhoneSimulator::over_http(pairing_port()));
    ASSERT_EQ(pairing.begin()->status, 200);
    ASSERT_EQ(pairing.rounds(code), 20);
    auto done = pairing.finish(code);
    ASSERT_TRUE(done && done->status == 200);
  }
  // Makes a real one-second video and its catalogue row. Size and duration in the row agree with
  // the file; the capture time is chosen by the caller.
  std::int64_t add_clip(const std::string& name, std::int64_t captured) {
    const fs::path clip = root() / "kart" / name;
    fs::create_directories(clip.parent_path());
    const std::string make =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x360:rate=25:duration=1 "
        "-c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
        clip.string() + "'";
    EXPECT_EQ(std::system(make.c_str()), 0);
    must(db().execute(
        "INSERT INTO files (path, file_name, size, mtime, created_at, captured_at, duration_ms) "
        "VALUES (?1, ?2, ?3, 1, 0, ?4, 1000)",
        clip.string(), name, static_cast<std::int64_t>(fs::file_size(clip)), captured));
    return db().last_insert_rowid();
  }
  fs::path copies() const {
    return root() / ".local" / "share" / "com.nalvoworks.corvak" / "eslik" / "kopyalar";
  }
  std::size_t copies_made() {
    std::size_t n = 0;
    std::error_code ec;
    // The error code keeps a missing folder, or one changed by the worker meanwhile, from
    // throwing; what was counted so far is returned. Only finished .mp4 names count.
    for (fs::directory_iterator it(copies(), ec), end; !ec && it != end; it.increment(ec))
      n += it->path().extension() == ".mp4";
    return n;
  }

  std::shared_ptr<FakeSecretStore> store = std::make_shared<FakeSecretStore>();
  // Atomic because the companion's threads read it through the clock function while a test moves
  // it.
  std::atomic<std::uint64_t> now{1'800'000'000};
};

// Goes through the three reasons not to start, in the order they are checked: the switch, the
// keyring, the gateway program. Each step removes the previous obstacle.
TEST_F(CompanionLifecycle, RefusalsBeforeAnythingStarts) {
  companion_plugin_on = false;
  auto off = command("iphone_pencere_ac");
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), "eklenti_kapali");
  EXPECT_EQ(status()["eklenti"], false);

  companion_plugin_on = true;
  store->unavailable = "Anahtar Zinciri: oturum veri yolu yok";
  // The gateway is in place here, so the refusal can only come from the keyring, and the missing
  // "girdi" shows that the check comes before the program is started.
  install_gateway();
  auto no_keyring = command("iphone_pencere_ac");
  ASSERT_FALSE(no_keyring);
  EXPECT_EQ(no_keyring.error(), "anahtar_zinciri_yok");
  EXPECT_EQ(status()["hata"], "anahtar_zinciri_yok");
  EXPECT_EQ(status()["calisiyor"], false);
  EXPECT_FALSE(fs::exists(dir() / "girdi")) << "no gateway was started";
  EXPECT_EQ(store->writes, 0);

  store->unavailable.clear();
  // Now the keyring answers and the program is missing. The cache is cleared because the lookup
  // could still hold the path of the removed script.
  fs::remove(helper_folder() / kGatewayProgram);
  programs_detail::clear_helper_path_cache();
  auto missing = command("iphone_pencere_ac");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "kapi_yok");
  const json s = status();
  EXPECT_EQ(s["hata"], "kapi_yok");
  EXPECT_EQ(s["calisiyor"], false);
}

TEST_F(CompanionLifecycle, WindowCodeStatusAndGatewayStart) {
  install_gateway();
  auto opened = command("iphone_pencere_ac");
  ASSERT_TRUE(opened) << opened.error();
  std::vector<std::string> keys;
  // Read from the command's own answer, which keeps the order the fields were added in.
  for (const auto& [k, v] : opened->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"eklenti", "calisiyor", "hata", "kod", "telefonlar",
                                            "cep", "gonderim", "paket", "son_sonuc"}));
  EXPECT_EQ((*opened)["calisiyor"], true);
  EXPECT_EQ((*opened)["hata"], nullptr);
  const std::string code = (*opened)["kod"];
  EXPECT_EQ(code.size(), 6u);
  EXPECT_TRUE(send_window_open.load());

  // The script writes its record a little after the command has answered: one line for the start
  // and one for the keys.
  ASSERT_TRUE(eventually([&] { return gateway_input().size() >= 2; }));
  const auto input = gateway_input();
  EXPECT_EQ(input[0]["komut"], "basla");
  // The gateway is told the port of the link's pairing listener, which is chosen at run time.
  EXPECT_EQ(input[0]["ic_eslesme"], pairing_port());
  EXPECT_FALSE(input[0]["mac"].get<std::string>().empty());
  EXPECT_FALSE(input[0]["ad"].get<std::string>().empty());
  // The key list is sent even when no phone is paired yet.
  EXPECT_EQ(input[1], (json{{"komut", "anahtarlar"}, {"telefonlar", json::array()}}));

  // Opened at T, the window lasts until T+300. Opening it again at T+100 moves the end to T+400,
  // so T+399 still shows the code and T+401 does not.
  now += 100;
  EXPECT_EQ((*command("iphone_pencere_ac"))["kod"], code) << "an open window keeps its code";
  now += 299;
  EXPECT_EQ(status()["kod"], code) << "extended to 300 s after the second opening";
  now += 2;
  EXPECT_EQ(status()["kod"], nullptr) << "expired";
  {
    auto slot = companion_slot().lock();
    auto state = eslik::lock_companion_state((**slot)->service->context());
    (*state)->pairing = eslik::PairingWindow{std::nullopt, now + 300, 4271, 5};
  }
  // The number 4271 is shown with leading zeros, so the code has six digits whatever its value.
  EXPECT_EQ(status()["kod"], "004271");

  // All copies of the scope are in place: the open window lets phones send.
  cep_kopya::progress_begin_pass(3, 3, false);
  ASSERT_TRUE(command("iphone_pencere_ac"));
  EXPECT_EQ(status()["gonderim"], true);
  EXPECT_EQ(count_of(log_text(), "iPhone'a gönderim açık"), 1u);
  ASSERT_TRUE(command("iphone_pencere_kapat"));
  ASSERT_TRUE(command("iphone_pencere_kapat"));
  EXPECT_EQ(count_of(log_text(), "iPhone'a gönderim kapalı"), 1u) << "a second close logs nothing";
  EXPECT_EQ(status()["gonderim"], false);
  EXPECT_FALSE(send_window_open.load());
  EXPECT_EQ(status()["kod"], nullptr);
  // Opening the window again neither started a second gateway nor sent the keys anew: the record
  // still has the two lines from the start.
  EXPECT_EQ(gateway_input().size(), 2u) << "one gateway for all of it";
  // The progress is shared by the whole process; left as it is, the next test would begin with
  // three finished copies.
  cep_kopya::progress_reset();
}

TEST_F(CompanionLifecycle, LocalNetworkErrorStaysUntilReady) {
  install_gateway();
  answer_after(1, R"({"olay":"hata","m":"yerel_ag_izni"})");
  answer_after(3, R"({"olay":"hata","m":"tls dinleyicisi düştü: x"})");
  answer_after(4, R"({"olay":"hazir","m":"tanisma dinleyicisi hazır, kapı 1"})");
  ASSERT_TRUE(command("iphone_pencere_ac"));
  ASSERT_TRUE(eventually([&] { return status()["hata"] == "yerel_ag_izni"; }));
  push_gateway_keys();  // line 3: another error only relayed
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : eslik_events())
      if (e.value("mesaj", "") == "tls dinleyicisi düştü: x") return true;
    return false;
  }));
  // The later error did not replace the earlier one: the missing network permission stays in the
  // status, while the other message was only passed on as an event.
  EXPECT_EQ(status()["hata"], "yerel_ag_izni");
  push_gateway_keys();  // line 4: ready
  ASSERT_TRUE(eventually([&] { return saw_event("hazir"); }));
  EXPECT_EQ(status()["hata"], nullptr);
}

TEST_F(CompanionLifecycle, PairingHandsKeysToTheGatewayFirstAndForgettingCleansUp) {
  install_gateway();
  // The page's listener looks at what the gateway holds when "eslesti" arrives.
  std::atomic<bool> keys_before_event{false};
  // The callback runs while the event is being delivered and waits there for the gateway's record
  // to show the key list with one phone. Three lines are needed: start, the empty list, the new
  // list.
  auto app = std::make_shared<app::App>([&](const std::string& name, const json& payload) {
    if (name != "eslik" || payload.value("tur", "") != "eslesti") return;
    keys_before_event = eventually(
        [&] {
          auto input = gateway_input();
          return input.size() >= 3 && input.back()["telefonlar"].size() == 1;
        },
        10s);
  });
  // The new application object shares the fixture's state, so commands and the database stay the
  // same while the events go to the callback above.
  app->manage(state_);
  app_ = app;
  corvak::testing::PhoneSimulator phone;
  pair(phone);
  ASSERT_TRUE(eventually([&] { return keys_before_event.load(); }));
  const std::string key_hex = eslik::hex_encode(phone.key);

  const json s = status();
  ASSERT_EQ(s["telefonlar"].size(), 1u);
  EXPECT_EQ(s["telefonlar"][0], (json{{"id", phone.id}, {"ad", phone.name}}));
  EXPECT_NE(store->item->find(key_hex), std::string::npos) << "kept in the secret store";
  // The key may be in the secret store and nowhere else the page or a user can read, so the status
  // and the log are searched for its hex form.
  EXPECT_EQ(s.dump().find(key_hex), std::string::npos);
  EXPECT_EQ(log_text().find(key_hex), std::string::npos);
  EXPECT_EQ(gateway_input().back()["telefonlar"][0]["id"], phone.id);

  // Two made copies of catalogued clips, which the copy worker keeps, and a
  // file of another kind.
  add_file("/kart/a.mov", 10);
  add_file("/kart/b.mov", 20);
  fs::create_directories(copies());
  const auto rows = cep_kopya::list_companion_files(db());
  ASSERT_TRUE(rows);
  // Named by the function that names real copies, so the worker finds them in place and has
  // nothing to make.
  for (const auto& row : *rows) std::ofstream(cep_kopya::phone_copy_path(row, copies())) << "x";
  std::ofstream(copies() / "bunu-birak.txt") << "x";
  // Forgetting the only phone has four effects checked below: an empty list in the store, an empty
  // key list at the gateway, deleted copies and a stopped copy worker.
  ASSERT_TRUE(command("iphone_unut", {{"id", phone.id}}));
  EXPECT_EQ(*store->item, "[]");
  EXPECT_TRUE(status()["telefonlar"].empty());
  ASSERT_TRUE(eventually([&] { return gateway_input().back()["telefonlar"].empty(); }));
  EXPECT_NE(log_text().find("cep kopyası: son iPhone unutuldu, 2 kopya silindi"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(copies() / "bunu-birak.txt"));
  EXPECT_EQ(copies_made(), 0u);
  EXPECT_TRUE(cep_kopya::phone_copy_stop.load());
}

TEST_F(CompanionLifecycle, SwitchingGoOnStartsOnlyWithAPairedPhone) {
  install_gateway();
  companion_plugin_on = false;
  ASSERT_TRUE(command("set_plugin_enabled", {{"id", "go"}, {"on", true}}));
  // The command answers before the start is decided, so the log line is awaited. Without a paired
  // phone the companion stays off, although the switch is on.
  ASSERT_TRUE(eventually([&] {
    return log_text().find("iPhone eşliği: eşleşmiş telefon yok, pencere açılınca başlayacak") !=
           std::string::npos;
  }));
  EXPECT_EQ(status()["calisiyor"], false);
  EXPECT_EQ(status()["eklenti"], true);

  ASSERT_TRUE(command("set_plugin_enabled", {{"id", "go"}, {"on", false}}));
  EXPECT_EQ(status()["eklenti"], false);
  // Puts a paired phone straight into the store. The next switch-on reads it and starts without a
  // window being opened.
  store->item = paired_phones_text({{"telefon-1", "Telefon", {}}});
  ASSERT_TRUE(command("set_plugin_enabled", {{"id", "go"}, {"on", true}}));
  ASSERT_TRUE(eventually([&] { return status()["calisiyor"] == true; }));
  EXPECT_EQ(status()["telefonlar"], json::array({{{"id", "telefon-1"}, {"ad", "Telefon"}}}));
  ASSERT_TRUE(command("set_plugin_enabled", {{"id", "go"}, {"on", false}}));
  EXPECT_EQ(status()["calisiyor"], false);
  // The event is raised on each change of the switch, whether or not the companion starts: two
  // rounds of on and off give four entries.
  std::vector<bool> switched;
  for (const auto& e : eslik_events())
    if (e.value("tur", "") == "eklenti") switched.push_back(e["acik"]);
  EXPECT_EQ(switched, (std::vector<bool>{true, false, true, false}));
}

// No gateway is installed and no window opened, so the command works on the store alone. The
// copies serve the phones together and may go only with the last one.
TEST_F(CompanionLifecycle, ForgettingWhileStoppedKeepsCopiesUntilTheLastPhone) {
  store->item = paired_phones_text({{"a", "A", {}}, {"b", "B", {}}});
  fs::create_directories(copies());
  std::ofstream(copies() / "1-a-c2.mp4") << "x";
  ASSERT_TRUE(command("iphone_unut", {{"id", "a"}}));
  EXPECT_TRUE(fs::exists(copies() / "1-a-c2.mp4")) << "one phone is still paired";
  EXPECT_EQ(log_text().find("son iPhone unutuldu"), std::string::npos);

  // Reading still works and only writing fails. The phone therefore stays paired, and the copies
  // must stay with it.
  store->write_error = "Anahtar Zinciri: kilitli";
  auto refused = command("iphone_unut", {{"id", "b"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Anahtar Zinciri: kilitli")
      << "answered as it is while the companion is stopped";
  EXPECT_TRUE(fs::exists(copies() / "1-a-c2.mp4"));

  store->write_error.clear();
  ASSERT_TRUE(command("iphone_unut", {{"id", "b"}}));
  EXPECT_EQ(*store->item, "[]");
  EXPECT_FALSE(fs::exists(copies() / "1-a-c2.mp4"));
  EXPECT_NE(log_text().find("cep kopyası: son iPhone unutuldu, 1 kopya silindi"),
            std::string::npos);
}

TEST_F(CompanionLifecycle, GatewayExitStopsTheCompanion) {
  install_gateway();
  ASSERT_TRUE(command("iphone_pencere_ac"));
  const pid_t pid = gateway_pid();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  // The end is noticed through the gateway's output closing, on another thread, so the event is
  // awaited.
  ASSERT_TRUE(eventually([&] { return saw_event("kapandi"); }));
  EXPECT_EQ(status()["calisiyor"], false);
  EXPECT_NE(log_text().find("iPhone kapısı kapandı"), std::string::npos);
}

TEST_F(CompanionLifecycle, LateCloseOfAnOldGatewayLeavesTheNewOne) {
  install_gateway(/*linger=*/2);
  // Both companions run the same script. The first one's reader outlasts its stop by the two
  // seconds of the lingering child and reports its close when the second is already in the slot.
  ASSERT_TRUE(command("iphone_pencere_ac"));
  const pid_t first = gateway_pid();
  stop_companion();  // its output stays open two more seconds
  ASSERT_TRUE(command("iphone_pencere_ac"));
  EXPECT_NE(gateway_pid(), first);
  ASSERT_TRUE(eventually([&] { return saw_event("kapandi"); }));
  // A close must be matched with the gateway it belongs to: the old one's may raise its event but
  // not empty the slot.
  EXPECT_EQ(status()["calisiyor"], true) << "the old gateway's close stopped the new companion";
}

TEST_F(CompanionLifecycle, SwitchingGoOffDuringPairingDoesNotHang) {
  install_gateway();
  ASSERT_TRUE(command("iphone_pencere_ac"));
  const std::uint32_t code = window_code();
  corvak::testing::PhoneSimulator phone;
  auto pairing = phone.pairing(corvak::testing::PhoneSimulator::over_http(pairing_port()));
  ASSERT_EQ(pairing.begin()->status, 200);
  ASSERT_EQ(pairing.rounds(code), 20);
  // Declared outside the locked block below. The future of std::async waits in its destructor, and
  // inside the block it would wait for a thread that needs the lock held there.
  std::future<void> finishing;
  std::future<void> stopping;
  {
    // The switch waits for the bridge lock first, then the pairing's
    // completion, whose link thread the stop must join, waits for it too.
    auto slot = companion_slot().lock();
    stopping = std::async(std::launch::async, [&] {
      ASSERT_TRUE(command("set_plugin_enabled", {{"id", "go"}, {"on", false}}));
    });
    // Gives the switch time to reach the lock before the pairing does. The order decides which of
    // them goes on first once the block ends.
    std::this_thread::sleep_for(300ms);
    finishing = std::async(std::launch::async, [&] { (void)pairing.finish(code); });
    std::this_thread::sleep_for(300ms);
  }
  // A wait with a limit turns a deadlock into a failed check here, before the status is asked for.
  EXPECT_EQ(stopping.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(finishing.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(status()["calisiyor"], false);
}

TEST_F(CompanionLifecycle, CopiesAreMadeInTheBackgroundAndOpenTheGate) {
  install_gateway();
  add_clip("a.mp4", 10);
  add_clip("b.mp4", 20);
  corvak::testing::PhoneSimulator phone;
  pair(phone);  // the pairing starts the copy worker
  // Both conditions are needed: the second file can be in place shortly before the pass has
  // counted it and the gate opens.
  ASSERT_TRUE(eventually([&] { return copies_made() == 2 && status()["gonderim"] == true; }, 120s))
      << log_text();
  const json cep = status()["cep"];
  EXPECT_EQ(cep["hazir"], 2);
  EXPECT_EQ(cep["toplam"], 2);
  EXPECT_EQ(cep["calisiyor"], false);
  EXPECT_NE(log_text().find("iPhone'a gönderim açık"), std::string::npos);
  bool progress_seen = false;
  // One of two copies ready with the worker still running is the state between the clips. Its
  // event shows that progress is reported after a clip, not just at the end of the pass.
  for (const auto& e : eslik_events())
    progress_seen =
        progress_seen || (e.value("tur", "") == "cep" && e["hazir"] == 1 && e["calisiyor"] == true);
  EXPECT_TRUE(progress_seen) << "the page saw the copies come in one by one";
}

TEST_F(CompanionLifecycle, ScopeChangeStopsThePassBetweenClips) {
  install_gateway();
  // An ffmpeg that waits for the test's word before it copies.
  const std::string hold = (dir() / "devam").string();
  // Written into the helper folder, where the worker's lookup finds it. The script marks its start
  // with "basladi", waits for "devam" and then runs the real ffmpeg with the same arguments.
  corvak::testing::write_file(helper_folder() / "ffmpeg",
                              "#!/bin/sh\ntouch '" + (dir() / "basladi").string() +
                                  "'\nwhile [ ! -f '" + hold +
                                  "' ]; do sleep 0.05; done\nexec /usr/bin/ffmpeg \"$@\"\n");
  fs::permissions(helper_folder() / "ffmpeg", fs::perms::owner_all);
  add_clip("a.mp4", 10);
  add_clip("b.mp4", 20);
  // Cleared after the script is in place, so a path found earlier does not keep the worker on
  // another ffmpeg.
  programs_detail::clear_helper_path_cache();
  corvak::testing::PhoneSimulator phone;
  pair(phone);
  ASSERT_TRUE(eventually([&] { return fs::exists(dir() / "basladi"); }, 60s)) << log_text();
  // The first copy is held at this moment, so the change surely falls inside the pass. The worker
  // finishes that clip, sees the new generation and starts over: a pass of 2 clips, then one of 1.
  cep_kopya::scope_generation.fetch_add(1);  // as the scope command does
  corvak::testing::write_file(hold, "");
  ASSERT_TRUE(eventually([&] { return copies_made() == 2; }, 120s)) << log_text();
  // The second pass's copy is in place a moment before that pass writes its line.
  const auto pass_lines = [&] {
    // Counts the lines the passes write into the log; two of them mean that both passes have
    // reported.
    const std::string log = log_text();
    static const std::regex line("cep kopyası: [0-9]+ klip");
    return std::distance(std::sregex_iterator(log.begin(), log.end(), line),
                         std::sregex_iterator());
  };
  (void)eventually([&] { return pass_lines() >= 2; }, 30s);
  fs::remove(helper_folder() / "ffmpeg");
  programs_detail::clear_helper_path_cache();
  const std::string log = log_text();
  // The first pass names 2 clips because neither had a copy. The second names 1, since the copy
  // made before the change is kept and not made again.
  const auto first = log.find("cep kopyası: 2 klip");
  const auto second = log.find("cep kopyası: 1 klip");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(second, std::string::npos)
      << "the pass stopped after its first clip and a new one made the other\n"
      << log;
  EXPECT_LT(first, second);
}

// Once per process, whichever call comes first (a window test of this
// program may already have started the real one).
TEST(ConceptWarmUp, StartsAtMostOnce) {
  std::promise<void> ran;
  auto done = ran.get_future();
  std::atomic<int> later_runs{0};
  // The result tells whether this call started the work. It may be false when a window test in the
  // same process came first, so it is not asserted.
  const bool first = start_concept_warm_up([&ran] { ran.set_value(); });
  EXPECT_FALSE(start_concept_warm_up([&later_runs] { ++later_runs; }));
  EXPECT_FALSE(start_concept_warm_up([&later_runs] { ++later_runs; }));
  // The promise is fulfilled only if this call started the run; otherwise the wait would last its
  // full ten seconds and fail.
  if (first) EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
  // A run started by mistake would be on another thread, so it gets a moment to show itself before
  // the counter is read.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(later_runs.load(), 0);
}

}  // namespace
}  // namespace corvak::eslik_kopru
