// Search in the real window: a home where corvak-driver imported small
// lavfi clips, one named after the sea and one with a note about it; the
// word typed into the status bar's box finds those two through the real
// search command on the first screen, each showing why it was found, and an
// exclusion chip sets aside the one its word is certain of.
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "app_window.h"
#include "support/driver_session.h"
#include "support/lavfi.h"

namespace {
using namespace corvak::testing::window;

class Search : public App {
 protected:
  void prepare_home() override {
    const fs::path card = home_.path() / "kart";
    auto clips = corvak::testing::make_lavfi_clips(card, 3);
    ASSERT_EQ(clips.size(), 3u) << "ffmpeg could not make clips";
    for (const auto& entry : fs::directory_iterator(card))
      if (std::find(clips.begin(), clips.end(), entry.path()) == clips.end())
        fs::remove(entry.path());
    std::sort(clips.begin(), clips.end());
    fs::rename(clips[0], card / "deniz_kenari.mp4");

    corvak::testing::DriverSession driver(home_.path());
    ASSERT_TRUE(driver.started());
    const json imported = driver.import_folder(1, card);
    ASSERT_TRUE(imported.contains("ok")) << imported.dump() << driver.log();
    const json listed = driver.call(2, "list_videos",
                                    {{"sort", "mtime"},
                                     {"dir", "desc"},
                                     {"query", ""},
                                     {"filter", "all"},
                                     {"tag", ""},
                                     {"collection", 0},
                                     {"scope", "all"},
                                     {"anchor", 0},
                                     {"filters", json::array()}});
    ASSERT_TRUE(listed.contains("ok") && listed["ok"].size() == 3) << listed.dump();
    std::int64_t noted = 0;
    for (const json& row : listed["ok"])
      if (row.value("file_name", "") == clips[1].filename().string())
        noted = row["id"].get<std::int64_t>();
    ASSERT_NE(noted, 0) << listed.dump();
    const json note =
        driver.call(3, "set_note", {{"ids", {noted}}, {"note", "deniz fenerinin önü"}});
    ASSERT_TRUE(note.contains("ok")) << note.dump();
    EXPECT_EQ(driver.close(), 0);
  }
};

TEST_F(Search, TypedWordFindsTheClipsThatHoldIt) {
  ASSERT_TRUE(wait_for("document.querySelectorAll('.izgara .kart').length === 3")) << log();
  const std::string box = element("#arama-kutusu");
  ASSERT_FALSE(box.empty()) << "no search box";
  http(port_, "POST", session_ + "/element/" + box + "/click", json::object());
  http(port_, "POST", session_ + "/element/" + box + "/value", {{"text", "deniz"}});

  // Both hold the word whole (a name, a note): certain, so the first screen
  // shows them without asking for more.
  const bool found = wait_for(
      "document.querySelectorAll('.izgara .kart').length === 2 && "
      "document.querySelectorAll('.izgara .kart .kanit').length >= 2 && "
      "!!document.querySelector('.arama-son')");
  settled_screenshot("search-deniz-dark");
  ASSERT_TRUE(found) << script("return document.querySelector('.ana-sutun').innerText").dump()
                     << log();
  EXPECT_EQ(script("return document.querySelectorAll('.arama-son button, .arama-son p').length"), 0)
      << script("return document.querySelector('.arama-son').innerText").dump();
  EXPECT_EQ(script("return [...document.querySelectorAll('.izgara .kart .kart-ad')]"
                   ".map(n => n.textContent).sort()"),
            json::array({"clip001.mp4", "deniz_kenari.mp4"}));
  EXPECT_EQ(script("return [...document.querySelectorAll('.izgara .kart .sonuc-bant')]"
                   ".map(n => n.textContent)"),
            json::array({"Sure", "Sure"}));
  // each says why it was found: its file name, or its note
  EXPECT_EQ(script("return [...document.querySelectorAll('.izgara .kart')].map(c => "
                   "c.querySelector('.kart-ad').textContent + ' ' + "
                   "[...c.querySelectorAll('.kanit')].map(k => k.dataset.kanit).join(',')).sort()"),
            json::array({"clip001.mp4 note", "deniz_kenari.mp4 filename"}));
  EXPECT_EQ(script("return document.querySelectorAll('.imza-bari [role=alert]').length"), 0)
      << script("return document.querySelector('.imza-bari').innerText").dump();
  EXPECT_EQ(invoke("set_tema", {{"tema", "acik"}}), json({{"ok", nullptr}}));
  ASSERT_TRUE(wait_for("matchMedia('(prefers-color-scheme: light)').matches"));
  settled_screenshot("search-deniz-light");
  EXPECT_EQ(invoke("set_tema", {{"tema", "koyu"}}), json({{"ok", nullptr}}));

  // The word kept as a chip, then a chip "-kenari": the clip whose name holds
  // it for certain is set aside, and the chip says so.
  http(port_, "POST", session_ + "/element/" + box + "/value", {{"text", "\uE007"}});
  ASSERT_TRUE(wait_for("document.querySelectorAll('.arama-cipi').length === 1")) << log();
  http(port_, "POST", session_ + "/element/" + box + "/value", {{"text", "-kenari\uE007"}});
  const bool excluded = wait_for(
      "document.querySelector('.arama-haric .haric-ipucu')?.textContent === '1 clip set aside' && "
      "document.querySelectorAll('.izgara .kart').length === 1");
  settled_screenshot("search-deniz-minus-kenari");
  ASSERT_TRUE(excluded) << script("return document.querySelector('.arama').innerText").dump()
                        << script("return document.querySelector('.ana-sutun').innerText").dump()
                        << log();
  EXPECT_EQ(script("return document.querySelector('.izgara .kart .kart-ad').textContent"),
            "clip001.mp4");

  // taking the chips away brings every clip back
  click_xpath("//button[@aria-label='Remove kenari']");
  EXPECT_TRUE(wait_for("document.querySelectorAll('.izgara .kart').length === 2")) << log();
  click_xpath("//button[@aria-label='Remove deniz']");
  EXPECT_TRUE(wait_for("document.querySelectorAll('.izgara .kart').length === 3")) << log();
}

// D marks the clip under the cursor as the right answer for the query; the
// exam in the settings then replays that search through the real commands.
TEST_F(Search, MarkedAnswerIsMeasuredByTheExam) {
  ASSERT_TRUE(wait_for("document.querySelectorAll('.izgara .kart').length === 3")) << log();
  const std::string box = element("#arama-kutusu");
  ASSERT_FALSE(box.empty()) << "no search box";
  http(port_, "POST", session_ + "/element/" + box + "/click", json::object());
  http(port_, "POST", session_ + "/element/" + box + "/value", {{"text", "deniz"}});
  ASSERT_TRUE(wait_for("document.querySelectorAll('.izgara .kart').length === 2")) << log();
  click_xpath("//button[contains(@class,'kart')][.//*[text()='deniz_kenari.mp4']]");
  const json keys =
      json::array({{{"type", "keyDown"}, {"value", "d"}}, {{"type", "keyUp"}, {"value", "d"}}});
  http(port_, "POST", session_ + "/actions",
       {{"actions", json::array({{{"type", "key"}, {"id", "klavye"}, {"actions", keys}}})}});
  ASSERT_TRUE(
      wait_for("[...document.querySelectorAll('.izgara .kart')].some(c => "
               "c.querySelector('.kart-ad').textContent === 'deniz_kenari.mp4' && "
               "c.querySelector('.kanit-dogru'))"))
      << script("return document.querySelector('.ana-sutun').innerText").dump() << log();
  settled_screenshot("search-truth-mark");

  click_xpath("//button[normalize-space()='Settings']");
  ASSERT_TRUE(
      wait_for("/\\b1 marked search\\b/.test(document.querySelector('section.sinav')?.innerText)"))
      << script("return document.body.innerText").dump();
  click_xpath("//section[contains(@class,'sinav')]//button[normalize-space()='Run the exam']");
  ASSERT_TRUE(wait_for("document.querySelector('[data-olcu=\"exam.top1\"]')"))
      << script("return document.querySelector('section.sinav').innerText").dump() << log();
  EXPECT_EQ(script("return document.querySelector('[data-olcu=\"exam.queries\"]').textContent"),
            "1");
  // found among the two clips that hold the word, and replayed as it was run
  EXPECT_EQ(script("return /^deniz rank [12]$/.test(document.querySelector('.sinav-kotuler "
                   "li').textContent)"),
            true);
  EXPECT_EQ(script("return !!document.querySelector('.sinav-tekrar')"), true);
  script("document.querySelector('section.sinav').scrollIntoView()");
  settled_screenshot("settings-search-exam");
}

}  // namespace
