// A large library in the real window: 20,000 catalogued clips, of which the
// grid draws only the rows in view; scrolling to the end and the End key
// bring the last card, and the machine monitor's first count follows the
// page's first listing.
#include <chrono>
#include <string>
#include <thread>

#include "app_window.h"
#include "support/driver_session.h"

namespace {
using namespace corvak::testing::window;

constexpr int kClips = 20000;

class LargeLibrary : public App {
 protected:
  void prepare_home() override {
    corvak::testing::DriverSession driver(home_.path(), "CORVAK_DRIVER_SQL=1");
    ASSERT_TRUE(driver.started());
    driver.send(
        {{"id", 1},
         {"sql",
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
              std::to_string(kClips) +
              ") INSERT INTO files (path, file_name, size, mtime, created_at, width, height, "
              "duration_ms, codec, fps) SELECT '/media/none/KART/C' || i || '.MOV', 'C' || i || "
              "'.MOV', 1000000 + i, 1700000000 + i, 0, 1920, 1080, 10000, 'h264', 25 FROM n"}});
    const json answer = driver.answer(1);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver.log();
    EXPECT_EQ(driver.close(), 0);
  }

  int drawn_cards() {
    return script("return document.querySelectorAll('.izgara .kart').length").get<int>();
  }
};

TEST_F(LargeLibrary, TheGridDrawsTheRowsInViewAndFollowsTheScrollAndTheCursor) {
  // The newest clip comes first.
  ASSERT_TRUE(wait_for("document.querySelector('.izgara .kart[data-id=\"" + std::to_string(kClips) +
                       "\"]')"))
      << log();
  ASSERT_TRUE(wait_for("!document.getElementById('startup-root')"));
  EXPECT_LT(drawn_cards(), 200);
  // The undrawn rows keep their height: once the rest of the listing has
  // come after the first screen, the scroll bar spans the whole library.
  EXPECT_TRUE(wait_for("document.querySelector('.izgara').scrollHeight > " +
                       std::to_string(kClips / 8 * 100)))
      << script("return document.querySelector('.izgara').scrollHeight");
  EXPECT_LT(drawn_cards(), 200);
  settled_screenshot("large-library-top");

  script("const g = document.querySelector('.izgara'); g.scrollTop = g.scrollHeight;");
  ASSERT_TRUE(wait_for("document.querySelector('.izgara .kart[data-id=\"1\"]')"));
  EXPECT_LT(drawn_cards(), 200);
  settled_screenshot("large-library-end");

  // Home from the focused last card brings the first one back, with the focus.
  click_xpath("//button[@data-id='1']");
  ASSERT_TRUE(wait_for("document.activeElement && document.activeElement.dataset.id === '1'"));
  http(port_, "POST", session_ + "/actions",
       {{"actions",
         json::array({{{"type", "key"},
                       {"id", "klavye"},
                       {"actions", json::array({{{"type", "keyDown"}, {"value", "\uE011"}},
                                                {{"type", "keyUp"}, {"value", "\uE011"}}})}}})}});
  EXPECT_TRUE(wait_for("document.activeElement && document.activeElement.dataset.id === '" +
                       std::to_string(kClips) + "'"));
  settled_screenshot("large-library-home");

  // Once the page showed its first rows, the machine monitor counts the library.
  bool counted = false;
  for (int i = 0; i < 120 && !counted; ++i) {
    const json state = invoke("makine_durumu");
    ASSERT_TRUE(state.contains("ok")) << state.dump();
    counted = state.dump().find("\"toplam\":" + std::to_string(kClips)) != std::string::npos;
    if (!counted) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(counted) << log();
}

// The window's own bridge carries the listing's first screen on its channel
// ahead of the answer: the same first rows (their members in any order, as
// a channel message is written), then the whole in its runs.
TEST_F(LargeLibrary, TheListingsFirstScreenArrivesOnItsChannelBeforeTheAnswer) {
  ASSERT_TRUE(wait_for("!document.getElementById('startup-root')")) << log();
  const json seen = script_async(
      "const [count, done] = arguments; const ipc = window.__CORVAK_IPC__; const order = [];"
      "let ahead = null;"
      "const id = ipc.openChannel((rows) => { order.push('ilk'); ahead = rows; });"
      "ipc.invoke('list_videos', {sort: 'mtime', dir: 'desc', query: '', filter: 'all', tag: '',"
      "  collection: 0, scope: 'all', anchor: 0, ilkEkran: {__kanal: id}, ilkEkranSayisi: count})"
      ".then((rows) => { order.push('yanit');"
      "  const canon = (r) => JSON.stringify(Object.keys(r).sort().map((k) => [k, r[k]]));"
      "  const same = ahead && ahead.every((r, i) => canon(r) === canon(rows[i]));"
      "  done({order, ahead: ahead && ahead.length, n: rows.length, same, first: rows[0].id}); },"
      "  (e) => done({err: String(e)}));",
      {60});
  ASSERT_FALSE(seen.contains("err")) << seen;
  EXPECT_EQ(seen["order"], json({"ilk", "yanit"})) << seen;
  EXPECT_EQ(seen["ahead"], 60) << seen;
  EXPECT_EQ(seen["n"], kClips) << seen;
  EXPECT_EQ(seen["same"], true) << seen;
  EXPECT_EQ(seen["first"], kClips) << seen;
  // Once whole, the status bar counts the library the rows came from.
  EXPECT_TRUE(
      wait_for("[...document.querySelectorAll('.imza-bari span')].some((s) => /^20,?000 "
               "/.test(s.textContent))"))
      << script("return document.querySelector('.imza-bari').textContent");
  settled_screenshot("large-library-whole");
}

}  // namespace
