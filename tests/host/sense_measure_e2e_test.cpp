// Measuring the shot chips in the real window: three scanned clips tagged
// under the current tagger version, answered from the keyboard in the
// measurement card the developer settings open; the answers reach the
// catalogue and the report counts them.
#include <algorithm>

#include "app_window.h"
#include "sense/tagger_version.h"
#include "support/scanned_catalogue.h"

namespace {
using namespace corvak::testing::window;

class SenseMeasureWindow : public App {
 protected:
  void prepare_home() override {
    const std::string version = corvak::sense::sense_tagger_version();
    // What the tagger writes: every clip tagged, close-ups on all three.
    corvak::testing::scan_three_lavfi_clips_into_home(
        home_.path(),
        "INSERT INTO sense_etiketlenen (file_id, surum) SELECT id, '" + version +
            "' FROM files;"
            "INSERT INTO sense_etiket (file_id, anahtar) SELECT id, 'sense_yakin' FROM files;"
            "INSERT OR REPLACE INTO settings (key, value) VALUES ('plugin.visual.enabled', '1')");
  }

  std::string shown_clip() {
    const json name = script("return document.querySelector('.sense-olcum-ad')?.textContent ?? ''");
    return name.is_string() ? name.get<std::string>() : "";
  }
};

TEST_F(SenseMeasureWindow, ClipsAnsweredFromTheKeyboardReachTheReport) {
  ASSERT_TRUE(wait_for("document.querySelectorAll('.kart').length === 3")) << log();
  click_xpath("//button[normalize-space()='Settings']");
  // The exam list above the button fills in late and moves it down.
  ASSERT_TRUE(wait_for("document.querySelector('.sinav')?.innerText.includes('Look again')"));
  click_xpath("//button[normalize-space()='Measure Sense']");
  ASSERT_TRUE(wait_for("document.querySelector('.sense-olcum-ad')"))
      << script(
             "return document.querySelector('.sense-olcum')?.innerText ?? document.body.innerText")
             .dump()
      << log();
  EXPECT_EQ(script("return document.querySelector('.sense-olcum-sayac').textContent"), "1 / 3");

  // Indoor close-up, then indoor medium shot (a wrong close-up), then an outdoor close-up.
  const char* answers[][2] = {{"1", "q"}, {"1", "w"}, {"2", "q"}};
  for (int i = 0; i < 3; ++i) {
    const std::string before = shown_clip();
    press(answers[i][0]);
    press(answers[i][1]);
    ASSERT_TRUE(
        wait_for("document.querySelectorAll('.sense-secenek[aria-pressed=\"true\"]').length === 2"))
        << script("return document.querySelector('.sense-olcum').innerText").dump();
    if (i == 0) settled_screenshot("sense-measure-question");
    press("\uE007");  // Enter
    if (i < 2)
      ASSERT_TRUE(wait_for("document.querySelector('.sense-olcum-ad')?.textContent !== " +
                           json(before).dump()))
          << script("return document.querySelector('.sense-olcum').innerText").dump() << log();
  }
  ASSERT_TRUE(wait_for("document.querySelector('.sense-rapor-tablo')"))
      << script("return document.querySelector('.sense-olcum').innerText").dump() << log();
  EXPECT_EQ(
      script("return "
             "[...document.querySelector('tr[data-cip=\"sense_yakin\"]').querySelectorAll('td')]"
             ".map(td => td.textContent)"),
      json::array({"Close-up", "%67 · 2/3", "%100", "Too few"}));
  settled_screenshot("sense-measure-report");

  const json stored = invoke("sense_olcum_durumu");
  EXPECT_EQ(stored, json::parse(R"({"ok":{"etiketli":3,"cevaplanan":3}})")) << stored.dump();
}

}  // namespace
