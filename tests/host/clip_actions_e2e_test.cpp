// What a user does to a clip, in the real window over a scanned catalogue:
// the Clip menu's items reached from the menu bar with real key presses
// (sent through XTest by corvak-test-keys), the
// clipboard read back as another program would, the duel and the similar
// clips from the keyboard, files dropped from another program, stars from
// the card menu, and an export whose closing step trashes the rejects.
#include <chrono>
#include <cstdio>
#include <thread>

#include "app_window.h"
#include "support/scanned_catalogue.h"

namespace {
using namespace corvak::testing::window;

// The output of a shell command, or nothing when it fails.
std::optional<std::string> output_of(const std::string& command) {
  // Standard error is not captured: popen with "r" reads the command's standard output and nothing
  // else.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buf[4096];
  // Appends exactly the n bytes read, so output holding null bytes or longer than the buffer
  // arrives whole; a read of 0 ends the loop at end of file or on an error.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  // The exit status is known once the pipe is closed. Anything but 0 discards what was read, so a
  // half-finished command gives nothing rather than partial text.
  return ::pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

// The shell's own lookup decides: "command -v" exits with 0 when it finds the program on the PATH.
// The name goes into the command unquoted, so pass plain program names.
bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null").c_str()) == 0;
}

// Fixture for a window over three scanned clips, clip000.mp4 to clip002.mp4. Tests act through the
// page or real keys, then read the result back through list_videos. Those effects arrive some time
// after the key press, which is why the tests poll instead of reading once.
class ClipActions : public App {
 protected:
  void prepare_home() override {
    corvak::testing::scan_three_lavfi_clips_into_home(home_.path(), sql());
  }
  // Statements handed to the scan helper along with the home folder. A derived fixture overrides
  // this to start with decisions or collections already in the catalogue.
  virtual std::string sql() { return ""; }

  // Every clip of the library, by name order, as the listing answers it.
  json rows() {
    const json answer = invoke("list_videos", {{"sort", "file_name"},
                                               {"dir", "asc"},
                                               {"query", ""},
                                               {"filter", "all"},
                                               {"tag", ""},
                                               {"collection", 0},
                                               {"scope", "all"},
                                               {"anchor", 0},
                                               {"filters", json::array()}});
    // An answer without "ok" becomes an empty array, so callers see a library with no rows instead
    // of an exception.
    return answer.value("ok", json::array());
  }
  json row(const std::string& name) {
    for (const auto& r : rows())
      if (r.value("file_name", "") == name) return r;
    // Becomes a JSON null, not an empty object. Callers test is_object() to tell whether the clip
    // is still in the library.
    return nullptr;
  }
  std::int64_t id_of(const std::string& name) { return row(name).value("id", std::int64_t{0}); }
  std::string state_of(const std::string& name) {
    const json r = row(name);
    // A state that is not a string, as on an undecided clip, reads as "". A clip missing from the
    // listing gives "" too, so this function cannot tell the two apart.
    return r.is_object() && r["state"].is_string() ? r["state"].get<std::string>() : "";
  }
  fs::path media(const std::string& name) const { return home_.path() / "media" / name; }

