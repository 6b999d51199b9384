// The clean-up panel of Settings in the real window over a scanned catalogue:
// resetting the decisions empties the sidebar's decision counters at once,
// and clearing the whole library empties the grid while Settings stays open
// with its outcome and the backup it kept.
#include <chrono>
#include <thread>

#include "app_window.h"
#include "support/scanned_catalogue.h"

namespace {
using namespace corvak::testing::window;

class LibraryReset : public App {
 protected:
  void prepare_home() override {
    corvak::testing::scan_three_lavfi_clips_into_home(
        home_.path(),
        "INSERT INTO decisions (file_id, kind, value, created_at) SELECT id, 'state', 'reject', 1 "
        "FROM files WHERE file_name IN ('clip000.mp4', 'clip001.mp4');"
        "INSERT INTO decisions (file_id, kind, value, created_at) SELECT id, 'state', 'maybe', 1 "
        "FROM files WHERE file_name = 'clip002.mp4'");
  }

  // The sidebar count at this place: queue, all, maybe, rejected, foldered, delivered.
  static std::string count_at(int index) {
    return "(document.querySelectorAll('.kova-listesi .kova')[" + std::to_string(index) +
           "]?.querySelector('.sayi')?.textContent ?? '')";
  }
  json sidebar() {
    return script(
        "return [...document.querySelectorAll('.kova-listesi .kova')].map(b => b.textContent)");
  }
  static constexpr const char* kSettings =
      "document.querySelector('[role=dialog][aria-labelledby]')?.innerText.includes('Clean up the "
      "library')";
  // Whether the outcome line lies inside the visible part of Settings' scrolling body.
  bool outcome_in_sight() {
    return script(
               "const p = document.querySelector('.ayar-bolum [role=status]'); if (!p) return "
               "false;"
               "let box = p.parentElement; while (box && box.scrollHeight <= box.clientHeight) box "
               "= box.parentElement;"
               "const r = p.getBoundingClientRect(), v = (box ?? "
               "document.documentElement).getBoundingClientRect();"
               "return r.top >= v.top && r.bottom <= v.bottom && r.bottom <= "
               "window.innerHeight;") == true;
  }
  static constexpr const char* kDone =
      "The library was reset. A backup of the old library was kept.";
};

TEST_F(LibraryReset, ResetsReadTheLibraryAgainAndTheOutcomeStaysInSettings) {
  ASSERT_TRUE(wait_for(count_at(1) + " === '3' && " + count_at(2) + " === '1' && " + count_at(3) +
                       " === '2'"))
      << sidebar().dump() << log();
  press(",", kCtrl);
  ASSERT_TRUE(wait_for(kSettings)) << script("return document.body.innerText").dump();

  click_xpath("//button[normalize-space()='Reset decisions']");
  ASSERT_TRUE(wait_for(count_at(2) + " === '0' && " + count_at(3) + " === '0' && " + count_at(0) +
                       " === '3'"))
      << sidebar().dump() << log();
  ASSERT_TRUE(wait_for("document.body.innerText.includes('" + std::string(kDone) + "')"));
  EXPECT_EQ(
      script("return document.querySelectorAll('.kart.kart-reject, .kart.kart-maybe').length"), 0);
  EXPECT_TRUE(outcome_in_sight());
  settled_screenshot("reset-decisions-done");

  click_xpath("//button[normalize-space()='Clear the whole library']");
  ASSERT_TRUE(wait_for("document.querySelector('[role=alertdialog]')"));
  click_xpath("//div[@role='alertdialog']//button[normalize-space()='Clear library']");
  // an empty library shows its first-start view in place of the grid and its counters
  ASSERT_TRUE(
      wait_for("document.querySelectorAll('.kart').length === 0 && " + count_at(1) + " !== '3'"))
      << sidebar().dump() << log();
  const json stats = invoke("library_stats");
  ASSERT_TRUE(stats.contains("ok")) << stats.dump();
  EXPECT_EQ(stats["ok"]["count"], 0) << stats.dump();
  // the catalogue swap has come and gone; Settings still shows what happened
  ASSERT_TRUE(wait_for("document.body.innerText.includes('" + std::string(kDone) + "')")) << log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(script("return " + std::string(kSettings)), true);
  EXPECT_EQ(script("return document.body.innerText.includes('" + std::string(kDone) + "')"), true);
  EXPECT_TRUE(outcome_in_sight());
  settled_screenshot("clear-library-done");

  std::size_t backups = 0;
  for (const auto& entry : fs::directory_iterator(data()))
    if (entry.path().filename().string().starts_with("Corvak-sifirlama-oncesi-")) ++backups;
  EXPECT_EQ(backups, 2u);
}

}  // namespace
