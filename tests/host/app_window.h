#pragma once
// corvak itself in a virtual display: each test starts Xvfb and
// WebKitWebDriver, which starts the application in automation mode with a
// throw-away home, then drives the page over the W3C WebDriver protocol.
// Screenshots land in build/e2e-shots (header-only; tests/host only).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "db/catalogue_open.h"
#include "db/settings.h"
#include "platform/child_process.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace corvak::testing::window {
namespace fs = std::filesystem;
using corvak::ChildProcess;
using corvak::Command;
using corvak::SpawnOptions;
using corvak::Stdio;
using corvak::testing::read_file;
using corvak::testing::TempDir;
using nlohmann::json;

inline int free_port() {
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
inline json http(int port, const std::string& method, const std::string& path,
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
  // A driver that never answers (its browser stuck) fails the step instead of
  // holding the test forever; a page script may run two minutes.
  const timeval limit{.tv_sec = 180, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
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
    prepare_home();
    if (HasFatalFailure() || IsSkipped()) return;
    fs::create_directories(data() / "proxies");
    decline_update_checks();
    if (HasFatalFailure()) return;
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
                            {{"binary", program()}, {"args", json::array({"--automation"})}}}}}}}};
    const json session = http(port_, "POST", "/session", caps);
    ASSERT_TRUE(session.contains("value") && session["value"].contains("sessionId"))
        << session.dump();
    session_ = "/session/" + session["value"]["sessionId"].get<std::string>();
    app_pid_ = application_pid(driver_->pid());
    // a command run from the page can take longer than WebDriver's usual 30 s
    // beside a full test run
    set_script_timeout(120000);
    // The page is up once its bridge is there and the shell has rendered.
    for (int i = 0; i < 400; ++i) {
      if (script("return !!window.__CORVAK_IPC__ && document.readyState === 'complete' && "
                 "document.getElementById('root').childElementCount > 0") == true) {
        if (answer_measurement_question()) decline_usage_measurement();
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
    expect_application_ended();
  }

  struct ProcessState {
    char state = 0;  // 'Z' once it has ended and waits to be reaped
    int parent = 0;
  };
  // What /proc/<pid>/stat says of a process; none once it is gone.
  static std::optional<ProcessState> process_state(const fs::path& proc) {
    const std::string stat = read_file(proc / "stat");
    const auto close = stat.rfind(')');  // the name in brackets may hold anything
    ProcessState found;
    if (close == std::string::npos ||
        std::sscanf(stat.c_str() + close + 1, " %c %d", &found.state, &found.parent) != 2)
      return std::nullopt;
    return found;
  }
  // The application WebDriver started: its child run with --automation.
  static int application_pid(int driver) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const auto process = process_state(entry.path());
      if (!process || process->parent != driver) continue;
      if (read_file(entry.path() / "cmdline").find("--automation") != std::string::npos)
        return std::stoi(name);
    }
    return 0;
  }
  // With its display gone the application must end. One that stays (its main
  // loop stuck) would also keep the test's output open, and CTest would wait
  // for it without end: it fails the test, says where its threads wait, and
  // is killed.
  void expect_application_ended() {
    if (app_pid_ <= 0) return;
    const fs::path proc = "/proc/" + std::to_string(app_pid_);
    auto running = [&] {
      const auto process = process_state(proc);
      return process && process->state != 'Z';
    };
    for (int i = 0; i < 300 && running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!running()) return;
    std::string threads;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
      threads += read_file(task.path() / "comm");
      threads += "  waits in " + read_file(task.path() / "wchan") + "\n";
    }
    ADD_FAILURE() << "the application (pid " << app_pid_
                  << ") did not end within 30 s of its display closing; its threads:\n"
                  << threads;
    ::kill(app_pid_, SIGKILL);
  }

  // Whether a window titled Corvak is mapped on the screen.
  bool window_shown() const {
    const std::string command =
        "DISPLAY=" + display_ +
        " xwininfo -name Corvak 2>/dev/null | grep -q 'Map State: IsViewable'";
    return std::system(command.c_str()) == 0;
  }
  // A new start of the application on the same home, outside WebDriver, as
  // the user starts it again; its standard error goes to next-start.err.
  std::expected<ChildProcess, std::string> start_again(const std::vector<std::string>& switches) {
    const std::string h = home_.path().string();
    Command next{"/usr/bin/env",
                 {"DISPLAY=" + display_, "HOME=" + h, "XDG_DATA_HOME=" + h + "/data",
                  "XDG_STATE_HOME=" + h + "/state", "XDG_CONFIG_HOME=" + h + "/config",
                  "XDG_CACHE_HOME=" + h + "/cache", "XDG_RUNTIME_DIR=" + h + "/run",
                  "ASAN_OPTIONS=detect_leaks=0", "CORVAK_TEST_DESKTOP=log", "CORVAK_TEST_HOOKS=1",
                  "NO_AT_BRIDGE=1", "GDK_BACKEND=x11", "LANG=C.UTF-8"}};
    for (const std::string& s : switches) next.arg(s);
    next.arg("/bin/sh").arg("-c").arg("exec \"$0\" 2>\"$1\"");
    next.arg(CORVAK_BINARY_DIR + "/bin/corvak").arg((home_.path() / "next-start.err").string());
    return ChildProcess::spawn(next, SpawnOptions{});
  }
  // The new start opens its own window within a minute and keeps running, no
  // second instance's alert; then it is ended.
  void expect_own_window(ChildProcess& started) {
    bool opened = false;
    for (int i = 0; i < 600 && !opened; ++i) {
      opened = window_shown();
      if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(opened) << log() << read_file(home_.path() / "next-start.err");
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_EQ(started.has_ended(), false) << read_file(home_.path() / "next-start.err");
    EXPECT_EQ(log().find("ikinci örnek"), std::string::npos) << log();
  }

  // Runs before the application starts, on the home it will use.
  virtual void prepare_home() {}
  // A fresh home asks about usage measurement first; tests of other screens
  // answer "no" so that the question does not cover them.
  virtual bool answer_measurement_question() { return true; }
  void decline_usage_measurement() {
    ASSERT_TRUE(invoke("alpha_measurement_set", {{"acik", false}}).contains("ok"));
    script("window.dispatchEvent(new Event('corvak:alfa-olcumu'))");
    ASSERT_TRUE(wait_for("window.__CORVAK_IPC__ && !document.querySelector('.olcum-soru')"));
  }
  // Five seconds after the main view opens, a home that never answered is
  // asked whether to look for updates, and the question takes every key and
  // click while it shows. The answer "no" is stored before the application
  // starts: set from the page, it lost that race on a loaded machine.
  void decline_update_checks() {
    auto catalogue = corvak::db::open_catalogue(data() / corvak::db::kCatalogueFileName);
    ASSERT_TRUE(catalogue) << catalogue.error().text();
    const auto written = corvak::db::write_setting(*catalogue, "updates.check_enabled", "0");
    ASSERT_TRUE(written) << written.error().message;
  }
  // The application the window runs: the build tree's, unless a test installs one.
  virtual std::string program() const { return CORVAK_BINARY_DIR + "/bin/corvak"; }
  // What a test adds to the application's environment (its test switches).
  virtual std::vector<std::string> extra_env() { return {}; }

  fs::path data() const { return home_.path() / "data" / "com.nalvoworks.corvak"; }
  std::string log() const { return read_file(home_.path() / "state/Corvak/corvak.log"); }

  json script(const std::string& body, const json& args = json::array()) {
    return http(port_, "POST", session_ + "/execute/sync", {{"script", body}, {"args", args}})
        .value("value", json());
  }
  // How long an asynchronous script may run before WebDriver gives up on it.
  void set_script_timeout(int ms) {
    (void)http(port_, "POST", session_ + "/timeouts", {{"script", ms}});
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
  // WebDriver codes of the modifier keys `press` can hold.
  static constexpr const char* kShift = "\uE008";
  static constexpr const char* kCtrl = "\uE009";
  // One key pressed and let go through the window's keyboard (WebDriver key
  // codes such as "\uE00C"), with a modifier held if one is given.
  void press(const std::string& key, const std::string& held = "") {
    json keys = json::array();
    if (!held.empty()) keys.push_back({{"type", "keyDown"}, {"value", held}});
    keys.push_back({{"type", "keyDown"}, {"value", key}});
    keys.push_back({{"type", "keyUp"}, {"value", key}});
    if (!held.empty()) keys.push_back({{"type", "keyUp"}, {"value", held}});
    http(port_, "POST", session_ + "/actions",
         {{"actions", json::array({{{"type", "key"}, {"id", "klavye"}, {"actions", keys}}})}});
  }
  // Text typed key by key through the window's keyboard, into whatever has
  // focus, as the user types it (each character its own key).
  void type(const std::string& text) {
    json keys = json::array();
    for (std::size_t i = 0; i < text.size();) {
      const unsigned char lead = static_cast<unsigned char>(text[i]);
      const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      const std::string key = text.substr(i, n);
      keys.push_back({{"type", "keyDown"}, {"value", key}});
      keys.push_back({{"type", "keyUp"}, {"value", key}});
      i += n;
    }
    http(port_, "POST", session_ + "/actions",
         {{"actions", json::array({{{"type", "key"}, {"id", "klavye"}, {"actions", keys}}})}});
  }
  // Polls a page expression until it is true; false after about two minutes.
  bool wait_for(const std::string& expression) {
    for (int i = 0; i < 1200; ++i) {
      if (script("return !!(" + expression + ")") == true) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Polls a page expression until it is true, for up to `tenths` tenths of a second.
  bool wait_for_tenths(const std::string& expression, int tenths) {
    for (int i = 0; i < tenths; ++i) {
      if (script("return !!(" + expression + ")") == true) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Clicks the first element a selector finds once it is there and enabled
  // (up to five minutes on a loaded machine).
  void click(const std::string& selector) {
    const std::string found = "document.querySelector(" + json(selector).dump() + ")";
    ASSERT_TRUE(wait_for_tenths(found + " && !" + found + ".disabled", 3000))
        << selector << "\n"
        << script("return document.body.innerText").dump();
    script("document.querySelector(arguments[0]).click()", {selector});
  }
  // The WebDriver id of the first element a selector finds, empty when none.
  std::string element(const std::string& css) {
    const json found =
        http(port_, "POST", session_ + "/element", {{"using", "css selector"}, {"value", css}});
    if (!found.contains("value") || !found["value"].is_object()) return "";
    return found["value"].value("element-6066-11e4-a52e-4f735466cecf", "");
  }
  // A real click on the first element an XPath finds, as the user's pointer would.
  void click_xpath(const std::string& xpath) {
    // A click lands where the element was when WebDriver measured it; sections
    // that fill in late (settings panels, lists) can move it in between, so wait
    // until it has stood still for a few frames first.
    script_async(
        "const [xpath, done] = arguments; const start = Date.now(); let last = '', still = 0;"
        "const look = () => {"
        "  const el = document.evaluate(xpath, document, null, "
        "XPathResult.FIRST_ORDERED_NODE_TYPE, null)"
        "    .singleNodeValue;"
        "  if (el) { el.scrollIntoView({block: 'center'}); const r = el.getBoundingClientRect();"
        "    const now = [r.x, r.y, r.width, r.height].join(); still = now === last ? still + 1 : "
        "0; last = now; }"
        "  if (still >= 3 || Date.now() - start > 10000) done(null); else setTimeout(look, 80);"
        "};"
        "look();",
        {xpath});
    const json found =
        http(port_, "POST", session_ + "/element", {{"using", "xpath"}, {"value", xpath}});
    ASSERT_TRUE(found.contains("value") && found["value"].is_object()) << xpath << found.dump();
    const std::string id = found["value"].begin().value().get<std::string>();
    const json clicked =
        http(port_, "POST", session_ + "/element/" + id + "/click", json::object());
    EXPECT_FALSE(clicked.contains("value") && clicked["value"].is_object() &&
                 clicked["value"].contains("error"))
        << xpath << clicked.dump();
  }
  // A screenshot once the page has drawn what it last changed.
  std::string settled_screenshot(const std::string& name) {
    script_async(
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => "
        "setTimeout(done, 100)));");
    return screenshot(name);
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
  int app_pid_ = 0;
  std::string display_;
  int port_ = 0;
  std::string session_;
};

}  // namespace corvak::testing::window
