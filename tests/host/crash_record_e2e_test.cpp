// A crash record left by the last run is offered at start in the real window;
// dismissing it removes it.
#include <fstream>

#include "app_window.h"

namespace {
using namespace corvak::testing::window;

// Carries one record from disk to the page and back: prepare_home() writes it, the test reads its
// text out of the notice, dismisses the notice and then asks both the application and the disk
// whether anything is left. record() gives both sides the same path.
class CrashRecordWindow : public App {
 protected:
  bool answer_measurement_question() override { return false; }
  void prepare_home() override {
    const fs::path folder = record().parent_path();
    fs::create_directories(folder);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the function returns.
    std::ofstream(record())
        << R"({"tur":"crash","metin":"iç hata (panik): boom","surum":"0.9.1",)"
        << R"("macos_surumu":"Linux Debian GNU/Linux 12","gunluk_ozeti":"Panik konumu: a.cpp:1:2"})";
  }
  fs::path record() const {
    return data().parent_path().parent_path() / "state" / "Corvak" / "crash_pending.json";
  }
};

TEST_F(CrashRecordWindow, TheNoticeShowsTheRecordAndDismissingRemovesIt) {
  ASSERT_TRUE(wait_for("document.querySelector('.cokme-pencere')"));
  const std::string shown =
      script("return document.querySelector('.cokme-pencere').textContent").get<std::string>();
  EXPECT_NE(shown.find("iç hata (panik): boom"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Linux Debian GNU/Linux 12"), std::string::npos)
      << "a record of this build is not an old one: " << shown;
  settled_screenshot("crash-notice");
  // The label holds an apostrophe, so the XPath literal has to use double quotes.
  click_xpath("//div[contains(@class,'cokme-pencere')]//button[normalize-space()=\"Don't send\"]");
  ASSERT_TRUE(wait_for("!document.querySelector('.cokme-pencere')"));
  EXPECT_EQ(invoke("check_crash_report")["ok"], nullptr);
  EXPECT_FALSE(fs::exists(record()));
}

}  // namespace
