// Searching inside one clip in the real window: S scopes the status bar's box
// to the clip under the cursor, and the typed word is looked up through the
// real in-clip search command in the clip's stored screen text and speech.
#include <algorithm>

#include "app_window.h"
#include "support/driver_session.h"
#include "support/lavfi.h"

namespace {
using namespace corvak::testing::window;

// Seeds the catalogue with two clips whose screen text and speech are already stored, then drives
// the page by keyboard to search within one of them. Both clips get the same moments, so a search
// that leaked past the chosen clip would find four matches where the test expects two.
class InClipSearch : public App {
 protected:
  void prepare_home() override {
    const fs::path card = home_.path() / "kart";
    auto clips = corvak::testing::make_exact_lavfi_clips(card, 2);
    ASSERT_EQ(clips.size(), 2u) << "ffmpeg could not make clips";
    corvak::testing::DriverSession driver(home_.path(), "CORVAK_DRIVER_SQL=1");
    ASSERT_TRUE(driver.started());
    const json imported = driver.import_folder(1, card);
    // The moments are inserted with SELECT ... FROM files, so the import has to succeed first: on
    // an empty table those inserts would add no rows and still report no error.
    ASSERT_TRUE(imported.contains("ok")) << imported.dump() << driver.log();
    // Every clip was read and heard already: the search answers from that.
    driver.send(
        {{"id", 2},
         {"sql",
          "INSERT OR REPLACE INTO settings (key, value) VALUES ('plugin.text.enabled', '1'), "
          "('plugin.speech.enabled', '1'), ('plugin.visual.enabled', '0');"
          "INSERT INTO moments (file_id, start_ms, kind, text, source, model) "
          "SELECT id, 2000, 'ocr', 'DENİZ FENERİ', 'ai', 'vision-tr' FROM files;"
          "INSERT INTO moments (file_id, start_ms, kind, text, source, model) "
          "SELECT id, 6000, 'transcript', 'denizde yüzüyoruz', 'ai', 'w@turbo-b3-s4' FROM files;"
          "INSERT INTO moments (file_id, start_ms, kind, text, source, model) "
          "SELECT id, 4000, 'transcript', 'dağa çıkıyoruz', 'ai', 'w@turbo-b3-s4' FROM files"}});
    const json stored = driver.answer(2);
    ASSERT_TRUE(stored.contains("ok")) << stored.dump();
    // The driver session ends here, before the test body starts working with the window.
    EXPECT_EQ(driver.close(), 0);
  }
};

TEST_F(InClipSearch, SKeyScopesTheBoxAndTheStoredMomentsAreFound) {
  ASSERT_TRUE(wait_for("document.querySelectorAll('.izgara .kart').length === 2")) << log();
  const std::string first =
      script("return document.querySelector('.izgara .kart .kart-ad').textContent");
  // The name goes between single quotes in the XPath, so a clip name containing an apostrophe
  // would break the expression.
  click_xpath("//button[contains(@class,'kart')][.//*[text()='" + first + "']]");
  const json keys =
      json::array({{{"type", "keyDown"}, {"value", "s"}}, {{"type", "keyUp"}, {"value", "s"}}});
  // Key actions go to whatever has the focus, not to a named element, so the card is clicked first
  // and the box is looked up only afterwards.
  http(port_, "POST", session_ + "/actions",
       {{"actions", json::array({{{"type", "key"}, {"id", "klavye"}, {"actions", keys}}})}});
  ASSERT_TRUE(wait_for("document.querySelector('.arama-klip')")) << log();
  const std::string box = element("#arama-kutusu");
  ASSERT_FALSE(box.empty()) << "no search box";
  http(port_, "POST", session_ + "/element/" + box + "/value", {{"text", "deniz"}});
  // The result is kept rather than asserted at once, so the screenshot is taken on failure too.
  // Two of the clip's three moments match "deniz": "DENİZ FENERİ", despite its dotted capitals,
  // and "denizde yüzüyoruz", by its beginning.
  const bool found = wait_for("document.querySelectorAll('.klipte-isaret').length === 2");
  settled_screenshot("in-clip-search-deniz");
  ASSERT_TRUE(found) << script("return document.body.innerText").dump() << log();
  // Starts of 2000 and 6000 ms read 0:02 and 0:06; "dağa çıkıyoruz" at 4000 ms must not appear.
  EXPECT_EQ(script("return [...document.querySelectorAll('.klipte-an')].map(n => n.textContent)"),
            json::array({"0:02", "0:06"}));
  // The answer's count is shown, and nothing failed.
  EXPECT_EQ(
      script(
          "return document.querySelector('.klipte-panel').innerText.includes('2 moments found')"),
      true)
      << script("return document.querySelector('.klipte-panel').innerText").dump();
  EXPECT_EQ(script("return document.querySelectorAll('.klipte-panel [role=alert]').length"), 0)
      << script("return document.querySelector('.klipte-panel').innerText").dump();
}

}  // namespace
