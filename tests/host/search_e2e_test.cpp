// Search in the real window: a home where corvak-driver imported small
// lavfi clips, one named after the sea and one with a note about it; the
// word typed into the status bar's box finds those two through the real
// search command, each showing why it was found.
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
      if (std::find(clips.begin(), clips.end(), entry.path()) == clips.end()) fs::remove(entry.path());
    std::sort(clips.begin(), clips.end());
    fs::rename(clips[0], card / "deniz_kenari.mp4");

    corvak::testing::DriverSession driver(home_.path());
    ASSERT_TRUE(driver.started());
    const json imported = driver.import_folder(1, card);
    ASSERT_TRUE(imported.contains("ok")) << imported.dump() << driver.log();
    const json listed = driver.call(2, "list_videos",
                                    {{"sort", "mtime"}, {"dir", "desc"}, {"query", ""},
                                     {"filter", "all"}, {"tag", ""}, {"collection", 0},
                                     {"scope", "all"}, {"anchor", 0}, {"filters", json::array()}});
    ASSERT_TRUE(listed.contains("ok") && listed["ok"].size() == 3) << listed.dump();
    std::int64_t noted = 0;
    for (const json& row : listed["ok"])
      if (row.value("file_name", "") == clips[1].filename().string()) noted = row["id"].get<std::int64_t>();
    ASSERT_NE(noted, 0) << listed.dump();
    const json note = driver.call(3, "set_note", {{"ids", {noted}}, {"note", "deniz fenerinin önü"}});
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

  // The catalogue search grades no clip yet, so word matches all count as
  // possible ones: the first screen holds none of them and offers the rest.
  ASSERT_TRUE(wait_for("document.querySelector('.arama-son')")) << log();
  settled_screenshot("search-deniz-first-screen");
  script("const more = document.querySelector('.arama-son button'); if (more) more.click();");
  const bool found = wait_for("document.querySelectorAll('.izgara .kart').length === 2 && "
                              "document.querySelectorAll('.izgara .kart .kanit').length >= 2");
  settled_screenshot("search-deniz-dark");
  ASSERT_TRUE(found) << script("return document.querySelector('.ana-sutun').innerText").dump()
                     << log();
  EXPECT_EQ(script("return [...document.querySelectorAll('.izgara .kart .kart-ad')]"
                   ".map(n => n.textContent).sort()"),
            json::array({"clip001.mp4", "deniz_kenari.mp4"}));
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

  // emptying the box brings every clip back
  http(port_, "POST", session_ + "/element/" + box + "/value",
       {{"text", "\uE003\uE003\uE003\uE003\uE003"}});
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
  ASSERT_TRUE(wait_for("document.querySelector('.arama-son button')")) << log();
  script("document.querySelector('.arama-son button').click();");
  ASSERT_TRUE(wait_for("document.querySelectorAll('.izgara .kart').length === 2")) << log();
  click_xpath("//button[contains(@class,'kart')][.//*[text()='deniz_kenari.mp4']]");
  const json keys = json::array({{{"type", "keyDown"}, {"value", "d"}}, {{"type", "keyUp"}, {"value", "d"}}});
  http(port_, "POST", session_ + "/actions",
       {{"actions", json::array({{{"type", "key"}, {"id", "klavye"}, {"actions", keys}}})}});
  ASSERT_TRUE(wait_for("[...document.querySelectorAll('.izgara .kart')].some(c => "
                       "c.querySelector('.kart-ad').textContent === 'deniz_kenari.mp4' && "
                       "c.querySelector('.kanit-dogru'))"))
      << script("return document.querySelector('.ana-sutun').innerText").dump() << log();
  settled_screenshot("search-truth-mark");

  click_xpath("//button[normalize-space()='Settings']");
  ASSERT_TRUE(wait_for("document.querySelector('section.sinav')?.innerText.includes('1 marked searches')"))
      << script("return document.body.innerText").dump();
  click_xpath("//section[contains(@class,'sinav')]//button[normalize-space()='Run the exam']");
  ASSERT_TRUE(wait_for("document.querySelector('[data-olcu=\"exam.top1\"]')"))
      << script("return document.querySelector('section.sinav').innerText").dump() << log();
  EXPECT_EQ(script("return document.querySelector('[data-olcu=\"exam.queries\"]').textContent"), "1");
  // found among the two clips that hold the word, and replayed as it was run
  EXPECT_EQ(script("return /^deniz rank [12]$/.test(document.querySelector('.sinav-kotuler li').textContent)"),
            true);
  EXPECT_EQ(script("return !!document.querySelector('.sinav-tekrar')"), true);
  script("document.querySelector('section.sinav').scrollIntoView()");
  settled_screenshot("settings-search-exam");
}

}  // namespace
