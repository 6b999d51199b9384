// Help → User Guide in the real window: the guide opens in a window of its own,
// in the interface language, sized as it should be, offline, and its search
// keeps the chapter whose section heading the reader typed a word of.
#include "app_window.h"

namespace {
using namespace corvak::testing::window;

class Guide : public App {
 protected:
  // The interface language as the settings leave it, the page reloaded in it.
  void use_language(const std::string& id) {
    script(
        "window.__eski = true; localStorage.setItem('corvak.language', arguments[0]); "
        "location.reload();",
        {id});
    ASSERT_TRUE(
        wait_for("!window.__eski && window.__CORVAK_IPC__ && document.readyState === 'complete' && "
                 "document.documentElement.lang === '" +
                 id + "'"))
        << script("return document.documentElement.lang").dump();
  }
  // What the Help menu's item sends the page when it is chosen.
  void choose_help_user_guide() {
    script("window.__CORVAK_IPC__.__deliver('menu-eylemi', {id: 'yardim-kilavuz'})");
  }
  json handles() { return http(port_, "GET", session_ + "/window/handles")["value"]; }
  std::string current_handle() {
    return http(port_, "GET", session_ + "/window")["value"].get<std::string>();
  }
  void switch_to(const std::string& handle) {
    http(port_, "POST", session_ + "/window", {{"handle", handle}});
  }
  // Chooses Help → User Guide and gives the guide's window once it has shown
  // its page; empty when it did not open. The page just reloaded may not
  // listen to the menu yet, so the item is chosen again every few seconds
  // (choosing it while the guide is open only brings that window forward).
  std::string guide_handle(const std::string& main) {
    for (int i = 0; i < 300; ++i) {
      if (i % 30 == 0) choose_help_user_guide();
      for (const auto& h : handles()) {
        if (h.get<std::string>() == main) continue;
        switch_to(h.get<std::string>());
        if (script("return location.href").get<std::string>().find("/kilavuz/") !=
                std::string::npos &&
            script("return document.readyState") == "complete")
          return h.get<std::string>();
      }
      switch_to(main);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
  }

  // Opens the guide in `language`, checks its window and searches a word of
  // chapter 5's quick-filters heading; the guide window stays current.
  void opens_in(const std::string& language, const std::string& guide_word) {
    use_language(language);
    if (HasFatalFailure()) return;
    const std::string main = current_handle();
    const std::string guide = guide_handle(main);
    ASSERT_FALSE(guide.empty()) << handles().dump() << screenshot("guide-not-open-" + language)
                                << invoke("plugin:window|set_focus", {{"label", "kilavuz"}}).dump();
    EXPECT_EQ(script("return location.href"),
              "corvak://localhost/kilavuz/" + language + "/guide/index.html");
    EXPECT_EQ(script("return document.documentElement.lang"), language);
    EXPECT_EQ(script("return document.title"), guide_word + " · Corvak");
    const json rect = http(port_, "GET", session_ + "/window/rect")["value"];
    EXPECT_EQ(rect["width"], 1100) << rect;
    EXPECT_EQ(rect["height"], 800) << rect;

    // A word of one of chapter 5's section headings, read from its own page.
    ASSERT_TRUE(wait_for("document.querySelectorAll('[data-guide-sec] a').length === 16"));
    script("location.href = document.querySelectorAll('[data-guide-sec] a')[4].href");
    ASSERT_TRUE(
        wait_for("location.href.includes('/guide/find-the-shot-youre-looking-for/') && "
                 "document.readyState === 'complete' && document.getElementById('quick-filters')"))
        << script("return location.href").dump();
    const std::string heading =
        script("return document.getElementById('quick-filters').textContent").get<std::string>();
    const std::string word =
        script("return arguments[0].split(/\\s+/).sort((a, b) => b.length - a.length)[0]",
               {heading})
            .get<std::string>();
    ASSERT_FALSE(word.empty()) << heading;
    // Typed into the search box as a reader would.
    script("document.getElementById('guide-q').focus()");
    const std::string box = element("#guide-q");
    ASSERT_FALSE(box.empty());
    http(port_, "POST", session_ + "/element/" + box + "/value", {{"text", word}});
    ASSERT_TRUE(wait_for("document.getElementById('guide-q').value.length > 0"));
    EXPECT_EQ(script("return document.getElementById('guide-q').value"), word);
    EXPECT_TRUE(wait_for("document.querySelector('.guide').classList.contains('is-finding')"));
    const json shown = script(
        "return [...document.querySelectorAll('[data-guide-sec]:not([hidden]) .no')].map(e => "
        "+e.textContent)");
    EXPECT_NE(std::find(shown.begin(), shown.end(), json(5)), shown.end())
        << word << " " << shown.dump();
    EXPECT_LT(shown.size(), 16u) << word << " " << shown.dump();
    EXPECT_EQ(script("return document.querySelector('[data-guide-empty]').hidden"), true);
    // Offline: nothing of the page came from anywhere but the application.
    EXPECT_EQ(script("return performance.getEntriesByType('resource').map(e => e.name)"
                     ".filter(n => !n.startsWith('corvak://localhost/')).length"),
              0);
    settled_screenshot("guide-" + language);
  }
};

TEST_F(Guide, HelpUserGuideOpensTheGuideInTheInterfaceLanguageGermanThenJapanese) {
  opens_in("de", "Handbuch");
  if (HasFatalFailure()) return;
  const std::string guide = current_handle();
  // At least 640 × 480, however small the reader drags it.
  http(port_, "POST", session_ + "/window/rect", {{"width", 300}, {"height", 200}});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_GE(script("return window.innerWidth").get<int>(), 640);
  EXPECT_GE(script("return window.innerHeight").get<int>(), 480);

  // Asked for again while open: the same window, brought to the front, still German.
  const json before = handles();
  std::string main;
  for (const auto& h : before)
    if (h.get<std::string>() != guide) main = h.get<std::string>();
  switch_to(main);
  choose_help_user_guide();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(handles().size(), before.size()) << handles().dump();
  switch_to(guide);
  EXPECT_EQ(script("return document.documentElement.lang"), "de");

  // Closed, then opened again with the interface in Japanese.
  http(port_, "DELETE", session_ + "/window");
  for (int i = 0; i < 100 && handles().size() == before.size(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(handles().size(), before.size() - 1) << handles().dump();
  switch_to(main);
  opens_in("ja", "ガイド");
}

TEST_F(Guide, ThePagesFallbackBrowsingWindowOnAGuidePageBecomesTheGuideWindow) {
  // What the page does when the window module cannot be loaded: a browsing
  // window on the guide's path. The view's policy turns it into the guide window.
  const std::string main = current_handle();
  script("window.open('/kilavuz/ko/guide/index.html', '_blank')");
  std::string guide;
  for (int i = 0; i < 200 && guide.empty(); ++i) {
    for (const auto& h : handles())
      if (h.get<std::string>() != main) guide = h.get<std::string>();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(guide.empty()) << invoke("plugin:window|set_focus", {{"label", "kilavuz"}}).dump()
                              << log();
  switch_to(guide);
  ASSERT_TRUE(
      wait_for("location.href === 'corvak://localhost/kilavuz/ko/guide/index.html' && "
               "document.readyState === 'complete'"))
      << script("return location.href").dump();
  EXPECT_EQ(script("return document.title"), "가이드 · Corvak");
  // The main window still shows the application, not the guide.
  switch_to(main);
  EXPECT_EQ(script("return location.href"), "corvak://localhost/index.html");
  // A browsing window anywhere else is still refused.
  script("window.open('/index.html?anders', '_blank')");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(handles().size(), 2u) << handles().dump();
}

}  // namespace
