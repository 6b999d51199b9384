// Naming a new folder in the real window: three clips whose speech and
// on-screen text share a word get that word offered first, ahead of the
// fixed names, and Tab takes it.
#include "app_window.h"
#include "support/scanned_catalogue.h"

namespace {
using namespace corvak::testing::window;

// Builds a catalogue of ten files in which one word marks the three new clips, then names a folder
// for them from the keyboard. prepare_home() writes the speech, the on-screen text and the seven
// older files straight into the database. The test narrows the grid to the queue, selects all of
// it, presses 5 and reads the offers through offered(); the selection must be complete before that
// key is pressed.
class FolderNames : public App {
 protected:
  void prepare_home() override {
    // Seven older clips elsewhere, filed away, make the word rare in the catalogue.
    std::string older;
    // Rows after the first are preceded by a comma; i = 0 gives ('/elsewhere/old0.mov',
    // 'old0.mov', 1, 1, 0) with none.
    for (int i = 0; i < 7; ++i)
      older += std::string(i ? "," : "") + "('/elsewhere/old" + std::to_string(i) + ".mov', 'old" +
               std::to_string(i) + ".mov', 1, 1, 0)";
    // clip002.mp4 carries the word only as on-screen text, the other two only as speech, so
    // neither source alone covers the selection. Kapadokya is then in 3 of 3 new clips and 3 of 10
    // files, gezisi in just 2. moments and search_fts hold the same words, so a change to one
    // needs the same change in the other.
    corvak::testing::scan_three_lavfi_clips_into_home(
        home_.path(),
        "INSERT INTO files (path, file_name, size, mtime, created_at) VALUES " + older +
            ";"
            "INSERT INTO collections (id, name, created_at) VALUES (1, 'Eski', 1);"
            "INSERT INTO collection_items (collection_id, file_id) SELECT 1, id FROM files WHERE "
            "file_name LIKE 'old%';"
            "INSERT INTO moments (file_id, start_ms, kind, text, source) SELECT id, 0, "
            "CASE file_name WHEN 'clip002.mp4' THEN 'ocr' ELSE 'transcript' END, "
            "CASE file_name WHEN 'clip002.mp4' THEN 'KAPADOKYA' ELSE 'Kapadokya gezisi' END, 'ai' "
            "FROM files WHERE file_name LIKE 'clip%';"
            "INSERT INTO search_fts (core, speech, ocr, file_id) SELECT '', "
            "CASE file_name WHEN 'clip002.mp4' THEN '' ELSE 'kapadokya gezisi' END, "
            "CASE file_name WHEN 'clip002.mp4' THEN 'kapadokya' ELSE '' END, id "
            "FROM files WHERE file_name LIKE 'clip%';"
            "INSERT OR REPLACE INTO settings (key, value) VALUES ('plugin.speech.enabled', '1'), "
            "('plugin.text.enabled', '1'), ('plugin.visual.enabled', '0')");
  }

  json offered() {
    return script(
        "return [...document.querySelectorAll('.klasor-onerileri button')].map(b => "
        "b.textContent.trim())");
  }
};

TEST_F(FolderNames, TheSharedWordComesFirstAndTabTakesIt) {
  ASSERT_TRUE(wait_for("document.querySelectorAll('.kart').length === 10")) << log();
  // The queue holds only the three new clips; Ctrl+A selects them.
  script("document.querySelectorAll('.kova-listesi .kova')[0].click()");
  // Without this wait Ctrl+A could still take in the seven older clips.
  ASSERT_TRUE(wait_for("document.querySelectorAll('.kart').length === 3")) << log();
  click_xpath("//*[contains(@class,'kart-ad') and text()='clip000.mp4']");
  press("a", kCtrl);
  ASSERT_TRUE(wait_for("document.querySelectorAll('.kart-secili').length === 3"))
      << script("return document.querySelector('.ana-sutun').outerHTML.slice(0, 2000)").dump();
  press("5");
  ASSERT_TRUE(
      wait_for("document.querySelector('.klasor-onerileri button')?.textContent === 'Kapadokya'"))
      << offered().dump()
      << script(
             "return [...document.querySelectorAll('.kart-secili .kart-ad')].map(e => "
             "e.textContent)")
             .dump()
      << invoke("sense_onerileri", {{"fileIds", {1, 2, 3}}}).dump()
      << corvak::testing::read_file(home_.path() / "state/Corvak/corvak.log").substr(0, 3000);
  const json names = offered();
  // names[1] is read below, and a const json array must not be indexed past its end.
  ASSERT_GT(names.size(), 1u);
  EXPECT_EQ(names[0], "Kapadokya");
  EXPECT_EQ(names[1], "A-roll") << "the fixed names follow";
  settled_screenshot("folder-names-offered");
  press("\uE004");  // Tab
  ASSERT_TRUE(wait_for("document.querySelector('[role=\"dialog\"] input')?.value === 'Kapadokya'"));
  settled_screenshot("folder-names-completed");
}

}  // namespace
