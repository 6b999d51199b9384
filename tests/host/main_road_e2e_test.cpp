// The main road as a new user meets it, in the real window: a FAT card
// offloaded and then shown as taken, a search in a home without analysis
// models that says which channels it could not look into, the model-files
// link handing the download page to the desktop, Plugins naming the missing
// models in English and German, no web-view menu on the page background, the
// first-start question that stays until it is answered, the settings'
// language list at two window sizes, and a card whose reader hangs: the
// transfer screen says so, its Stop ends the transfer at once, and quitting
// anyway leaves no window behind and lets a new start open.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>

#include "app_window.h"
#include "support/driver_session.h"
#include "support/lavfi.h"
#include "support/mounts.h"

namespace {
using namespace corvak::testing::window;
using corvak::testing::FatCardImage;
using corvak::testing::TmpfsMount;

// Shared steps of the tests below.
class Road : public App {
 protected:
  // The data folder on its own tmpfs: the catalogue's free-space check then
  // does not depend on how full the test machine's disk is.
  void prepare_home() override {
    if (::geteuid() != 0) return;
    data_volume_.emplace("8G", home_.path() / "data");
    ASSERT_TRUE(data_volume_->mounted());
  }
  // Clips made by ffmpeg, catalogued by corvak-driver before the window starts.
  void import_clips(int count) {
    const fs::path folder = home_.path() / "kart";
    auto clips = corvak::testing::make_lavfi_clips(folder, count);
    ASSERT_EQ(clips.size(), static_cast<std::size_t>(count)) << "ffmpeg could not make clips";
    for (const auto& entry : fs::directory_iterator(folder))
      if (std::find(clips.begin(), clips.end(), entry.path()) == clips.end())
        fs::remove(entry.path());
    corvak::testing::DriverSession driver(home_.path());
    ASSERT_TRUE(driver.started());
    const json imported = driver.import_folder(1, folder);
    ASSERT_TRUE(imported.contains("ok")) << imported.dump() << driver.log();
    EXPECT_EQ(driver.close(), 0);
  }
  std::optional<TmpfsMount> data_volume_;
  std::string text_of(const std::string& selector) {
    const json t =
        script("const e = document.querySelector(arguments[0]); return e ? e.textContent : null",
               {selector});
    return t.is_string() ? t.get<std::string>() : "";
  }
  // A pointer press of one button at a point of the window's page, as a user's mouse would.
  void mouse(int x, int y, int button) {
    const json actions = json::array(
        {{{"type", "pointer"},
          {"id", "maus"},
          {"parameters", {{"pointerType", "mouse"}}},
          {"actions",
           json::array({{{"type", "pointerMove"}, {"x", x}, {"y", y}, {"origin", "viewport"}},
                        {{"type", "pointerDown"}, {"button", button}},
                        {{"type", "pointerUp"}, {"button", button}}})}}});
    http(port_, "POST", session_ + "/actions", {{"actions", actions}});
    http(port_, "DELETE", session_ + "/actions");
  }
  // How many pixels two screenshots differ in, within the box a pop-up menu
  // opened at the page point (x, y) would cover (the window's menu bar and
  // frame put the page a little lower on the screen).
  long differing_pixels_near(const std::string& a, const std::string& b, int x, int y) {
    const std::string out = (home_.path() / "compare.txt").string();
    const std::string box = "360x400+" + std::to_string(std::max(0, x - 20)) + "+" +
                            std::to_string(std::max(0, y - 20));
    const std::string cmd = "compare -metric AE \\( '" + a + "' -crop " + box +
                            " +repage \\) \\( '" + b + "' -crop " + box +
                            " +repage \\) null: 2> '" + out + "'";
    (void)std::system(cmd.c_str());
    return std::atol(read_file(out).c_str());
  }
};

// A home with three clips and no analysis models; the desktop opener logs.
class FreshLibrary : public Road {
 protected:
  void prepare_home() override {
    Road::prepare_home();
    if (!HasFatalFailure()) import_clips(3);
  }
  std::vector<std::string> extra_env() override { return {"CORVAK_TEST_DESKTOP=log"}; }
};

TEST_F(FreshLibrary, ASearchSaysWhichChannelsItCouldNotLookInto) {
  ASSERT_TRUE(wait_for("document.querySelectorAll('.izgara .kart').length === 3")) << log();
  const std::string box = element("#arama-kutusu");
  ASSERT_FALSE(box.empty());
  http(port_, "POST", session_ + "/element/" + box + "/click", json::object());
  http(port_, "POST", session_ + "/element/" + box + "/value", {{"text", "merhaba"}});
  ASSERT_TRUE(wait_for("document.querySelector('.arama-aranmayan')"))
      << script("return document.querySelector('.arama').innerText").dump() << log();
  settled_screenshot("main-road-not-searched");
  const std::string lines = text_of(".arama-aranmayan");
  // speech and pictures lack their models here; each is named with its reason
  EXPECT_NE(lines.find("Speech not searched: "), std::string::npos) << lines;
  EXPECT_NE(lines.find("Pictures not searched: "), std::string::npos) << lines;
}

TEST_F(FreshLibrary, TheModelFilesLinkOpensTheDownloadPageAndPluginsNameTheMissingModels) {
  ASSERT_TRUE(wait_for("document.querySelector('.workspace-header .model-dosyalari')")) << log();
  settled_screenshot("main-road-model-files-link");
  click(".workspace-header .model-dosyalari");
  bool logged = false;
  for (int i = 0; i < 100 && !logged; ++i) {
    logged = log().find("masaüstüne açılacak: https://corvak.app/en/download") != std::string::npos;
    if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(logged) << log();

  for (const auto& [language, plugins, speech] :
       {std::tuple{"en", "Plugins", "Speech model (1.8 GB)"},
        std::tuple{"de", "Plug-ins", "Sprachmodell (1,8 GB)"}}) {
    script("localStorage.setItem('corvak.language', arguments[0]); location.reload()", {language});
    ASSERT_TRUE(wait_for(std::string("document.documentElement.lang === '") + language +
                         "' && document.querySelector('.workspace-header')"));
    click_xpath(
        std::string("//header[contains(@class,'workspace-header')]//button[normalize-space()='") +
        plugins + "']");
    ASSERT_TRUE(wait_for("document.querySelector('.eklenti-sense-modeller')"))
        << script("return document.body.innerText").dump();
    settled_screenshot(std::string("main-road-plugins-") + language);
    const std::string missing = text_of(".eklenti-eksik-modeller");
    EXPECT_NE(missing.find(speech), std::string::npos) << language << ": " << missing;
    const json body = script("return document.querySelector('.eklenti-liste').innerText");
    EXPECT_EQ(body.get<std::string>().find("MB'lık"), std::string::npos) << body;
  }
  script("localStorage.setItem('corvak.language', 'en')");
}

// Opened by a click and closed again, the Plugins panel gives the focus back
// to its button without leaving the ring around it.
TEST_F(FreshLibrary, ThePluginsButtonKeepsNoRingAfterItsPanelCloses) {
  ASSERT_TRUE(wait_for("document.querySelectorAll('.izgara .kart').length === 3")) << log();
  const std::string button =
      "//header[contains(@class,'workspace-header')]//button[normalize-space()='Plugins']";
  const std::string ring =
      "return (() => { const b = document.evaluate(arguments[0], document, null, "
      "XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue; return [document.activeElement "
      "=== b, getComputedStyle(b).outlineStyle]; })()";
  click_xpath(button);
  ASSERT_TRUE(wait_for("document.querySelector('.eklenti-liste')"))
      << script("return document.body.innerText").dump();
  click_xpath("//*[@role='dialog']//button[contains(@class,'kapat-dugmesi')]");
  ASSERT_TRUE(wait_for("!document.querySelector('.eklenti-liste')"));
  settled_screenshot("main-road-plugins-closed");
  const json after = script(ring, {button});
  EXPECT_EQ(after, json::array({true, "none"}));
  // closed by Escape after a click: the focus is back, still without the ring
  click_xpath(button);
  ASSERT_TRUE(wait_for("document.querySelector('.eklenti-liste')"));
  press("\uE00C");
  ASSERT_TRUE(wait_for("!document.querySelector('.eklenti-liste')"));
  EXPECT_EQ(script(ring, {button})[1], "none") << "the panel was opened by a click";
}

TEST_F(FreshLibrary, ARightClickOnThePageBackgroundOpensNoMenu) {
  ASSERT_TRUE(wait_for("document.querySelectorAll('.izgara .kart').length === 3")) << log();
  // An empty stretch of the page, low in the main column, below the one row of cards.
  const json at =
      script("return [Math.round(window.innerWidth * 0.6), Math.round(window.innerHeight - 80)]");
  ASSERT_TRUE(at.is_array()) << at;
  const int x = at[0].get<int>(), y = at[1].get<int>();
  script("window.__menus = 0; window.addEventListener('contextmenu', () => window.__menus++)");
  const std::string before = settled_screenshot("main-road-before-right-click");
  mouse(x, y, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const std::string after = screenshot("main-road-right-click-background");
  // The right click reached the page, and nothing opened where it was made.
  EXPECT_EQ(script("return window.__menus"), 1);
  EXPECT_LT(differing_pixels_near(before, after, x, y), 50)
      << "something opened on a right-click: see " << after;
  press("\uE00C");
}

TEST_F(FreshLibrary, TheSettingsLanguageListFitsAtTwoWindowSizes) {
  for (const auto& [width, height] : {std::pair{1600, 1000}, std::pair{900, 500}}) {
    http(port_, "POST", session_ + "/window/rect",
         {{"x", 0}, {"y", 0}, {"width", width}, {"height", height}});
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    click_xpath(
        "//header[contains(@class,'workspace-header')]//button[normalize-space()='Settings']");
    ASSERT_TRUE(wait_for("document.querySelector('#settings-language')"));
    // Sections fill in late and push the foot down: scroll to it until it stands still.
    script_async(
        "const done = arguments[0]; const start = Date.now(); let last = '', still = 0;"
        "const look = () => { const el = document.querySelector('#settings-language');"
        "  el.scrollIntoView({block: 'end'}); const r = el.getBoundingClientRect();"
        "  const now = [r.top, r.bottom].join(); still = now === last ? still + 1 : 0; last = now;"
        "  if (still >= 3 || Date.now() - start > 10000) done(null); else setTimeout(look, 100); };"
        "look();");
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    settled_screenshot("main-road-settings-language-" + size);
    const json fits = script(
        "const list = document.querySelector('#settings-language').getBoundingClientRect();"
        "const last = [...document.querySelectorAll('#settings-language "
        "option')].at(-1).getBoundingClientRect();"
        "return {options: document.querySelectorAll('#settings-language option').length,"
        " inside: last.bottom <= list.bottom + 1 && list.bottom <= window.innerHeight,"
        " developer: !!document.querySelector('.ayar-gelistirici #settings-language'),"
        " list: [list.top, list.bottom, list.height], window: window.innerHeight,"
        " modal: document.querySelector('.modal.ayarlar').getBoundingClientRect().bottom,"
        " scroll: [document.querySelector('.modal.ayarlar').scrollTop, "
        "document.querySelector('.modal.ayarlar').scrollHeight,"
        "          document.querySelector('.modal.ayarlar').clientHeight]}");
    EXPECT_EQ(fits["options"], 8) << size;
    EXPECT_EQ(fits["inside"], true) << size << " " << fits;
    EXPECT_EQ(fits["developer"], false) << size;
    press("\uE00C");
    ASSERT_TRUE(wait_for("!document.querySelector('#settings-language')"));
  }
}

// A home that never answered the usage question nor the update question.
class FirstStart : public Road {
 protected:
  bool answer_measurement_question() override { return false; }
};

TEST_F(FirstStart, TheMeasurementQuestionStaysUntilAnsweredAndTheUpdateQuestionFollows) {
  ASSERT_TRUE(wait_for("document.querySelector('.olcum-soru')"));
  // Forget the update answer the harness stores, then start the page afresh.
  ASSERT_TRUE(
      invoke("set_setting", {{"key", "updates.check_enabled"}, {"value", ""}}).contains("ok"));
  script("location.reload()");
  ASSERT_TRUE(wait_for("document.querySelector('.olcum-soru')"));
  press("\uE00C");
  // Past the moment the update question is due.
  std::this_thread::sleep_for(std::chrono::seconds(7));
  settled_screenshot("main-road-first-question");
  EXPECT_EQ(script("return !!document.querySelector('.olcum-soru')"), true);
  EXPECT_EQ(script("return !!document.querySelector('.guncelleme-soru')"), false);
  click_xpath("//div[contains(@class,'olcum-soru')]//button[normalize-space()='No, thanks']");
  ASSERT_TRUE(wait_for(
      "!document.querySelector('.olcum-soru') && document.querySelector('.guncelleme-soru')"));
  settled_screenshot("main-road-update-question-after");
  EXPECT_EQ(invoke("alpha_measurement_status")["ok"]["onay"], false);
}

// A camera card under the test media root, and a tmpfs target the folder dialog answers.
class CardOnMediaRoot : public Road {
 protected:
  std::vector<std::string> extra_env() override {
    return {"CORVAK_TEST_MEDIA_ROOT=" + media_.path().string(),
            "CORVAK_TEST_DIALOG=" + target_->path().string()};
  }
  // The import screen open on the card, its counts read.
  void open_card() {
    click(".workspace-header .bar-sol button");
    click("[data-yol=" + json(card_->path().string()).dump() + "] button");
    ASSERT_TRUE(wait_for("document.querySelector('[data-kart] .kart-sayi')"))
        << script("return document.body.innerText").dump();
  }
  // The clips copied to the target so far.
  std::size_t copies() const {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(target_->path(), ec), end; !ec && it != end;
         it.increment(ec))
      if (it->is_regular_file() && it->path().extension() == ".MP4") ++n;
    return n;
  }
  TempDir fixtures_, media_;
  std::optional<TmpfsMount> target_;
  std::unique_ptr<FatCardImage> card_;
};

// Four small clips on a FAT card.
class OffloadedCard : public CardOnMediaRoot {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting the card image and the tmpfs target need root";
    if (std::system("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "ffmpeg is missing";
    // Room for the 2 GiB margin the target checks ask for; tmpfs takes memory only as it fills.
    target_.emplace("3G");
    ASSERT_TRUE(target_->mounted());
    const fs::path tree = fixtures_.path() / "tree";
    ASSERT_EQ(corvak::testing::make_lavfi_clips(tree / "DCIM" / "100MEDIA", 4).size(), 4u);
    card_ = std::make_unique<FatCardImage>(tree, media_.path() / "CARD01", "64M");
    if (!card_->mounted()) GTEST_SKIP() << card_->why_not();
    Road::SetUp();
  }
};

TEST_F(OffloadedCard, AfterItsOffloadTheCardShowsAsTakenNotNew) {
  open_card();
  if (HasFatalFailure()) return;
  const std::string fresh = text_of("[data-kart] .kart-sayi");
  const std::string videos = fresh.substr(0, fresh.find(" · "));
  EXPECT_NE(fresh.find(" new"), std::string::npos) << fresh;
  settled_screenshot("main-road-card-before");
  // Offloaded only: the catalogue learns nothing, the offload's own record tells.
  click("[data-eylem=\"diske-al\"]");
  ASSERT_TRUE(wait_for_tenths("document.querySelector('[data-sonuc=\"offload_apply\"]')", 3000))
      << log();
  settled_screenshot("main-road-card-offloaded");
  EXPECT_EQ(script("return document.querySelector('[data-sonuc] .hata-metni')"), nullptr);
  click("[data-sonuc] button.primary");
  ASSERT_TRUE(
      wait_for("document.querySelector('[data-kart] .kart-sayi') && "
               "document.querySelector('[data-kart] .kart-sayi').textContent.includes('copied')"))
      << script("return document.querySelector('.iceaktar').innerText").dump();
  settled_screenshot("main-road-card-taken");
  const std::string counts = text_of("[data-kart] .kart-sayi");
  EXPECT_EQ(counts, videos + " · all copied and verified");
  EXPECT_EQ(counts.find("new"), std::string::npos) << counts;
  EXPECT_NE(text_of("[data-kart] .kart-hedef").find(target_->path().string()), std::string::npos)
      << text_of("[data-kart] .kart-hedef");
}

// A card of a hundred 1 MiB files, pulled while its offload runs and put back:
// the resumed copy shows in the import screen until it ends, and the notice
// that waited for the card leaves the bell.
class PulledCard : public CardOnMediaRoot {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting the card image and the tmpfs target need root";
    target_.emplace("3G");
    ASSERT_TRUE(target_->mounted());
    const fs::path folder = fixtures_.path() / "tree" / "DCIM" / "100MEDIA";
    fs::create_directories(folder);
    for (int i = 0; i < kFiles; ++i) {
      std::string bytes(1 << 20, '\0');
      for (std::size_t k = 0; k < bytes.size(); k += 61) bytes[k] = static_cast<char>(k * 7 + i);
      std::ofstream(folder / ("C" + std::to_string(1000 + i) + ".MP4"), std::ios::binary) << bytes;
    }
    card_ =
        std::make_unique<FatCardImage>(fixtures_.path() / "tree", media_.path() / "CARD02", "160M");
    if (!card_->mounted()) GTEST_SKIP() << card_->why_not();
    Road::SetUp();
  }
  std::string bell_text() {
    click(".zil");
    EXPECT_TRUE(wait_for("document.querySelector('.bildirim-panel')"));
    const std::string text = text_of(".bildirim-panel");
    press("\uE00C");
    EXPECT_TRUE(wait_for("!document.querySelector('.bildirim-panel')"));
    return text;
  }
  static constexpr int kFiles = 100;
};

TEST_F(PulledCard, PutBackItsResumedCopyShowsUntilItEndsAndNoWaitingNoticeStays) {
  open_card();
  if (HasFatalFailure()) return;
  click("[data-eylem=\"diske-al\"]");
  bool some = false;
  for (int i = 0; i < 6000 && !some; ++i) {
    some = copies() >= 30;
    if (!some) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(some) << log();
  card_->pull();
  ASSERT_TRUE(wait_for_tenths("document.querySelector('[data-sonuc=\"offload_apply\"]')", 3000))
      << log();
  settled_screenshot("main-road-card-pulled");
  EXPECT_NE(bell_text().find("A transfer is waiting for CARD02"), std::string::npos);

  // From here on, what the import screen shows is noted as it changes.
  script(
      "window.__seen = {progress: 0, result: 0}; new MutationObserver(() => {"
      " if (document.querySelector('.iceaktar [data-ilerleme]')) window.__seen.progress++;"
      "}).observe(document.body, {subtree: true, childList: true, characterData: true});");
  ASSERT_TRUE(card_->insert()) << card_->why_not();
  ASSERT_TRUE(wait_for_tenths("window.__seen.progress > 0", 1200)) << log();
  settled_screenshot("main-road-card-resumed");
  // The source list shows the card back, not as unplugged, while its copy runs.
  EXPECT_TRUE(wait_for_tenths(
      "(() => { const row = document.querySelector('.iceaktar [data-yol$=\"/CARD02\"]');"
      " return !!row && !row.textContent.includes('Not connected'); })()",
      100))
      << text_of(".iceaktar");
  ASSERT_TRUE(
      wait_for_tenths("document.querySelector('[data-sonuc=\"offload_apply\"]') && "
                      "!document.querySelector('.iceaktar [data-ilerleme]')",
                      3000))
      << log();
  settled_screenshot("main-road-card-resumed-done");
  EXPECT_EQ(script("return document.querySelector('[data-sonuc] .hata-metni')"), nullptr)
      << text_of("[data-sonuc]");
  EXPECT_EQ(copies(), static_cast<std::size_t>(kFiles));
  click("[data-sonuc] button.primary");
  press("\uE00C");
  ASSERT_TRUE(wait_for("!document.querySelector('.iceaktar')"));
  const std::string bell = bell_text();
  EXPECT_EQ(bell.find("waiting for CARD02"), std::string::npos) << bell;
  settled_screenshot("main-road-card-resumed-bell");
}

}  // namespace

namespace {

// A card of twelve real clips, each with 8 MiB of padding, whose reader hangs
// (its FUSE daemon stopped) once five of them are copied by an offload and
// import. The card is let go and unmounted however the test ends.
class HungCard : public CardOnMediaRoot {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting the card image and the tmpfs target need root";
    if (!fs::exists("/dev/fuse"))
      GTEST_SKIP() << "no /dev/fuse: the card's reader cannot be stopped";
    if (std::system("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "ffmpeg is missing";
    target_.emplace("3G");
    ASSERT_TRUE(target_->mounted());
    const fs::path folder = fixtures_.path() / "tree" / "DCIM" / "100MEDIA";
    fs::create_directories(folder);
    for (int i = 0; i < kClips; ++i) {
      const fs::path clip = folder / ("C" + std::to_string(100 + i) + ".MP4");
      ASSERT_TRUE(corvak::testing::make_padded_clip(clip, i));
    }
    card_ =
        std::make_unique<FatCardImage>(fixtures_.path() / "tree", media_.path() / "CARDH", "160M");
    if (!card_->mounted()) GTEST_SKIP() << card_->why_not();
    Road::SetUp();
  }
  // Offload and import from the import screen, until the reader hangs.
  void offload_until_the_reader_hangs() {
    open_card();
    if (HasFatalFailure()) return;
    click("[data-eylem=\"diske-al-ve-aktar\"]");
    bool five = false;
    for (int i = 0; i < 60000 && !five; ++i) {
      five = copies() >= 5;
      if (!five) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(five) << log();
    ASSERT_TRUE(card_->stop_reader()) << "the card is not served by fusefat here";
  }
  static constexpr int kClips = 12;
};

TEST_F(HungCard, TheTransferScreenSaysTheCardStoppedAnswering) {
  offload_until_the_reader_hangs();
  if (HasFatalFailure()) return;
  // The stall limit is 20 s: the result is on the screen within 25 s.
  ASSERT_TRUE(
      wait_for_tenths("document.querySelector('[data-sonuc]') && "
                      "document.querySelector('[data-sonuc]').textContent"
                      ".includes('CARDH stopped answering')",
                      250))
      << text_of(".iceaktar") << log();
  settled_screenshot("hung-card-not-answering");
  card_->resume_reader();
}

TEST_F(HungCard, TheTransferScreensStopEndsTheTransferAtOnce) {
  offload_until_the_reader_hangs();
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(std::chrono::seconds(3));
  settled_screenshot("hung-card-before-stop");
  click(".iceaktar-ilerleme button");
  const bool ended = wait_for_tenths("!!document.querySelector('[data-sonuc]')", 20);
  settled_screenshot("hung-card-after-stop");
  ASSERT_TRUE(ended) << script("return document.body.innerText").dump() << log();
  settled_screenshot("hung-card-stopped");
  EXPECT_NE(text_of("[data-sonuc]").find("CARDH"), std::string::npos) << text_of("[data-sonuc]");
  card_->resume_reader();
}

// Quitting anyway while the card hangs: the window goes at once although the
// kernel keeps the old process waiting on the card, and a new start opens.
TEST_F(HungCard, QuittingAnywayLeavesNoWindowAndANewStartOpensItsOwn) {
  offload_until_the_reader_hangs();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(window_shown());
  const std::string quit = "DISPLAY=" + display_ + " " + CORVAK_BINARY_DIR +
                           "/tests/corvak-test-keys Corvak Control_L+q";
  ASSERT_EQ(std::system(quit.c_str()), 0);
  ASSERT_TRUE(wait_for("!!document.querySelector('.onay-dugmeler button.tehlikeli')"))
      << script("return document.body.innerText").dump();
  settled_screenshot("hung-card-quit-anyway");
  click(".onay-dugmeler button.tehlikeli");
  const auto asked = std::chrono::steady_clock::now();
  bool gone = false;
  while (!gone && std::chrono::steady_clock::now() - asked < std::chrono::seconds(30)) {
    gone = !window_shown();
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_TRUE(gone) << log();
  EXPECT_LE(took, std::chrono::seconds(5))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

  // A new start on the same library, the card still hung.
  auto started = start_again({"CORVAK_TEST_MEDIA_ROOT=" + media_.path().string()});
  ASSERT_TRUE(started.has_value()) << started.error();
  expect_own_window(*started);
  const std::string shot =
      (fs::path(CORVAK_BINARY_DIR) / "e2e-shots" / "hung-card-next-start.png").string();
  (void)std::system(
      ("DISPLAY=" + display_ + " import -window root '" + shot + "' 2>/dev/null").c_str());
  started->kill();
  (void)started->wait();
  card_->resume_reader();
}

}  // namespace