  // Real key presses through the X server to the main window, as a keyboard would send them.
  void keys(const std::string& sequence) {
    // DISPLAY is set for this one command, so the keys go to the test's own X server. The sequence
    // is left unquoted on purpose of splitting: the shell turns each space-separated word into its
    // own argument.
    const std::string command = "DISPLAY=" + display_ + " " + CORVAK_BINARY_DIR +
                                "/tests/corvak-test-keys Corvak " + sequence;
    // An ASSERT in a helper returns from the helper alone. The failure is recorded, but the
    // calling test goes on to its next line.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  // One item of the Clip menu, counted without its separators: its title on
  // the menu bar clicked (the fourth, where the window's top left corner
  // puts it), then the keys walk down its items.
  void clip_menu(int item) {
    // The click needs screen coordinates, so the window's position is asked for on each call. With
    // the window at 100,50 and item 2 the sequence is "@262,62 Down Down Down Return": 100 + 162,
    // 50 + 12, then three steps down.
    const json rect = http(port_, "GET", session_ + "/window/rect")["value"];
    std::string sequence = "@" + std::to_string(rect.value("x", 0) + kClipTitleX) + "," +
                           std::to_string(rect.value("y", 0) + kMenuBarY);
    // Runs item + 1 times, because the first Down enters the opened menu at item 0.
    for (int i = 0; i <= item; ++i) sequence += " Down";
    keys(sequence + " Return");
  }
  // Pixel offsets from the window's corner to a point on the menu title. They depend on the widths
  // of the titles before it, so changing the menu bar can make the click land on another menu.
  static constexpr int kClipTitleX = 162;
  static constexpr int kMenuBarY = 12;
  // The clip under the cursor: its card clicked.
  void pick(const std::string& name) {
    click_xpath("//button[contains(@class,'kart')][.//span[@class='kart-ad' and text()='" + name +
                "']]");
    // Waits until the cursor has really moved, since the menu items and keys that follow act on
    // the clip under it. The ?. makes the test false instead of throwing while no card has the
    // cursor.
    ASSERT_TRUE(
        wait_for("document.querySelector('.kart-imlec .kart-ad')?.textContent === '" + name + "'"));
  }
  // Asks for one clipboard format, named by target. A failing xclip reads as empty text, which
  // lets the callers' loops simply try again.
  std::string clipboard(const std::string& target) {
    return output_of("DISPLAY=" + display_ + " xclip -selection clipboard -t " + target + " -o")
        .value_or("");
  }
  bool ready() { return wait_for("document.querySelectorAll('.kart').length === 3"); }
  std::string text() { return script("return document.body.innerText").dump(); }
};

// Each value is the item's position in the Clip menu, from 0, and clip_menu() turns it into key
// presses: Remove is 9, so ten times Down. The order here must match the menu's order, or a test
// triggers the wrong item.
enum Item { Maybe, Reject, Clear, Search, Similar, Details, Reveal, CopyPath, CopyFile, Remove };

// The steps share one clip and build on each other. Remove comes last because every earlier step
// needs clip001.mp4 in the library.
TEST_F(ClipActions, EveryClipMenuItemActsOnTheCurrentClip) {
  if (!have("xclip")) GTEST_SKIP() << "xclip is missing (scripts/packages/host.txt)";
  ASSERT_TRUE(ready()) << log();
  pick("clip001.mp4");

  // The decisions, each read back from the catalogue.
  const std::pair<Item, std::string> decisions[] = {
      {Maybe, "maybe"}, {Reject, "reject"}, {Clear, ""}};
  // Clear follows Reject so that there is a state to take away; the clip starts without one, and
  // clearing first would prove nothing.
  for (const auto& [item, state] : decisions) {
    clip_menu(item);
    // Up to 100 tries with 100 ms between them, so about ten seconds plus the time of the calls.
    // Running out is not an error here; the check below reads the state once more and reports it.
    for (int i = 0; i < 100 && state_of("clip001.mp4") != state; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(state_of("clip001.mp4"), state) << "item " << item << text();
  }
  settled_screenshot("clip-menu-decisions");

  clip_menu(Search);
  EXPECT_TRUE(
      wait_for("document.querySelector('.arama-klip')?.textContent.includes('clip001.mp4')"))
      << text();
  // the in-clip search is left, and the card takes the focus back from its field
  click_xpath("//span[contains(@class,'arama-klip')]//button");
  ASSERT_TRUE(wait_for("!document.querySelector('.arama-klip')"));
  pick("clip001.mp4");
  clip_menu(Similar);
  EXPECT_TRUE(wait_for("document.querySelector('.benzer-pop')")) << text();
  settled_screenshot("clip-menu-similar");
  // WebDriver's code for Escape. The wait after it makes sure the popup is gone before the next
  // click on the menu bar.
  press("\uE00C");
  ASSERT_TRUE(wait_for("!document.querySelector('.benzer-pop')"));
  clip_menu(Details);
  EXPECT_TRUE(wait_for(
      "document.querySelector('.kunye-pencere .kunye-satir[data-alan=\"kunye.resolution\"]')"))
      << text();
  settled_screenshot("clip-menu-details");
  press("\uE00C");
  ASSERT_TRUE(wait_for("!document.querySelector('.kunye-pencere')"));

  clip_menu(Reveal);
  const std::string uri = "file://" + media("clip001.mp4").string();
  // The outcome is read from the program's log, so the test does not depend on a file manager
  // being installed.
  bool revealed = false;
  for (int i = 0; i < 50 && !revealed; ++i) {
    // the log writes the home folder as ~
    revealed = log().find("dosya yöneticisinde gösterilecek: file://~/media/clip001.mp4") !=
               std::string::npos;
    if (!revealed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(revealed) << log();

  clip_menu(CopyPath);
  std::string copied;
  // Any text ends this wait, as no earlier step of the test copies something.
  for (int i = 0; i < 50 && copied.empty(); ++i) {
    copied = clipboard("UTF8_STRING");
    if (copied.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(copied, media("clip001.mp4").string()) << log();

  clip_menu(CopyFile);
  std::string uris;
  // Waits for the clip's name in the URI list, not for just any content: the clipboard already
  // holds the path copied by the step before.
  for (int i = 0; i < 50 && uris.find("clip001") == std::string::npos; ++i) {
    uris = clipboard("text/uri-list");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Searches instead of comparing for equality, because a URI list may carry line endings around
  // the address.
  EXPECT_NE(uris.find(uri), std::string::npos) << uris << log();

  clip_menu(Remove);
  // A row that is gone comes back as null, which ends the loop. The limit is 300 tries, about
  // thirty seconds.
  for (int i = 0; i < 300 && row("clip001.mp4").is_object(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(row("clip001.mp4").is_object()) << rows().dump();
  EXPECT_TRUE(fs::exists(media("clip001.mp4")))
      << "taking a clip out of the library leaves its file";
  EXPECT_TRUE(wait_for("document.querySelectorAll('.kart').length === 2")) << text();
  settled_screenshot("clip-menu-removed");
}

TEST_F(ClipActions, VDuelsTwoClipsAndEnterKeepsTheChosenOne) {
  ASSERT_TRUE(ready()) << log();
  pick("clip000.mp4");
  press("\uE014", kShift);  // Shift → takes the next clip into the selection
  ASSERT_TRUE(wait_for("document.querySelectorAll('.kart-secili').length === 2")) << text();
  press("v");
  ASSERT_TRUE(wait_for("document.querySelector('.duel .duel-secili')")) << text();
  press("\uE014");  // → chooses the right-hand clip
  ASSERT_TRUE(
      wait_for("document.querySelectorAll('.duel-yan')[1].classList.contains('duel-secili')"));
  // Both names are read from the page before Enter, because the duel closes on it. Taking them
  // from the two sides also spares the test from assuming which clip is drawn where.
  const std::string kept =
      script(
          "return document.querySelectorAll('.duel-yan')[1].querySelector('.kart-ad').textContent")
          .get<std::string>();
  const std::string other =
      script(
          "return document.querySelectorAll('.duel-yan')[0].querySelector('.kart-ad').textContent")
          .get<std::string>();
  settled_screenshot("clip-duel");
  press("\uE007");  // Enter
  // The rule the layer states: the chosen clip keeps its state, the other is rejected.
  for (int i = 0; i < 100 && state_of(other) != "reject"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(state_of(other), "reject") << rows().dump();
  EXPECT_EQ(state_of(kept), "") << rows().dump();
  EXPECT_TRUE(wait_for("!document.querySelector('.duel')"));
}

TEST_F(ClipActions, GShowsTheRetakesAndTwoAsksForTheVisualPlugin) {
  ASSERT_TRUE(ready()) << log();
  pick("clip000.mp4");
  press("g");
  ASSERT_TRUE(wait_for(
      "document.querySelector('.benzer-pop [data-arama=\"dhash\"] .sayi')?.textContent !== '…'"))
      << text();
  settled_screenshot("clip-similar-retakes");
  press("1");
  EXPECT_TRUE(wait_for("!document.querySelector('.benzer-pop')"));
  press("\uE00C");  // back to all clips
  ASSERT_TRUE(wait_for("document.querySelectorAll('.kart').length === 3")) << text();
  // The cursor is set again, so that the second "g" starts from the same clip as the first.
  pick("clip000.mp4");
  press("g");
  ASSERT_TRUE(wait_for("document.querySelector('.benzer-pop')"));
  // this machine has no visual model: the similar scenes are off
  ASSERT_TRUE(wait_for(
      "document.querySelector('.benzer-pop')?.innerText.includes('The visual plugin is not on.')"))
      << text();
  press("2");
  EXPECT_TRUE(wait_for("document.querySelector('[aria-labelledby=\"gorsel-istek-baslik\"]')"))
      << text();
  settled_screenshot("clip-similar-visual-request");
}

TEST_F(ClipActions, AFileDroppedFromAnotherProgramOpensTheImportWithIt) {
  if (std::system(("test -x " + CORVAK_BINARY_DIR + "/tests/corvak-test-drag-source").c_str()) != 0)
    GTEST_SKIP() << "the drag source is not built";
  ASSERT_TRUE(ready()) << log();
  // A folder outside media and a name no scanned clip has, so the path and card found below can
  // come from nothing but the drop.
  const fs::path dropped = home_.path() / "gelen" / "A001.mov";
  fs::create_directories(dropped.parent_path());
  fs::copy_file(media("clip000.mp4"), dropped);
  const json drags = drag_from_another_program({"file://" + dropped.string()}, false);
  // Guards the next line: back() on an empty array is undefined.
  ASSERT_FALSE(drags.empty());
  EXPECT_EQ(drags.back()["tur"], "birakma") << drags;
  ASSERT_TRUE(wait_for("document.querySelector('.iceaktar')")) << text();
  EXPECT_TRUE(wait_for("document.querySelector('.iceaktar-yol')?.textContent.includes('gelen')"))
      << text();
  // the dropped file is the one chosen
  EXPECT_TRUE(
      wait_for("document.querySelectorAll('.iceaktar-kart.secili').length === 1 && "
               "document.querySelector('.iceaktar-kart.secili').dataset.kart === '" +
               dropped.string() + "'"))
      << text();
  settled_screenshot("clip-drop-import");
}

TEST_F(ClipActions, ThreeStarsFromTheCardMenuShowOnTheCardAndInTheCatalogue) {
  ASSERT_TRUE(ready()) << log();
  pick("clip002.mp4");
  // a right click on the card, through the window's pointer
  const std::string card = element(".kart-imlec");
  ASSERT_FALSE(card.empty());
  // One pointer sequence: move, press, release. With an element as origin, 0,0 means the card's
  // centre, and button 2 is the right one.
  http(port_, "POST", session_ + "/actions",
       {{"actions",
         json::array({{{"type", "pointer"},
                       {"id", "fare"},
                       {"parameters", {{"pointerType", "mouse"}}},
                       {"actions",
                        json::array({{{"type", "pointerMove"},
                                      {"origin", {{"element-6066-11e4-a52e-4f735466cecf", card}}},
                                      {"x", 0},
                                      {"y", 0}},
                                     {{"type", "pointerDown"}, {"button", 2}},
                                     {{"type", "pointerUp"}, {"button", 2}}})}}})}});
  ASSERT_TRUE(wait_for("document.querySelector('.baglam-menu')")) << text();
  settled_screenshot("clip-card-menu");
  click_xpath("//div[contains(@class,'baglam-menu')]//button[@aria-label='Give 3 stars']");
  // The empty json() stands in for an absent rating; it differs from 3, so the loop keeps waiting.
  for (int i = 0; i < 100 && row("clip002.mp4").value("rating", json()) != 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(row("clip002.mp4")["rating"], 3) << rows().dump();
  EXPECT_TRUE(wait_for(
      "[...document.querySelectorAll('.kart')].find(k => "
      "k.innerText.includes('clip002.mp4'))?.querySelector('.yildizlar')?.textContent === '★★★'"))
      << text();
  settled_screenshot("clip-three-stars");
}

// Starts with the culling already done: clip001 and clip002 rejected, clip000 filed in a
// collection. That leaves one clip to deliver and two for the trash.
class ClosingStep : public ClipActions {
 protected:
  std::string sql() override {
    // File ids are looked up by name because the scan hands them out. A name that matches no file
    // inserts nothing and raises no error.
    return "INSERT INTO decisions (file_id, kind, value, created_at) SELECT id, 'state', 'reject', "
           "1 "
           "FROM files WHERE file_name IN ('clip001.mp4', 'clip002.mp4');"
           "INSERT INTO collections (id, name, created_at) VALUES (1, 'Seçki', 1);"
           "INSERT INTO collection_items (collection_id, file_id) SELECT 1, id FROM files WHERE "
           "file_name = 'clip000.mp4'";
  }
  fs::path target() const { return home_.path() / "teslim"; }
  // Creates the target folder as well as naming it, so it exists before the program is given its
  // path. The test clicks the target button and handles no dialog itself.
  std::vector<std::string> extra_env() override {
    fs::create_directories(target());
    return {"CORVAK_TEST_DIALOG=" + target().string()};
  }
};

TEST_F(ClosingStep, AnExportMovesTheTwoRejectedClipsToTheTrashWithAReceipt) {
  ASSERT_TRUE(ready()) << log();
  press("e", kCtrl);
  // The checkbox has to be enabled before it is clicked; a click on a disabled one changes
  // nothing.
  ASSERT_TRUE(
      wait_for("document.querySelector('.kapanis-cop input[type=\"checkbox\"]:not([disabled])')"))
      << text();
  click_xpath("//section[contains(@class,'kapanis-cop')]//input[@type='checkbox']");
  click_xpath("//button[@data-eylem='hedef-sec']");
  // One planned name is clip000.mp4, the filed clip. The export button must also be enabled, or
  // the click further down would have no effect.
  ASSERT_TRUE(
      wait_for("document.querySelectorAll('[data-plan-ad]').length === 1 && "
               "!document.querySelector('[data-eylem=\"disa-aktar\"]').disabled"))
      << text() << log();
  settled_screenshot("closing-trash-chosen");
  click_xpath("//button[@data-eylem='disa-aktar']");
  ASSERT_TRUE(wait_for("document.querySelector('[data-sonuc=\"export_apply\"]')"))
      << text() << log();

  const fs::path trash = home_.path() / "data" / "Trash";
  // Goes on until both files are in the trash, up to 200 tries or about twenty seconds. The
  // export's result on the page is not taken as a sign that the move has finished.
  for (int i = 0; i < 200 && !(fs::exists(trash / "files" / "clip002.mp4") &&
                               fs::exists(trash / "files" / "clip001.mp4"));
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const char* name : {"clip001.mp4", "clip002.mp4"}) {
    EXPECT_TRUE(fs::exists(trash / "files" / name)) << name << log();
    // the freedesktop trash's own receipt, which restores the file to where it was
    const std::string info =
        corvak::testing::read_file(trash / "info" / (std::string(name) + ".trashinfo"));
    // The receipt must name the clip's original path under media, and the next check confirms that
    // the file has left it.
    EXPECT_NE(info.find("Path=" + media(name).string()), std::string::npos) << info;
    EXPECT_FALSE(fs::exists(media(name)));
  }
  EXPECT_TRUE(fs::exists(media("clip000.mp4"))) << "the delivered clip stays";
  // the page's receipt among the notifications
  bool told = false;
  // The notification is polled separately, since files lying in the trash do not show that the
  // receipt has been posted.
  for (int i = 0; i < 100 && !told; ++i) {
    told = invoke("notifications").dump().find("closing.trash_receipt") != std::string::npos;
    if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(told) << invoke("notifications").dump();
  EXPECT_FALSE(row("clip001.mp4").is_object()) << rows().dump();
  settled_screenshot("closing-trash-receipt");
}

}  // namespace
