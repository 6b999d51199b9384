// Clip cards in the real window: a home where corvak-driver imported small
// lavfi clips, then the application showing their card covers, hovering
// over a card, rejecting it with R and taking that back with the undo key.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "app_window.h"
#include "support/driver_session.h"
#include "support/lavfi.h"

namespace {
using namespace corvak::testing::window;

constexpr const char* kElement = "element-6066-11e4-a52e-4f735466cecf";

class Cards : public App {
 protected:
  void prepare_home() override {
    const fs::path card = home_.path() / "kart";
    const auto clips = corvak::testing::make_lavfi_clips(card, 3);
    ASSERT_EQ(clips.size(), 3u) << "ffmpeg could not make clips";
    // the cut leaves a spare piece beyond the ones asked for
    for (const auto& entry : fs::directory_iterator(card))
      if (std::find(clips.begin(), clips.end(), entry.path()) == clips.end())
        fs::remove(entry.path());
    // The driver stays up until the covers and their card covers, made by
    // the cover worker after the import's answer, are all there.
    corvak::testing::DriverSession driver(home_.path());
    ASSERT_TRUE(driver.started());
    const json answer = driver.import_folder(1, card);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver.log();
    const json made = driver.call(2, "create_collection", {{"name", "Sahil"}, {"yuva", 2}});
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    std::vector<fs::path> covers, card_covers;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    do {
      covers.clear();
      card_covers.clear();
      for (const auto& entry : fs::directory_iterator(data() / "thumbs")) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".kart.jpg"))
          card_covers.push_back(entry.path());
        else if (name.ends_with(".jpg"))
          covers.push_back(entry.path());
      }
      if (covers.size() == 3 && card_covers.size() == 3) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(covers.size(), 3u) << driver.log();
    ASSERT_EQ(card_covers.size(), 3u) << driver.log();
    EXPECT_EQ(driver.close(), 0);
    // The third card cover cannot be shown (and, being newer than its cover,
    // is not made again at start-up), so that card shows the full cover.
    std::sort(covers.begin(), covers.end());
    fs::path third = covers[2];
    third.replace_extension(".kart.jpg");
    std::ofstream(third, std::ios::trunc) << "not a picture";
  }

  void actions(const json& sources) {
    http(port_, "POST", session_ + "/actions", {{"actions", sources}});
  }

  // The pointer across the middle of an element, step by step, with pauses.
  void hover_across(const std::string& id) {
    json moves = json::array();
    for (int x = -60; x <= 60; x += 20) {
      moves.push_back({{"type", "pointerMove"},
                       {"duration", 50},
                       {"origin", {{kElement, id}}},
                       {"x", x},
                       {"y", 0}});
      moves.push_back({{"type", "pause"}, {"duration", 150}});
    }
    actions(json::array({{{"type", "pointer"},
                          {"id", "fare"},
                          {"parameters", {{"pointerType", "mouse"}}},
                          {"actions", moves}}}));
  }

  void keys(const json& steps) {
    actions(json::array({{{"type", "key"}, {"id", "klavye"}, {"actions", steps}}}));
  }
};

