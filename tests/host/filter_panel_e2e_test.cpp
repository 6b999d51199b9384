// The sidebar's filter panel in the real window: a home where corvak-driver
// imported one vertical and two horizontal lavfi clips; a click on the
// "Vertical" chip narrows the grid to the vertical one through the real
// listing and filter commands, and a second click brings the others back.
#include <algorithm>

#include "app_window.h"
#include "support/driver_session.h"
#include "support/lavfi.h"

namespace {
using namespace corvak::testing::window;

// Checks the vertical count twice, first through corvak-driver and then on the page's chip and
// grid. prepare_home() fails if the driver does not count one vertical clip, so a wrong count
// there is told apart from a fault in the window. The test then presses the chip twice and
// compares the grid with the file names made in the fixture.
class FilterPanel : public App {
 protected:
  void prepare_home() override {
    const fs::path card = home_.path() / "kart";
    fs::create_directories(card);
    ASSERT_TRUE(corvak::testing::make_lavfi_clip(card / "yatay_1.mp4", "testsrc2", 1));
    ASSERT_TRUE(corvak::testing::make_lavfi_clip(card / "yatay_2.mp4", "testsrc", 1));
    // turned a quarter: 180 × 320
    ASSERT_TRUE(
        corvak::testing::make_lavfi_clip(card / "dikey.mp4", "testsrc2", 1, "-vf transpose=1"));

    corvak::testing::DriverSession driver(home_.path());
    ASSERT_TRUE(driver.started());
    const json imported = driver.import_folder(1, card);
    ASSERT_TRUE(imported.contains("ok")) << imported.dump() << driver.log();
    const json chips = driver.call(2, "auto_filters", {{"dil", "en"}});
    ASSERT_TRUE(chips.contains("ok")) << chips.dump();
    // Stays -1 when no chip is named vertical, which tells a missing chip from one that counts 0.
    std::int64_t vertical = -1;
    for (const json& chip : chips["ok"])
      if (chip["name"] == "vertical") vertical = chip["count"].get<std::int64_t>();
    ASSERT_EQ(vertical, 1) << chips.dump();
    EXPECT_EQ(driver.close(), 0);
  }

  // Sorted in the page, so the comparisons do not depend on the grid's order.
  json card_names() {
    return script(
        "return [...document.querySelectorAll('.izgara .kart .kart-ad')].map(n => "
        "n.textContent).sort()");
  }
};

TEST_F(FilterPanel, TheVerticalChipLeavesTheVerticalClip) {
  ASSERT_TRUE(wait_for("document.querySelectorAll('.izgara .kart').length === 3")) << log();
  ASSERT_TRUE(wait_for("document.querySelector('.suzgec-cipi[data-anahtar=\"vertical\"]')"))
      << script("return document.querySelector('.sol-panel').innerText").dump() << log();
  // Runs of white space collapse to one space, so a line break between label and count still gives
  // Vertical 1.
  EXPECT_EQ(
      script("return document.querySelector('.suzgec-cipi[data-anahtar=\"vertical\"]').innerText"
             ".replace(/\\s+/g, ' ').trim()"),
      "Vertical 1");
  EXPECT_EQ(
      script("return document.querySelector('.suzgec-cipi[data-anahtar=\"horizontal\"]').innerText"
             ".replace(/\\s+/g, ' ').trim()"),
      "Horizontal 2");

  click_xpath("//button[@data-anahtar='vertical']");
  // Kept in a variable so that the screenshot is taken before a failed wait ends the test.
  const bool narrowed = wait_for("document.querySelectorAll('.izgara .kart').length === 1");
  settled_screenshot("filter-panel-vertical");
  ASSERT_TRUE(narrowed) << script("return document.querySelector('.ana-sutun').innerText").dump()
                        << log();
  EXPECT_EQ(card_names(), json::array({"dikey.mp4"}));
  EXPECT_TRUE(
      wait_for("document.querySelector('.suzgec-cipi[data-anahtar=\"vertical\"]')"
               ".getAttribute('aria-pressed') === 'true'"));
  EXPECT_EQ(script("return document.querySelectorAll('.imza-bari [role=alert]').length"), 0)
      << script("return document.querySelector('.imza-bari').innerText").dump();

  // taken off again, every clip is back
  click_xpath("//button[@data-anahtar='vertical']");
  // card_names() reads the grid once without waiting, so the count has to settle first.
  ASSERT_TRUE(wait_for("document.querySelectorAll('.izgara .kart').length === 3")) << log();
  EXPECT_EQ(card_names(), json::array({"dikey.mp4", "yatay_1.mp4", "yatay_2.mp4"}));
}

}  // namespace
