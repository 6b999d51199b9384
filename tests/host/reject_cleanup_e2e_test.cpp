// The clean-up of rejected clips in the real window: corvak-driver imported
// two small lavfi clips and rejected one; the side panel's clean-up previews
// it and moves exactly that clip's file to the trash.
#include <chrono>
#include <thread>

#include "app_window.h"
#include "support/driver_session.h"
#include "support/lavfi.h"

namespace {
using namespace corvak::testing::window;

// Prepares the library through a driver session before the window is used, and hands the test the
// path of the clip it rejected.
class RejectCleanup : public App {
 protected:
  fs::path card() const { return home_.path() / "kart"; }

  void prepare_home() override {
    ASSERT_EQ(corvak::testing::make_exact_lavfi_clips(card(), 2).size(), 2u)
        << "ffmpeg could not make clips";
    corvak::testing::DriverSession driver(home_.path());
    ASSERT_TRUE(driver.started());
    ASSERT_TRUE(driver.import_folder(1, card()).contains("ok")) << driver.log();
    // Newest first, though the order does not matter: the path and the id are both taken from row
    // 0, so they belong to the same clip.
    const json rows = driver.call(2, "list_videos",
                                  {{"sort", "mtime"},
                                   {"dir", "desc"},
                                   {"query", ""},
                                   {"filter", "all"},
                                   {"tag", ""},
                                   {"collection", 0},
                                   {"scope", "all"},
                                   {"anchor", 0}});
    // The size is read only if "ok" exists, and stopping here keeps row 0 from being read out of
    // an empty list.
    ASSERT_TRUE(rows.contains("ok") && rows["ok"].size() == 2) << rows.dump();
    rejected_ = rows["ok"][0]["path"].get<std::string>();
    const json decided = driver.call(
        3, "set_state", {{"ids", json::array({rows["ok"][0]["id"]})}, {"value", "reject"}});
    ASSERT_TRUE(decided.contains("ok")) << decided.dump();
    EXPECT_EQ(driver.close(), 0);
  }

  // Set in prepare_home and read after the clean-up, when the library no longer lists the clip.
  std::string rejected_;
};

TEST_F(RejectCleanup, TheRejectedClipGoesToTheTrashAndLeavesTheLibrary) {
  // Rejecting alone does not hide a clip: both cards are still shown before the clean-up.
  ASSERT_TRUE(wait_for("document.querySelectorAll('.kart').length === 2")) << log();
  click_xpath("//nav//button[normalize-space()='Move rejected clips to the trash…']");
  // The confirming button is matched by its exact text, so the wait ends once the preview offers
  // the move. The screenshot and logs after it are produced only on failure.
  ASSERT_TRUE(wait_for(
      "[...document.querySelectorAll('.elenen-temizlik button')].some(b => b.textContent === "
      "'Move to the trash')"))
      << screenshot("reject-cleanup-not-ready") << script("return document.body.innerText").dump()
      << log();
  EXPECT_EQ(script("return document.querySelector('.elenen-temizlik h2').textContent"),
            "Move rejected clips to the trash");
  settled_screenshot("reject-cleanup-preview");
  click_xpath(
      "//div[contains(@class,'elenen-temizlik')]//button[normalize-space()='Move to the trash']");
  // Both must hold at once: the dialog closed and one card left. The file checks below run only
  // after that.
  ASSERT_TRUE(
      wait_for("!document.querySelector('.elenen-temizlik') && "
               "document.querySelectorAll('.kart').length === 1"))
      << script("return document.body.innerText").dump() << log();
  settled_screenshot("reject-cleanup-done");
  EXPECT_FALSE(fs::exists(rejected_)) << rejected_;
  // Trash/files is where the freedesktop trash layout keeps the files themselves. Gone from the
  // card and present here under the same name means moved, not deleted.
  EXPECT_TRUE(
      fs::exists(home_.path() / "data" / "Trash" / "files" / fs::path(rejected_).filename()))
      << log();
}

}  // namespace
