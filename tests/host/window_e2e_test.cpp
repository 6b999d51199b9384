// corvak itself in a virtual display: each test starts Xvfb and
// WebKitWebDriver, which starts the application in automation mode with a
// throw-away home, then drives the page over the W3C WebDriver protocol.
// Screenshots land in build/e2e-shots.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "support/lavfi.h"
#include "support/mounts.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {
namespace fs = std::filesystem;
using corvak::ChildProcess;
using corvak::Command;
using corvak::SpawnOptions;
using corvak::Stdio;
using corvak::testing::read_file;
using corvak::testing::TempDir;
using corvak::testing::ImageMount;
using corvak::testing::TmpfsMount;
using nlohmann::json;

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// One HTTP request to the driver; the JSON body of its answer, or null.
json http(int port, const std::string& method, const std::string& path,
          const json& body = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return nullptr;
  }
  const std::string payload = body.is_null() ? "" : body.dump();
  const std::string request =
      method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
      "Content-Type: application/json\r\nContent-Length: " + std::to_string(payload.size()) +
      "\r\n\r\n" + payload;
  (void)!::write(fd, request.data(), request.size());
  std::string all;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    all.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  const auto split = all.find("\r\n\r\n");
  if (split == std::string::npos) return nullptr;
  return json::parse(all.substr(split + 4), nullptr, false);
}

