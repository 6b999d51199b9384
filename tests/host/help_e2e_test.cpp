// The help dialogs in the real window, opened from the real menu bar: About
// shows the running build's version, the notices come from the resources
// beside the program (the build tree's, and an install's), the system report,
// the troubleshooting view over the log, and the desktop calls, which
// CORVAK_TEST_DESKTOP=log turns into log lines. Settings reads the keyboard
// diagnosis and shows and zeroes the work-stage counters.
#include <algorithm>
#include <fstream>

#include "app_window.h"

namespace {
using namespace corvak::testing::window;

class HelpWindow : public App {
 protected:
  void prepare_home() override {
    // An old log of 300 lines: the view shows the last 200.
    const fs::path folder = home_.path() / "state" / "Corvak";
    fs::create_directories(folder);
    std::ofstream out(folder / "corvak.log");
    for (int i = 1; i <= 300; ++i) out << "2026-12-01 10:00:00 [bilgi] eski satır " << i << "\n";
  }
  // Activates an item of the window's menu bar, as a click on it does.
  // The page installs its menu bar just after it starts: ask until it is there.
  void menu(const std::string& id) {
    json answer;
    for (int i = 0; i < 100; ++i) {
      answer = invoke("__menu_ogesi", {{"id", id}});
      if (answer == json({{"ok", nullptr}})) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << id << ": " << answer.dump();
  }
  std::string text_of(const std::string& css) {
    const json text = script(
        "const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", {css});
    return text.is_string() ? text.get<std::string>() : "";
  }
  void close_dialogs() {
    press("\uE00C");  // Escape
    press("\uE00C");
    ASSERT_TRUE(wait_for("!document.querySelector('[role=dialog]')"));
  }
  // Waits until the log holds `line`.
  bool logged(const std::string& line) {
    for (int i = 0; i < 100; ++i) {
      if (log().find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

TEST_F(HelpWindow, AboutShowsTheRunningVersionAndTheNoticesTheBuildCollected) {
  menu("hakkinda");
  ASSERT_TRUE(
      wait_for("document.querySelector('.hakkinda-surum') && "
               "/^Version /.test(document.querySelector('.hakkinda-surum').textContent)"));
  const json version = invoke("uygulama_surumu")["ok"];
  const std::string shown = text_of(".hakkinda-surum");
  EXPECT_TRUE(shown.starts_with("Version " + version[0].get<std::string>() + " · ")) << shown;
  settled_screenshot("help-about");

  click_xpath(
      "//div[contains(@class,'hakkinda')]//button[normalize-space()='Open Source Licenses']");
  ASSERT_TRUE(wait_for("document.querySelector('.lisans-liste')"));
  EXPECT_NE(text_of(".lisans-liste").find("THIRD-PARTY-NOTICES.md"), std::string::npos);
  ASSERT_TRUE(wait_for("document.querySelector('.lisans-metin h3')"));
  EXPECT_EQ(text_of(".lisans-metin h3"), "Third-party notices");
  settled_screenshot("help-about-notices");
  close_dialogs();

  // Help → Open Source Licenses opens the same notices.
  menu("yardim-acik-kaynak");
  ASSERT_TRUE(wait_for("document.querySelector('.lisans-liste button')"));
  EXPECT_NE(text_of(".lisans-liste").find("licenses/"), std::string::npos)
      << text_of(".lisans-liste");
}

TEST_F(HelpWindow, SystemInformationAndTheTroubleshootingView) {
  menu("yardim-sistem");
  ASSERT_TRUE(wait_for("document.querySelector('.sistem-metin')"));
  const std::string report = text_of(".sistem-metin");
  EXPECT_TRUE(report.starts_with("Corvak 0.9.1\n")) << report;
  EXPECT_GT(report.size(), std::string("Corvak 0.9.1\n").size()) << report;
  settled_screenshot("help-system-information");

  click_xpath(
      "//div[contains(@class,'sistem-bilgisi')]//button[normalize-space()='Troubleshooting…']");
  ASSERT_TRUE(wait_for("document.querySelector('.gunluk-metin')"));
  const std::string lines = text_of(".gunluk-metin");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 199) << lines.substr(0, 400);
  EXPECT_EQ(lines.find("eski satır 100\n"), std::string::npos) << "only the last 200 lines";
  settled_screenshot("help-troubleshooting");

  click_xpath("//div[contains(@class,'sorun-giderme')]//button[normalize-space()='Show log file']");
  EXPECT_TRUE(logged("dosya yöneticisinde gösterilecek: file://"))
      << log().substr(log().size() - 2000);
  EXPECT_NE(log().find("Corvak/corvak.log"), std::string::npos);
  click_xpath(
      "//div[contains(@class,'sorun-giderme')]//button[normalize-space()='Show library folder']");
  EXPECT_TRUE(logged("masaüstüne açılacak: ~/data/com.nalvoworks.corvak"))
      << log().substr(log().size() - 2000);
  EXPECT_EQ(script("return document.querySelectorAll('.sorun-giderme [role=alert]').length"), 0);
}

TEST_F(HelpWindow, SupportWritesTheMailDraftToTheDesktop) {
  menu("yardim-destek");
  ASSERT_TRUE(wait_for("document.querySelector('.destek')"));
  // the draft carries the system report once it has come
  invoke("sistem_bilgisi");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  click_xpath("//div[contains(@class,'destek')]//button[normalize-space()='Write an e-mail']");
  ASSERT_TRUE(wait_for("document.querySelector('.destek [role=status]')"));
  EXPECT_TRUE(
      logged("masaüstüne açılacak: "
             "mailto:destek@corvak.app?subject=Corvak%20support&body=What%20happened"))
      << log().substr(log().size() - 2000);
  settled_screenshot("help-support");
}

TEST_F(HelpWindow, SettingsReadsTheKeyboardAndShowsAndZeroesTheWorkStageCounters) {
  menu("settings");
  ASSERT_TRUE(wait_for("document.querySelector('.klavye-teshisi')"));
  click_xpath("//section[contains(@class,'klavye-teshisi')]//button[normalize-space()='Read']");
  ASSERT_TRUE(wait_for("document.querySelector('.klavye-metin')"));
  const std::string diagnosis = text_of(".klavye-metin");
  EXPECT_TRUE(diagnosis.starts_with("\tpencere: Corvak · anahtar mı: ")) << diagnosis;
  EXPECT_NE(diagnosis.find("— menü: keyEquivalent v/a/z olan öğeler —"), std::string::npos)
      << diagnosis;
  script("document.querySelector('.klavye-teshisi').scrollIntoView({block: 'center'})");
  settled_screenshot("settings-keyboard-diagnostics");

  click_xpath(
      "//section[contains(@class,'performans-sayaclari')]//button[normalize-space()='Show "
      "counters']");
  ASSERT_TRUE(wait_for("document.querySelectorAll('.performans-tablo tbody tr').length === 17"));
  EXPECT_EQ(script("return [...document.querySelectorAll('.performans-tablo tbody th')].map(e => "
                   "e.textContent)"),
            json({"probe", "thumb", "filmstrip", "proxy", "audio", "speech", "ocr", "visual",
                  "atlas", "hash", "visual_kodla", "speech_hazirlik", "tarama", "kamera", "oksuz",
                  "dizin", "link_isaret"}));
  script("document.querySelector('.performans-sayaclari').scrollIntoView({block: 'center'})");
  settled_screenshot("settings-work-stage-counters");
  click_xpath(
      "//section[contains(@class,'performans-sayaclari')]//button[normalize-space()='Reset "
      "counters']");
  ASSERT_TRUE(
      wait_for("[...document.querySelectorAll('.performans-tablo tbody td')].every(e => "
               "e.textContent === '0')"));
  // zeroed in the ledger file as well
  std::string ledger;
  for (int i = 0; i < 50 && ledger.empty(); ++i) {
    ledger = read_file(data() / "performans.tsv");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(ledger.starts_with("probe\t0\t0\t0\nthumb\t0\t0\t0\n")) << ledger;
  EXPECT_EQ(std::count(ledger.begin(), ledger.end(), '\n'), 17) << ledger;
}

// `cmake --install` puts the programs in <prefix>/bin and the notices in
// <prefix>/share/corvak, where the installed program finds them.
class InstalledHelpWindow : public HelpWindow {
 protected:
  void prepare_home() override {
    HelpWindow::prepare_home();
    // Stripped: the debug information of a sanitizer build is most of its size.
    const std::string command = "cmake --install '" + std::string(CORVAK_BINARY_DIR) +
                                "' --strip --prefix '" + prefix().string() + "' > '" +
                                (home_.path() / "install.log").string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_file(home_.path() / "install.log");
    ASSERT_TRUE(fs::exists(prefix() / "share/corvak/THIRD-PARTY-NOTICES.md"));
    ASSERT_TRUE(fs::exists(prefix() / "share/applications/corvak.desktop"));
    ASSERT_FALSE(fs::exists(prefix() / "bin/corvak-driver")) << "the test driver is not installed";
  }
  std::string program() const override { return (prefix() / "bin/corvak").string(); }
  fs::path prefix() const { return home_.path() / "kurulum"; }
};

TEST_F(InstalledHelpWindow, TheInstalledProgramListsTheInstalledNotices) {
  menu("yardim-acik-kaynak");
  ASSERT_TRUE(wait_for("document.querySelector('.lisans-liste button')"));
  const json listed = invoke("acik_kaynak_lisanslari")["ok"];
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed[0]["ad"], "THIRD-PARTY-NOTICES.md");
  EXPECT_EQ(listed[0]["bayt"], fs::file_size(prefix() / "share/corvak/THIRD-PARTY-NOTICES.md"));
  // the resources kept in the source tree are installed beside the collected ones
  bool place_data = false;
  for (const auto& entry : listed)
    place_data = place_data || entry["ad"] == "licenses/place-data.md";
  EXPECT_TRUE(place_data) << listed.dump();
  ASSERT_TRUE(wait_for("document.querySelector('.lisans-metin h3')"));
  settled_screenshot("help-installed-notices");
}

}  // namespace
