// Moved clips found again in the real window: corvak-driver imported a card,
// the card's folder was moved outside the application, and the application
// raises the missing-files notice whose action relinks the chosen folder.
#include <chrono>
#include <thread>

#include "app_window.h"
#include "support/driver_session.h"
#include "support/lavfi.h"

namespace {
using namespace corvak::testing::window;

class Relink : public App {
 protected:
  fs::path moved() const { return home_.path() / "tasindi"; }

  void prepare_home() override {
    const fs::path card = home_.path() / "kart";
    ASSERT_EQ(corvak::testing::make_exact_lavfi_clips(card, 3).size(), 3u)
        << "ffmpeg could not make clips";
    corvak::testing::DriverSession driver(home_.path());
    ASSERT_TRUE(driver.started());
    ASSERT_TRUE(driver.import_folder(1, card).contains("ok")) << driver.log();
    EXPECT_EQ(driver.close(), 0);
    fs::rename(card, moved());
  }

  // The folder chooser answers the moved folder without showing itself.
  std::vector<std::string> extra_env() override {
    return {"CORVAK_TEST_DIALOG=" + moved().string()};
  }

  // A screenshot once the page has drawn what it last changed.
  void drawn_screenshot(const std::string& name) {
    script_async(
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => "
        "setTimeout(done, 300)));");
    screenshot(name);
  }

  bool wait_until(const std::string& expression) {
    for (int i = 0; i < 1200; ++i) {
      if (script("return !!(" + expression + ")") == true) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

TEST_F(Relink, TheMissingFilesNoticeFindsTheMovedClipsAgain) {
  // The notice's toast goes away after a few seconds, which a loaded machine
  // can spend before the click: the action is taken from the bell's panel,
  // where the notice stays until it is dealt with.
  ASSERT_TRUE(wait_until("document.querySelector('.zil .zil-karar')"))
      << script("return document.body.innerText").dump() << log();
  click_xpath("//button[contains(concat(' ', @class, ' '), ' zil ')]");
  const std::string row =
      "[...document.querySelectorAll('.bildirim-panel .bildirim-satir')].find(r => "
      "r.textContent.includes(\"3 files can't be reached.\"))";
  ASSERT_TRUE(wait_until(row + "?.querySelector('button')?.textContent === 'Find files'"))
      << script("return document.body.innerText").dump() << log();
  drawn_screenshot("relink-missing");
  click_xpath(
      "//div[contains(@class,'bildirim-panel')]//li[contains(., \"3 files can't be "
      "reached.\")]//button[normalize-space()='Find files']");
  // The panel stays open, so the outcome is its newest row rather than a toast.
  const bool told = wait_until(
      "[...document.querySelectorAll('.bildirim-panel .bildirim-metin')].some(t => "
      "t.textContent.includes('3 clips found again.'))");
  // The scanned folder followed its clips.
  EXPECT_TRUE(wait_until(
      "[...document.querySelectorAll('.kaynak-ad')].some(n => n.textContent === 'tasindi')"))
      << script("return document.body.innerText").dump();
  drawn_screenshot("relink-done");
  ASSERT_TRUE(told) << script("return document.body.innerText").dump() << invoke("missing_count")
                    << log();
  EXPECT_EQ(invoke("missing_count"), json({{"ok", 0}})) << log();
}

}  // namespace
