// The update popover in the real window: checking at once finds a newer
// version on a loopback feed, the badge opens the popover, "Update now"
// downloads the signed package from the HTTPS package host and proves it.
#include "app_window.h"
#include "guncelleme/update_server.h"
#include "support/loopback_http.h"

namespace {
using namespace corvak::testing::window;
namespace g = corvak::testing::guncelleme;

std::string package_body() {
  std::string body;
  for (int i = 0; i < 60000; ++i) body += static_cast<char>(i * 7);
  return body;
}

class UpdatePopoverWindow : public App {
 protected:
  void prepare_home() override {
    if (!host.why().empty()) GTEST_SKIP() << host.why();
    host.put("Corvak-9.0.0.zip", body);
    feed.answer(200, g::signed_record(key, "9.0.0", "Corvak-9.0.0.zip", body).dump());
  }
  std::vector<std::string> extra_env() override {
    return host.env(key, feed.base() + "/feed.json");
  }

  corvak::testing::TempDir dir;
  // Before the window's programs start: they join its network namespace.
  g::PackageHost host{dir.path()};
  corvak::testing::LoopbackServer feed;
  g::SigningKey key;
  std::string body = package_body();
};

TEST_F(UpdatePopoverWindow, CheckingNowShowsTheBadgeAndThePopoverDownloadsAndVerifies) {
  click_xpath("//button[normalize-space()='Settings']");
  ASSERT_TRUE(wait_for("document.querySelector('.guncelleme-ayar')"));
  click_xpath("//section[contains(@class,'guncelleme-ayar')]//button[normalize-space()='Check']");
  ASSERT_TRUE(wait_for("document.querySelector('.guncelleme-rozet')"));
  EXPECT_EQ(feed.request_count(), 1);
  ASSERT_TRUE(script("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: "
                     "true})); return true") == true);
  ASSERT_TRUE(wait_for("!document.querySelector('.guncelleme-ayar')"));

  click_xpath("//button[contains(@class,'guncelleme-rozet')]");
  ASSERT_TRUE(wait_for("document.querySelector('.guncelleme-panel')"));
  const std::string shown =
      script("return document.querySelector('.guncelleme-panel').textContent").get<std::string>();
  EXPECT_NE(shown.find("Corvak v9.0.0"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Faster offloads."), std::string::npos) << shown;
  settled_screenshot("update-popover");

  click_xpath("//div[contains(@class,'guncelleme-panel')]//button[normalize-space()='Update now']");
  ASSERT_TRUE(
      wait_for("document.querySelector('.guncelleme-panel "
               "[role=status]')?.textContent.startsWith('Downloaded and verified')"))
      << script("return document.querySelector('.guncelleme-panel').textContent");
  EXPECT_EQ(read_file(data() / "guncelleme" / "Corvak-9.0.0.zip"), body);
  settled_screenshot("update-popover-ready");

  // This build runs from its build folder, not an install folder: it cannot replace itself.
  click_xpath("//div[contains(@class,'guncelleme-panel')]//button[normalize-space()='Restart']");
  ASSERT_TRUE(wait_for("document.querySelector('.guncelleme-hata')"));
  EXPECT_EQ(script("return document.querySelector('.guncelleme-hata').textContent"),
            "This copy can't update itself; open the download page.");
  settled_screenshot("update-popover-install-refused");
  EXPECT_TRUE(
      wait_for("[...document.querySelectorAll('.guncelleme-panel button')].some(b => b.textContent "
               "=== 'Open Download Page')"));
}

}  // namespace