class App : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("test -x /usr/bin/Xvfb && test -x /usr/bin/WebKitWebDriver") != 0) {
      GTEST_SKIP() << "Xvfb or WebKitWebDriver is missing (scripts/packages/host.txt)";
    }
    fs::create_directories(data() / "proxies");
    SpawnOptions out;
    out.out = Stdio::Pipe;
    auto xvfb = ChildProcess::spawn(
        Command{"/usr/bin/Xvfb",
                {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}},
        out);
    ASSERT_TRUE(xvfb.has_value()) << xvfb.error();
    xvfb_.emplace(std::move(*xvfb));
    std::string number;
    char c;
    while (::read(xvfb_->stdout_fd(), &c, 1) == 1 && c != '\n') number += c;
    ASSERT_FALSE(number.empty()) << "Xvfb gave no display";
    display_ = ":" + number;

    port_ = free_port();
    const std::string h = home_.path().string();
    std::vector<std::string> env = {"DISPLAY=" + display_,
                                    "HOME=" + h,
                                    "XDG_DATA_HOME=" + h + "/data",
                                    "XDG_STATE_HOME=" + h + "/state",
                                    "XDG_CONFIG_HOME=" + h + "/config",
                                    "XDG_CACHE_HOME=" + h + "/cache",
                                    "XDG_RUNTIME_DIR=" + h + "/run",
                                    "ASAN_OPTIONS=detect_leaks=0",
                                    "CORVAK_TEST_DESKTOP=log",
                                    "CORVAK_TEST_HOOKS=1",
                                    "NO_AT_BRIDGE=1",
                                    "GDK_BACKEND=x11",
                                    "LANG=C.UTF-8"};
    for (std::string& e : extra_env()) env.push_back(std::move(e));
    fs::create_directories(home_.path() / "run");
    fs::permissions(home_.path() / "run", fs::perms::owner_all);
    Command driver{"/usr/bin/env", env};
    driver.arg("/usr/bin/WebKitWebDriver").arg("--port=" + std::to_string(port_));
    auto started = ChildProcess::spawn(driver, SpawnOptions{});
    ASSERT_TRUE(started.has_value()) << started.error();
    driver_.emplace(std::move(*started));
    for (int i = 0; i < 300 && http(port_, "GET", "/status").is_null(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const json caps = {{"capabilities",
                        {{"alwaysMatch",
                          {{"webkitgtk:browserOptions",
                            {{"binary", CORVAK_BINARY_DIR + "/bin/corvak"},
                             {"args", json::array({"--automation"})}}}}}}}};
    const json session = http(port_, "POST", "/session", caps);
    ASSERT_TRUE(session.contains("value") && session["value"].contains("sessionId"))
        << session.dump();
    session_ = "/session/" + session["value"]["sessionId"].get<std::string>();
    // The page is up once its bridge is there and the shell has rendered.
    for (int i = 0; i < 400; ++i) {
      if (script("return !!window.__CORVAK_IPC__ && document.readyState === 'complete' && "
                 "document.getElementById('root').childElementCount > 0") == true) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "the page did not start";
  }

  void TearDown() override {
    if (!session_.empty()) http(port_, "DELETE", session_);
    if (driver_) {
      driver_->kill();
      (void)driver_->wait();
    }
    if (xvfb_) {
      xvfb_->kill();
      (void)xvfb_->wait();
    }
  }

  // What a test adds to the application's environment (its test switches).
  virtual std::vector<std::string> extra_env() { return {}; }

  fs::path data() const { return home_.path() / "data" / "com.nalvoworks.corvak"; }
  std::string log() const { return read_file(home_.path() / "state/Corvak/corvak.log"); }

  json script(const std::string& body, const json& args = json::array()) {
    return http(port_, "POST", session_ + "/execute/sync", {{"script", body}, {"args", args}})
        .value("value", json());
  }
  // A script that answers by calling its last argument; what it passed.
  json script_async(const std::string& body, const json& args = json::array()) {
    return http(port_, "POST", session_ + "/execute/async", {{"script", body}, {"args", args}})
        .value("value", json());
  }
  // Runs a command from the page: {"ok": value} or {"err": text}.
  json invoke(const std::string& command, const json& args = json::object()) {
    return script_async(
        "const done = arguments[2];"
        "window.__CORVAK_IPC__.invoke(arguments[0], arguments[1])"
        ".then(v => done({ok: v === undefined ? null : v}), e => done({err: String(e)}));",
        {command, args});
  }
  std::string screenshot(const std::string& name) {
    const fs::path folder = fs::path(CORVAK_BINARY_DIR) / "e2e-shots";
    fs::create_directories(folder);
    const std::string file = (folder / (name + ".png")).string();
    const std::string cmd = "import -display " + display_ + " -window root '" + file + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return file;
  }
  // "#RRGGBB" of one pixel of a picture.
  std::string pixel(const std::string& file, int x, int y) {
    const std::string out = (home_.path() / "pixel.txt").string();
    const std::string cmd = "convert '" + file + "' -format '%[hex:p{" + std::to_string(x) + "," +
                            std::to_string(y) + "}]' info: > '" + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return "#" + read_file(out).substr(0, 6);
  }

  // Drags the files from a small program beside the window onto the page's
  // middle (and back out again with `leave`); what the page heard, in order.
  json drag_from_another_program(const std::vector<std::string>& uris, bool leave) {
    script(
        "window.__drags = []; window.__CORVAK_IPC__.listen('dosya-surukleme', m => "
        "window.__drags.push(m.payload));");
    const json rect = http(port_, "GET", session_ + "/window/rect")["value"];
    Command source{"/usr/bin/env",
                   {"DISPLAY=" + display_, "ASAN_OPTIONS=detect_leaks=0", "NO_AT_BRIDGE=1",
                    "GDK_BACKEND=x11", CORVAK_BINARY_DIR + "/tests/corvak-test-drag-source"}};
    if (leave) source.arg("--leave");
    source.arg("1400").arg("100");
    source.arg(std::to_string(rect.value("x", 0) + 640))
        .arg(std::to_string(rect.value("y", 0) + 400));
    for (const auto& u : uris) source.arg(u);
    auto dragging = ChildProcess::spawn(source, SpawnOptions{});
    EXPECT_TRUE(dragging.has_value()) << dragging.error();
    if (!dragging) return nullptr;
    const auto ended = dragging->wait();
    // The source ends by itself once the drag is over (2: it never was).
    EXPECT_TRUE(ended.has_value() && ended->code() != 2)
        << "drag source: " << (ended ? ended->describe() : "?");
    drag_source_status_ = ended ? ended->code() : std::nullopt;
    json drags;
    for (int i = 0; i < 40; ++i) {
      drags = script("return window.__drags");
      if (!drags.empty() && drags.back()["tur"] != "hareket" && drags.back()["tur"] != "giris")
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return drags;
  }

  TempDir home_;
  std::optional<int> drag_source_status_;
  std::optional<ChildProcess> xvfb_, driver_;
  std::string display_;
  int port_ = 0;
  std::string session_;
};

TEST_F(App, StartsOnTheBackgroundColourAtItsSizeAndReadsThePage) {
  // Never a white flash: the window's own colour until the page paints, then
  // the page's background, depending on how fast the page came up.
  const auto shot = screenshot("start");
  const std::string centre = pixel(shot, 640, 400);
  EXPECT_TRUE(centre == "#0E0F11" || centre == "#0B0C0F") << centre;
  EXPECT_EQ(script("return document.title"), "Corvak");
  EXPECT_EQ(script("return location.href"), "corvak://localhost/index.html");
  const json rect = http(port_, "GET", session_ + "/window/rect")["value"];
  EXPECT_EQ(rect["width"], 1280) << rect;
  EXPECT_EQ(rect["height"], 800) << rect;
  // The user cannot make it smaller than 900 × 500.
  http(port_, "POST", session_ + "/window/rect", {{"width", 400}, {"height", 300}});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_GE(script("return window.innerWidth").get<int>(), 900);
  EXPECT_GE(script("return window.innerHeight").get<int>(), 500);
  screenshot("smallest");
}

TEST_F(App, CommandsReachTheDispatcherAndAnswerBack) {
  EXPECT_EQ(invoke("uygulama_surumu"), json({{"ok", {"0.9.1", 1796027747}}}));
  EXPECT_EQ(
      invoke("read_log", {{"lines", 1.5}}),
      json({{"err",
             "invalid args `lines` for command `read_log`: invalid type: floating point `1.5`, "
             "expected u64"}}));
  EXPECT_EQ(invoke("yok_boyle"), json({{"err", "Command yok_boyle not found"}}));
  EXPECT_EQ(invoke("plugin:window|set_title", {{"title", "x"}}),
            json({{"err", "Command plugin:window|set_title not allowed by ACL"}}));
  // The guide window opens; it gets no bridge, so it cannot call commands.
  EXPECT_EQ(
      invoke("plugin:webview|create_webview_window", {{"label", "kilavuz"}, {"url", "index.html"}}),
      json({{"ok", nullptr}}));
  EXPECT_EQ(invoke("plugin:webview|create_webview_window", {{"label", "baska"}})["err"],
            "Command plugin:webview|create_webview_window not allowed by ACL");
  // The Edit menu the page installed is retitled.
  EXPECT_EQ(invoke("set_native_language", {{"language", "tr"}}), json({{"ok", nullptr}}));
  const auto diagnosis = invoke("klavye_teshisi")["ok"].get<std::string>();
  EXPECT_TRUE(diagnosis.starts_with("\tpencere: Corvak · anahtar mı: ")) << diagnosis;
  EXPECT_NE(diagnosis.find("WebKitWebView · paste:✓ selectAll:✓"), std::string::npos) << diagnosis;
}

TEST_F(App, APageNotOurOwnInTheWindowCannotCallCommands) {
  // about:blank is the one address outside our scheme the view may show.
  script("location.href = 'about:blank'");
  for (int i = 0; i < 50 && script("return location.href") != "about:blank"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(script("return location.href"), "about:blank");
  // Straight to the message handler, as a foreign page would, not through our script.
  const json answer = script_async(
      "const done = arguments[0];"
      "const h = window.webkit && window.webkit.messageHandlers && "
      "window.webkit.messageHandlers.corvak;"
      "if (!h) return done({handler: false});"
      "h.postMessage(JSON.stringify({cmd: 'uygulama_surumu', args: {}}))"
      ".then(r => done(JSON.parse(r)), e => done({thrown: String(e)}));");
  EXPECT_EQ(answer, json({{"err", "Command uygulama_surumu not allowed by ACL"}}));
  EXPECT_NE(log().find("komut reddedildi: uygulama_surumu (about:blank)"), std::string::npos)
      << log();
}

TEST_F(App, EventsFromAWorkerThreadArriveInOrder) {
  script(
      "window.__seen = []; window.__CORVAK_IPC__.listen('deneme-olayi', m => "
      "window.__seen.push(m.payload.sira));");
  ASSERT_EQ(invoke("__deneme_olaylari", {{"sayi", 300}}), json({{"ok", nullptr}}));
  json seen;
  for (int i = 0; i < 100; ++i) {
    seen = script("return window.__seen");
    if (seen.size() == 300) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(seen.size(), 300u);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(seen[i], i);
}

TEST_F(App, ChannelMessagesReachThePageInOrderBeforeTheAnswer) {
  const json heard = script_async(
      "const done = arguments[0]; const got = [];"
      "const ipc = window.__CORVAK_IPC__;"
      "const id = ipc.openChannel(m => got.push(m.sira));"
      "ipc.invoke('__deneme_kanali', {kanal: {__kanal: id}, sayi: 200})"
      ".then(n => done({n, got: got.slice()}), e => done({err: String(e)}));");
  ASSERT_EQ(heard.value("n", 0), 200) << heard;
  ASSERT_EQ(heard["got"].size(), 200u) << "every message came before the answer";
  for (int i = 0; i < 200; ++i) ASSERT_EQ(heard["got"][i], i);
}

TEST_F(App, FilesDraggedFromAnotherProgramAreDroppedWithTheirPaths) {
  if (std::system(("test -x " + CORVAK_BINARY_DIR + "/tests/corvak-test-drag-source").c_str()) != 0)
    GTEST_SKIP() << "the drag source is not built";
  const json drags = drag_from_another_program(
      {"file:///media/kart/A001/klip%20%C3%A7ekim.mov", "file:///home/kurgu/Gun%201"}, false);
  screenshot("drop");
  ASSERT_GE(drags.size(), 2u) << drags;
  const json paths = {"/media/kart/A001/klip çekim.mov", "/home/kurgu/Gun 1"};
  EXPECT_EQ(drags.front()["tur"], "giris") << drags;
  EXPECT_EQ(drags.front()["yollar"], paths);
  const json last = drags.back();
  EXPECT_EQ(last["tur"], "birakma") << drags;
  EXPECT_EQ(last["yollar"], paths);
  // Where it was dropped, in the page's own pixels (the menu bar sits above the page).
  EXPECT_NEAR(last["konum"]["x"].get<int>(), 640, 2) << last;
  EXPECT_GT(last["konum"]["y"].get<int>(), 340) << last;
  EXPECT_LE(last["konum"]["y"].get<int>(), 400) << last;
  for (std::size_t i = 1; i + 1 < drags.size(); ++i) EXPECT_EQ(drags[i]["tur"], "hareket");
  EXPECT_EQ(drag_source_status_, 0) << "the source was not told the drop was taken";

  // Over the page and out again: it hears the drag leave, and no drop.
  const json left = drag_from_another_program({"file:///tmp/bir.mov"}, true);
  ASSERT_GE(left.size(), 2u) << left;
  EXPECT_EQ(left.front()["yollar"], json({"/tmp/bir.mov"}));
  EXPECT_EQ(left.back(), json({{"tur", "cikis"}})) << left;

  // Nothing local in it (a web link): not the page's drop.
  EXPECT_EQ(drag_from_another_program({"https://corvak.app/yardim"}, false), json::array());
}

TEST_F(App, TheWindowCarriesTheApplicationIcon) {
  const std::string out = (home_.path() / "icon.txt").string();
  const std::string cmd =
      "xprop -display " + display_ + " -name Corvak _NET_WM_ICON > '" + out + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(out);
  const std::string icons = read_file(out);
  for (int size : {16, 32, 48, 128}) {
    const std::string n = std::to_string(size);
    EXPECT_NE(icons.find("Icon (" + n + " x " + n + "):"), std::string::npos) << n;
  }
}

TEST_F(App, AnOutsideAddressIsOpenedOnTheDesktopNotInTheView) {
  script("location.href = 'https://corvak.app/yardim?x=1'");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(script("return location.href"), "corvak://localhost/index.html");
  EXPECT_NE(log().find("masaüstüne açılacak: https://corvak.app/yardim?x=1"), std::string::npos)
      << log();
}

TEST_F(App, AClipPlaysThroughTheLoopbackEndpoint) {
  const fs::path clip = data() / "proxies" / "deneme klip.mp4";
  const std::string make =
      "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 2 -pix_fmt yuv420p "
      "-c:v libx264 '" +
      clip.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  script(
      "const v = document.createElement('video'); v.id = 'deneme'; v.muted = true;"
      "v.src = window.__CORVAK_IPC__.mediaUrl(arguments[0]); document.body.appendChild(v); "
      "v.play();",
      {clip.string()});
  double time = 0;
  for (int i = 0; i < 60 && time < 0.5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    time = script("return document.getElementById('deneme').currentTime").get<double>();
  }
  EXPECT_GT(time, 0.5) << script(
      "const v = document.getElementById('deneme'); return [v.src, v.error && v.error.message, "
      "v.readyState]");
  // A file outside the scope does not load.
  script(
      "const w = document.createElement('video'); w.id = 'yasak'; w.muted = true;"
      "w.src = window.__CORVAK_IPC__.mediaUrl(arguments[0]); document.body.appendChild(w); "
      "w.play().catch(() => {});",
      {(data() / "corvak.db").string()});
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_NE(script("return document.getElementById('yasak').error"), nullptr);
  screenshot("video");
}

TEST_F(App, ChoosingLightInTheSettingsTurnsWindowAndPageLight) {
  const std::string dark = pixel(screenshot("tema-once"), 640, 400);
  EXPECT_TRUE(dark == "#0E0F11" || dark == "#0B0C0F") << dark;
  // The settings popover's own radio button, as the user picks it.
  const json chosen = script(
      "const pick = () => document.querySelector('input[name=tema][value=acik]');"
      "for (const b of document.querySelectorAll('button[aria-expanded]')) {"
      "  if (pick()) break; b.click(); if (!pick()) b.click(); }"
      "const radio = pick(); if (!radio) return false; radio.click(); return true;");
  ASSERT_EQ(chosen, true) << "no light choice in the settings";
  // The open dialog dims the page behind it: close it before reading the colour.
  script("const c = document.querySelector('.ayarlar .pencere-baslik button'); if (c) c.click();");
  std::string light;
  for (int i = 0; i < 40 && light != "#E6E2DA"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    light = pixel(screenshot("tema-acik"), 640, 700);
  }
  EXPECT_EQ(light, "#E6E2DA");
  EXPECT_EQ(script("return matchMedia('(prefers-color-scheme: light)').matches"), true);
  EXPECT_EQ(invoke("get_tema"), json({{"ok", "acik"}}));
  // And back: window and page follow at once, without a reload.
  EXPECT_EQ(invoke("set_tema", {{"tema", "koyu"}}), json({{"ok", nullptr}}));
  std::string again;
  for (int i = 0; i < 40 && again != "#0B0C0F"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    again = pixel(screenshot("tema-koyu"), 640, 700);
  }
  EXPECT_EQ(again, "#0B0C0F");
}

TEST_F(App, FilesCopiedToTheClipboardReadBackAsTheirAddresses) {
  if (std::system("test -x /usr/bin/xclip") != 0) GTEST_SKIP() << "xclip is missing";
  const fs::path clip = home_.path() / "a b.mov";
  corvak::testing::write_file(clip, "x");
  EXPECT_EQ(invoke("dosyalari_panoya_kopyala", {{"paths", {clip.string()}}}),
            json({{"ok", {{"kopyalanan", 1}, {"eksik", 0}}}}));
  const auto read = [&](const std::string& target) {
    const fs::path out = home_.path() / "pano.txt";
    const std::string cmd = "DISPLAY=" + display_ + " timeout 10 xclip -o -selection clipboard -t " +
                            target + " > '" + out.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << target;
    return read_file(out);
  };
  const std::string uri = "file://" + home_.path().string() + "/a%20b.mov";
  EXPECT_EQ(read("text/uri-list"), uri + "\r\n");
  EXPECT_EQ(read("x-special/gnome-copied-files"), "copy\n" + uri);
}

// The import screen in the real window: a loop-mounted ext4 card under the
// test media root, the folder dialog answering a tmpfs target, and for the
// phone road the phone helper's simulator.
class ImportWindow : public App {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "loop-mounting the card image and the tmpfs target need root";
    if (std::system("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "ffmpeg is missing";
    target_.emplace("4G");
    ASSERT_TRUE(target_->mounted()) << "the tmpfs target could not be mounted";
    prepare();
    if (HasFatalFailure() || IsSkipped()) return;
    App::SetUp();
  }
  virtual void prepare() = 0;

  // Waits for a script to answer true (up to five minutes on a loaded machine).
  bool wait_for(const std::string& condition, int tenths = 3000) {
    for (int i = 0; i < tenths; ++i) {
      if (script("return !!(" + condition + ")") == true) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  void click(const std::string& selector) {
    ASSERT_TRUE(wait_for("document.querySelector(" + json(selector).dump() + ") && !document.querySelector(" +
                         json(selector).dump() + ").disabled"))
        << selector;
    script("document.querySelector(arguments[0]).click()", {selector});
  }
  // Opens the import screen by the toolbar's import button and picks a source.
  void open_source(const std::string& yol) {
    click(".workspace-header .bar-sol button");
    click("[data-yol=" + json(yol).dump() + "] button");
    ASSERT_TRUE(wait_for("document.querySelector('[data-kart]')")) << script("return document.body.innerText");
  }
  // Waits for progress rows (failing if the result shows first), then the result.
  void progress_then_result(const std::string& command, const std::string& shot) {
    bool rows = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (!rows && std::chrono::steady_clock::now() < deadline) {
      const json seen = script(
          "return {rows: !!document.querySelector('[data-ilerleme]'), done: !!document.querySelector('[data-sonuc]')}");
      if (seen.value("done", false) && !seen.value("rows", false)) {
        screenshot(shot + "-sonuc-once");
        FAIL() << "the result came before any progress row: " << script("return document.querySelector('[data-sonuc]').innerText") << "\n" << log();
      }
      rows = seen.value("rows", false);
      if (!rows) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(rows) << script("return document.body.innerText") << log();
    painted_screenshot(shot + "-ilerleme");
    ASSERT_TRUE(wait_for("document.querySelector('[data-sonuc=\"" + command + "\"]')"))
        << script("return document.body.innerText");
    painted_screenshot(shot + "-sonuc");
    EXPECT_EQ(script("return document.querySelector('[data-sonuc] .hata-metni')"), nullptr)
        << script("return document.querySelector('[data-sonuc]').innerText");
  }
  // Each (name, source) has a file of that name below the target with the source's bytes.
  void same_files_on_target(const std::vector<std::pair<std::string, fs::path>>& expected) {
    std::map<std::string, fs::path> copied;
    for (const auto& e : fs::recursive_directory_iterator(target_->path()))
      if (e.is_regular_file()) copied[e.path().filename().string()] = e.path();
    for (const auto& [name, source] : expected) {
      ASSERT_TRUE(copied.contains(name)) << name;
      EXPECT_TRUE(read_file(copied[name]) == read_file(source)) << name;
    }
  }
  // A screenshot once the window has painted what the page shows now.
  void painted_screenshot(const std::string& name) {
    script_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    screenshot(name);
  }

  std::optional<TmpfsMount> target_;
  TempDir fixtures_;
};

class CardImport : public ImportWindow {
 protected:
  void prepare() override {
    card_.emplace("ext4", "-q -F", media_.path() / "A001", "640M");
    if (!card_->mounted()) GTEST_SKIP() << card_->why_not();
    const fs::path folder = card_->path() / "DCIM" / "100CANON";
    ASSERT_EQ(corvak::testing::make_lavfi_clips(folder, 3).size(), 3u) << "ffmpeg could not make the clips";
    for (const auto& e : fs::directory_iterator(folder)) clips_.push_back(e.path());
    // Raw video, so that copying and checking it take a few seconds.
    const fs::path raw = folder / "C0004.MOV";
    const std::string make = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=25 "
                             "-t 6 -c:v rawvideo -pix_fmt uyvy422 '" + raw.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    clips_.push_back(raw);
  }
  std::vector<std::string> extra_env() override {
    return {"CORVAK_TEST_MEDIA_ROOT=" + media_.path().string(), "CORVAK_TEST_DIALOG=" + target_->path().string()};
  }
  TempDir media_;
  std::optional<ImageMount> card_;
  std::vector<fs::path> clips_;
};

TEST_F(CardImport, ACardIsOffloadedAndImportedFromTheImportScreen) {
  open_source(card_->path().string());
  painted_screenshot("iceaktar-kartlar");
  click("[data-eylem=\"diske-al-ve-aktar\"]");
  progress_then_result("offload_ve_aktar", "iceaktar-kart");
  std::vector<std::pair<std::string, fs::path>> expected;
  for (const fs::path& c : clips_) expected.emplace_back(c.filename().string(), c);
  same_files_on_target(expected);
  // The library lists the new clips once the screen is closed.
  click("[data-sonuc] button.primary");
  click(".iceaktar .pencere-baslik .kapat-dugmesi");
  const bool listed = wait_for("document.body.innerText.includes('" + std::to_string(clips_.size()) + " clips')", 1200);
  painted_screenshot("iceaktar-kutuphane");
  ASSERT_TRUE(listed) << script("return document.body.innerText");
}

class PhoneImport : public ImportWindow {
 protected:
  void prepare() override {
    clips_ = corvak::testing::make_lavfi_clips(fixtures_.path() / "fix", 3);
    ASSERT_EQ(clips_.size(), 3u) << "ffmpeg could not make the clips";
    json files = json::array();
    for (int i = 0; i < 3; ++i)
      files.push_back({{"path", "DCIM/100APPLE/IMG_000" + std::to_string(i + 1) + ".MOV"},
                       {"source", clips_[i].string()},
                       {"type", "movie"},
                       {"duration", 0.5},
                       {"date", 1700000000 + i},
                       {"thumbnail", {{"width", 64}, {"height", 48}}}});
    // A slow link, so the copy's progress shows.
    const json scenario = {{"devices", json::array({{{"key", "p1"}, {"uuid", "UUID-1"}, {"name", "Saha iPhone"},
                                                     {"kind", "iPhone"}, {"vendor", 1452}, {"rate", 4000},
                                                     {"files", files}}})},
                           {"events", json::array()}};
    std::ofstream(fixtures_.path() / "scenario.json") << scenario.dump();
  }
  std::vector<std::string> extra_env() override {
    return {"CORVAK_TELEFON_SIMULASYON=" + (fixtures_.path() / "scenario.json").string(),
            "CORVAK_TEST_DIALOG=" + target_->path().string()};
  }
  std::vector<fs::path> clips_;
};

TEST_F(PhoneImport, APhoneIsBrowsedWithThumbnailsAndOffloaded) {
  open_source("iphone:UUID-1");
  ASSERT_TRUE(wait_for("document.querySelectorAll('[data-kart] .iceaktar-kapak img').length === 3"))
      << script("return document.querySelector('.iceaktar').innerHTML");
  ASSERT_TRUE(wait_for("[...document.querySelectorAll('.iceaktar-kapak img')].every(i => i.complete && i.naturalWidth > 0)"));
  painted_screenshot("iceaktar-telefon");
  click("[data-eylem=\"diske-al\"]");
  progress_then_result("offload_apply", "iceaktar-telefon");
  std::vector<std::pair<std::string, fs::path>> expected;
  for (std::size_t i = 0; i < clips_.size(); ++i) expected.emplace_back("IMG_000" + std::to_string(i + 1) + ".MOV", clips_[i]);
  same_files_on_target(expected);
}

}  // namespace
