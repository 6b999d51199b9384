// The window's folder and file choosers under Xvfb with no test answer set,
// so the real chooser opens: on a healthy desktop it shows and answers, and
// with a card under /media whose reader hangs (its FUSE daemon stopped) the
// window goes on drawing and answering, says that the chooser waits, and
// lets the user give up on it or quit.
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

#include "app_window.h"
#include "support/lavfi.h"
#include "support/mounts.h"

namespace {

using namespace corvak::testing::window;
using corvak::testing::FatCardImage;

// A page expression for the window's own word that a chooser waits.
constexpr const char* kWaitingWord = "document.querySelector('.secici-bekliyor')";

class Chooser : public App {
 protected:
  // Starts a dialog call from the page without waiting for it; its answer
  // lands in window.__secim as {ok: value} or {err: text}.
  void start_dialog(const std::string& command, const json& options) {
    script(
        "window.__secim = undefined;"
        "window.__CORVAK_IPC__.invoke(arguments[0], {options: arguments[1]})"
        ".then(v => window.__secim = {ok: v === undefined ? null : v},"
        "      e => window.__secim = {err: String(e)});",
        {command, options});
  }
  // The dialog call's answer once it came, null after `tenths`.
  json dialog_answer(int tenths) {
    if (!wait_for_tenths("window.__secim !== undefined", tenths)) return nullptr;
    return script("return window.__secim");
  }
  // Keys to the top-level window of that title: false while none is mapped.
  bool keys_to(const std::string& title, const std::string& keys) {
    const std::string command = "DISPLAY=" + display_ + " " + CORVAK_BINARY_DIR +
                                "/tests/corvak-test-keys '" + title + "' " + keys +
                                " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }
  // The chooser processes the application has started that still run.
  std::vector<int> chooser_processes() const {
    std::vector<int> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const auto process = process_state(entry.path());
      if (!process || process->parent != app_pid_ || process->state == 'Z') continue;
      if (read_file(entry.path() / "cmdline").find("corvak-dosya-secici") != std::string::npos)
        found.push_back(std::stoi(name));
    }
    return found;
  }
};

// A save panel is accepted with the name it offers; a folder chooser is let
// go with Escape: each answers the page as the user chose.
TEST_F(Chooser, TheChooserShowsBesideTheWindowAndAnswersThePage) {
  const fs::path folder = home_.path() / "kayitlar";
  fs::create_directories(folder);
  struct Case {
    const char* command;
    json options;
    const char* key;
    json expected;
  };
  const Case cases[] = {
      {"plugin:dialog|save",
       {{"title", "Save the list"}, {"defaultPath", (folder / "list.csv").string()}},
       "Return",
       (folder / "list.csv").string()},
      {"plugin:dialog|open",
       {{"title", "Pick a folder"}, {"directory", true}, {"defaultPath", folder.string()}},
       "Escape",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    start_dialog(c.command, c.options);
    const std::string title = c.options["title"];
    bool shown = false;
    for (int i = 0; i < 300 && !shown; ++i) {
      shown = keys_to(title, "Shift_L");
      if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(shown) << "no chooser titled " << title << "\n" << log();
    settled_screenshot(std::string("chooser-") +
                       (c.key == std::string("Return") ? "save" : "open"));
    // On the screen and answering: the window does not say that it waits
    // (on a loaded machine a slow start may have been said, and is taken back).
    EXPECT_TRUE(wait_for_tenths(std::string("!") + kWaitingWord, 300)) << log();
    ASSERT_TRUE(keys_to(title, c.key));
    const json answer = dialog_answer(300);
    ASSERT_TRUE(answer.is_object()) << "no answer from the chooser";
    EXPECT_EQ(answer, json({{"ok", c.expected}}));
    for (int i = 0; i < 50 && !chooser_processes().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(chooser_processes().empty());
  }
}

// An application killed outright takes its chooser with it: the chooser
// would otherwise stay on the screen answering no one.
TEST_F(Chooser, TheChooserEndsWithAnApplicationKilledOutright) {
  start_dialog("plugin:dialog|open", {{"title", "Pick a clip"}});
  bool shown = false;
  for (int i = 0; i < 300 && !shown; ++i) {
    shown = keys_to("Pick a clip", "Shift_L");
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(shown) << "no chooser titled Pick a clip\n" << log();
  const std::vector<int> choosers = chooser_processes();
  ASSERT_EQ(choosers.size(), 1u);
  ASSERT_EQ(::kill(app_pid_, SIGKILL), 0);
  auto running = [&] {
    const auto chooser = process_state("/proc/" + std::to_string(choosers.front()));
    return chooser && chooser->state != 'Z';
  };
  for (int i = 0; i < 50 && running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(running()) << "the chooser outlived the application";
}

// Two FAT cards served by fusefat from read-only loop devices (block-device
// sources, as a desktop's readers are) in a media folder under /media, which
// is where GIO looks at every mount when a chooser lists its places. CARDB's
// reader hangs once the page is up; CARDA answers.
class ChooserWithHungCard : public Chooser {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting the card images needs root";
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: a reader cannot be stopped";
    if (std::system("command -v fusefat >/dev/null && command -v losetup >/dev/null") != 0)
      GTEST_SKIP() << "fusefat or losetup is missing";
    if (std::system("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "ffmpeg is missing";
    fs::create_directories("/media");
    char media[] = "/media/corvak-secici-XXXXXX";
    ASSERT_NE(::mkdtemp(media), nullptr);
    media_ = media;
    const fs::path tree = fixtures_.path() / "tree";
    ASSERT_EQ(corvak::testing::make_lavfi_clips(tree / "DCIM" / "100MEDIA", 2).size(), 2u);
    healthy_ = std::make_unique<FatCardImage>(tree, media_ / "CARDA", "32M", "1111AAAA");
    if (!healthy_->mounted()) GTEST_SKIP() << healthy_->why_not();
    hung_ = std::make_unique<FatCardImage>(tree, media_ / "CARDB", "32M", "2222BBBB");
    if (!hung_->mounted()) GTEST_SKIP() << hung_->why_not();
    Chooser::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(hung_->stop_reader()) << "CARDB is not served by fusefat here";
  }
  void TearDown() override {
    Chooser::TearDown();
    // However the test ended: the reader goes on, the cards are unmounted and
    // their loop devices let go (the guard does it should the test die).
    hung_.reset();
    healthy_.reset();
    std::error_code ec;
    if (!media_.empty()) fs::remove_all(media_, ec);
  }
  std::vector<std::string> extra_env() override {
    return {"CORVAK_TEST_MEDIA_ROOT=" + media_.string()};
  }

  // Import → CARDA → "Offload…": the page asks for the target folder.
  void offload_the_healthy_card() {
    click(".workspace-header .bar-sol button");
    click("[data-yol=" + json(healthy_->path().string()).dump() + "] button");
    ASSERT_TRUE(wait_for("document.querySelector('[data-kart] .kart-sayi')"))
        << script("return document.body.innerText").dump();
    click("[data-eylem=\"diske-al\"]");
  }
  // Where the main thread waits now: its wchan, and its state letter.
  std::string main_thread_wait() const {
    const fs::path task = "/proc/" + std::to_string(app_pid_) + "/task/" + std::to_string(app_pid_);
    const std::string wchan = read_file(task / "wchan");
    const std::string stat = read_file(task / "stat");
    const auto close = stat.rfind(')');
    const char state =
        close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
    return wchan + " (" + state + ")";
  }
  // A FUSE request that has not been answered: the card's. (A short
  // uninterruptible sleep on the system disk is no wait on a volume.)
  static bool waits_on_a_volume(const std::string& wait) {
    return wait.find("request_wait_answer") != std::string::npos ||
           wait.find("fuse") != std::string::npos;
  }
  // Within 5 s of "Offload…": the main thread never waits on a volume, a
  // page command answers, and the window says that the chooser waits.
  void expect_the_window_goes_on() {
    const auto asked = std::chrono::steady_clock::now();
    bool word = false;
    while (std::chrono::steady_clock::now() - asked < std::chrono::seconds(5)) {
      const std::string wait = main_thread_wait();
      EXPECT_FALSE(waits_on_a_volume(wait)) << "the main thread waits in " << wait;
      word = word || script(std::string("return !!") + kWaitingWord) == true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(word) << "the window did not say that the chooser waits\n"
                      << script("return document.body.innerText").dump();
    const auto before = std::chrono::steady_clock::now();
    const json answered = invoke("get_setting", {{"key", "ui.cardSize"}});
    EXPECT_TRUE(answered.contains("ok")) << answered.dump();
    EXPECT_LE(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  }

  TempDir fixtures_;
  fs::path media_;
  std::unique_ptr<FatCardImage> healthy_, hung_;
};

// A picture of the page that lies on the hung card: the window's look at the
// file waits on a thread of its own while the window goes on answering.
TEST_F(ChooserWithHungCard, AFileOfTheHungCardShownInThePageHoldsNoWindow) {
  const std::string file = (hung_->path() / "DCIM" / "100MEDIA").string();
  script(
      "const img = new Image(); img.src = window.__CORVAK_IPC__.fileUrl(arguments[0]);"
      "document.body.appendChild(img);",
      {file});
  const auto asked = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - asked < std::chrono::seconds(3)) {
    const std::string wait = main_thread_wait();
    EXPECT_FALSE(waits_on_a_volume(wait)) << "the main thread waits in " << wait;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const auto before = std::chrono::steady_clock::now();
  const json answered = invoke("get_setting", {{"key", "ui.cardSize"}});
  EXPECT_TRUE(answered.contains("ok")) << answered.dump();
  EXPECT_LE(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  hung_->resume_reader();
}

// Cancel on the window's word ends the chooser's process, and the page's call
// answers as cancelled: the import screen stays, ready for another try.
TEST_F(ChooserWithHungCard, CancelEndsTheWaitingChooser) {
  offload_the_healthy_card();
  if (HasFatalFailure()) return;
  expect_the_window_goes_on();
  ASSERT_TRUE(wait_for_tenths(kWaitingWord, 50));
  const std::string shot = settled_screenshot("chooser-waits-for-a-disk");
  ASSERT_FALSE(chooser_processes().empty()) << "the chooser is not running";
  click(".secici-bekliyor button");
  ASSERT_TRUE(wait_for_tenths(std::string("!") + kWaitingWord, 30));
  for (int i = 0; i < 50 && !chooser_processes().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(chooser_processes().empty()) << "the chooser's process is still there";
  // Cancelled, not failed: no error on the screen, the offload can be asked again.
  EXPECT_TRUE(wait_for_tenths("!document.querySelector('[data-eylem=\"diske-al\"]').disabled", 50))
      << script("return document.body.innerText").dump();
  EXPECT_EQ(log().find("dosya seçici yanıt vermeden kapandı"), std::string::npos) << log();
  hung_->resume_reader();
}

// Ctrl+Q to the main window while the chooser waits ends the application
// within 5 s, its chooser with it, and a new start opens its own window.
TEST_F(ChooserWithHungCard, QuittingWhileTheChooserWaitsEndsTheApplication) {
  offload_the_healthy_card();
  if (HasFatalFailure()) return;
  expect_the_window_goes_on();
  const std::vector<int> choosers = chooser_processes();
  ASSERT_FALSE(choosers.empty()) << "the chooser is not running";
  ASSERT_TRUE(keys_to("Corvak", "Control_L+q"));
  const auto asked = std::chrono::steady_clock::now();
  auto ended = [&] {
    const auto process = process_state("/proc/" + std::to_string(app_pid_));
    return !process || process->state == 'Z';
  };
  while (!ended() && std::chrono::steady_clock::now() - asked < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(ended()) << "the application is still running: its main thread waits in "
                       << main_thread_wait() << "\n"
                       << log();
  EXPECT_LE(took, std::chrono::seconds(5))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  for (const int pid : choosers) {
    const auto chooser = process_state("/proc/" + std::to_string(pid));
    EXPECT_TRUE(!chooser || chooser->state == 'Z') << "the chooser " << pid << " outlived it";
  }

  // A new start on the same home, the card still hung: its own window, not
  // the alert of a second instance.
  auto started = start_again({"CORVAK_TEST_MEDIA_ROOT=" + media_.string()});
  ASSERT_TRUE(started.has_value()) << started.error();
  expect_own_window(*started);
  started->kill();
  (void)started->wait();
  hung_->resume_reader();
}

}  // namespace