TEST_F(Cards, CoversShowHoveringWorksAndUndoTakesBackAReject) {
  ASSERT_TRUE(
      wait_for("document.querySelectorAll('.kart img.kart-kapak').length === 3 && "
               "[...document.querySelectorAll('.kart img.kart-kapak')].every(i => "
               "i.complete && i.naturalWidth > 0)"))
      << script(
             "return [...document.querySelectorAll('.kart img')].map(i => i.src + ' ' + "
             "i.naturalWidth)")
             .dump()
      << log();
  // the card cover where there is one, the full cover where there is none
  const json shown = script(
      "return [...document.querySelectorAll('.kart img.kart-kapak')].map(i => "
      "i.src.endsWith('.kart.jpg')).sort()");
  EXPECT_EQ(shown, json::array({false, true, true}));
  EXPECT_EQ(
      script(
          "return [...document.querySelectorAll('.kart .kart-ad')].map(n => n.textContent).sort()"),
      json::array({"clip000.mp4", "clip001.mp4", "clip002.mp4"}));
  // The sidebar names the collection the catalogue lists, on the shelf and in the folders.
  ASSERT_TRUE(wait_for("document.querySelector('.klasor-listesi button')"));
  EXPECT_EQ(script("return [...document.querySelectorAll('.klasor-listesi button.kova')].map(b => "
                   "b.textContent)"),
            json::array({"Sahil"}));
  settled_screenshot("cards-covers");

  // Hovering: the real frame where the backend makes one, else the cover stays.
  const json probe = invoke("hover_kare", {{"yol", "/nonexistent"}, {"sureSn", 1}, {"oran", 0}});
  const bool frames = !probe.contains("err") ||
                      probe["err"].get<std::string>().find("not_built") == std::string::npos;
  script(
      "window.__kare = false; new MutationObserver(() => { if "
      "(document.querySelector('img.kart-kare')) window.__kare = true; })"
      ".observe(document.body, {subtree: true, childList: true});");
  const std::string first = element(".kart .kart-resim");
  ASSERT_FALSE(first.empty());
  hover_across(first);
  settled_screenshot("cards-hover");
  if (frames) {
    EXPECT_TRUE(wait_for("window.__kare")) << "no hover frame was shown";
  } else {
    EXPECT_EQ(script("return window.__kare"), false);
    EXPECT_EQ(script("return document.querySelector('.kart img.kart-kapak').naturalWidth > 0"),
              true);
  }
  EXPECT_EQ(script("return document.querySelectorAll('.hata-metni').length"), 0);

  // R rejects the cursor's clip; a quick Control+Z takes it back.
  const std::string card = element(".kart");
  http(port_, "POST", session_ + "/element/" + card + "/click", json::object());
  keys(json::array({{{"type", "keyDown"}, {"value", "r"}}, {{"type", "keyUp"}, {"value", "r"}}}));
  ASSERT_TRUE(wait_for("document.querySelector('.kart').classList.contains('kart-reject')"))
      << log();
  ASSERT_TRUE(
      wait_for("document.querySelector('button.geri-al').textContent.includes('Rejected')"));
  settled_screenshot("cards-rejected");
  keys(json::array({{{"type", "keyDown"}, {"value", "\uE009"}},
                    {{"type", "keyDown"}, {"value", "z"}},
                    {{"type", "keyUp"}, {"value", "z"}},
                    {{"type", "keyUp"}, {"value", "\uE009"}}}));
  ASSERT_TRUE(wait_for("!document.querySelector('.kart').classList.contains('kart-reject')"))
      << log();
  EXPECT_TRUE(
      wait_for("!document.querySelector('button.geri-al').textContent.includes('Rejected')"));
  settled_screenshot("cards-undone");
}

// The cards tell what the catalogue knows of each clip, and the Index view
// lists the same facts in columns that order the listing when chosen.
TEST_F(Cards, TheIndexViewShowsTheClipsFactsAndOrdersThemByAColumn) {
  ASSERT_TRUE(wait_for("document.querySelectorAll('.kart .kart-olgu').length === 3")) << log();
  EXPECT_EQ(script("return [...document.querySelectorAll('.kart .kart-olgu')].map(n => "
                   "[...n.children].map(c => c.textContent).join('|'))"),
            json::array({"0:01|64 × 48|10 fps", "0:01|64 × 48|10 fps", "0:01|64 × 48|10 fps"}));
  click(".mod-secici button:nth-child(3)");
  ASSERT_TRUE(wait_for("document.querySelector('table.liste tbody tr')")) << log();
  EXPECT_EQ(script("return [...document.querySelectorAll('table.liste thead th')].length"), 11);
  const std::string names =
      "[...document.querySelectorAll('table.liste tbody tr td:first-child')].map(c => "
      "c.textContent).join(',')";
  const std::string first_row =
      "[...document.querySelectorAll('table.liste tbody tr:first-child td')]";
  EXPECT_EQ(script("return " + first_row + ".slice(3, 4).concat(" + first_row +
                   ".slice(6, 8)).map(c => c.textContent)"),
            json::array({"0:01", "64 × 48", "10 fps"}));
  // the real listing orders by the file name, then turns round
  const std::string name_heading = "table.liste th:first-child button";
  click(name_heading);
  ASSERT_TRUE(wait_for(names + " === 'clip000.mp4,clip001.mp4,clip002.mp4'"))
      << script("return " + names).dump();
  EXPECT_EQ(
      script(
          "return document.querySelector('table.liste th:first-child').getAttribute('aria-sort')"),
      "ascending");
  click(name_heading);
  ASSERT_TRUE(wait_for(names + " === 'clip002.mp4,clip001.mp4,clip000.mp4'"))
      << script("return " + names).dump();
  settled_screenshot("index-view-facts");
}

}  // namespace
