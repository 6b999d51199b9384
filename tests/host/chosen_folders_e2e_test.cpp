// Chosen and dropped folders in the real window: a FAT card with two camera
// folders, one of them ticked, imported in place or offloaded; a folder
// dragged onto the window from another program; and a card that reads as
// new again once its copies are gone.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <thread>

#include "app_window.h"
#include "mhl/mhl.h"
#include "support/lavfi.h"
#include "support/mounts.h"

namespace {
using namespace corvak::testing::window;
using corvak::testing::FatCardImage;
using corvak::testing::TmpfsMount;

class ChosenFolders : public App {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting the card image and the tmpfs target need root";
    const auto clips = corvak::testing::make_exact_lavfi_clips(fixtures_.path() / "clips", 4);
    ASSERT_EQ(clips.size(), 4u) << "ffmpeg could not make the clips";
    // The card: two camera folders, two clips in one and one in the other.
    const fs::path tree = fixtures_.path() / "tree";
    fs::create_directories(tree / "DCIM/100CANON");
    fs::create_directories(tree / "PRIVATE/M4ROOT/CLIP");
    fs::copy_file(clips[0], tree / "DCIM/100CANON/C0001.MP4");
    fs::copy_file(clips[1], tree / "DCIM/100CANON/C0002.MP4");
    fs::copy_file(clips[2], tree / "PRIVATE/M4ROOT/CLIP/C0003.MP4");
    card_.emplace(tree, media_.path() / "CARD03", "16M");
    if (!card_->mounted()) GTEST_SKIP() << card_->why_not();
    // A shoot folder on the computer, to be dragged onto the window.
    fs::create_directories(shoot() / "Day1");
    fs::create_directories(shoot() / "Day2");
    fs::copy_file(clips[3], shoot() / "Day1/D0001.MP4");
    fs::copy_file(clips[2], shoot() / "Day2/D0002.MP4");
    target_.emplace("3g");
    ASSERT_TRUE(target_->mounted()) << "the tmpfs target could not be mounted";
    App::SetUp();
  }
  std::vector<std::string> extra_env() override {
    return {"CORVAK_TEST_MEDIA_ROOT=" + media_.path().string(),
            "CORVAK_TEST_DIALOG=" + target_->path().string()};
  }
  fs::path card() const { return card_->path(); }
  fs::path shoot() const { return fixtures_.path() / "Shoot"; }
  std::string chosen_card() const { return (card() / "DCIM/100CANON").string(); }

  bool wait_long(const std::string& condition) { return wait_for_tenths(condition, 3000); }
  std::string text() { return script("return document.body.innerText").dump(); }
  std::string card_text(const std::string& yol) {
    const json t = script(
        "return document.querySelector('[data-kart=' + JSON.stringify(arguments[0]) + "
        "']')?.innerText ?? ''",
        {yol});
    return t.is_string() ? t.get<std::string>() : "";
  }
  // Waits for the ticked folder's card to say this.
  bool card_says(const std::string& words) {
    return wait_for("document.querySelector('[data-kart=' + JSON.stringify(" +
                    json(chosen_card()).dump() + ") + ']')?.innerText.includes(" +
                    json(words).dump() + ")");
  }
  // Opens the import screen from the toolbar on the card and ticks its camera folder.
  void open_card_and_tick() {
    click(".workspace-header .bar-sol button");
    click("[data-yol=" + json(card().string()).dump() + "] button");
    ASSERT_TRUE(wait_for("document.querySelectorAll('[data-kart]').length === 2")) << text();
    click("[data-kart=" + json(chosen_card()).dump() + "] input");
    ASSERT_TRUE(wait_for("document.querySelectorAll('.iceaktar-kart.secili').length === 1"))
        << text();
  }
  // Waits for the run's result and takes its picture; a failure shown fails.
  void result_of(const std::string& command, const std::string& shot) {
    ASSERT_TRUE(wait_long("document.querySelector('[data-sonuc=\"" + command + "\"]')"))
        << text() << log();
    settled_screenshot(shot);
    EXPECT_EQ(
        script("return document.querySelector('[data-sonuc] .hata-metni')?.innerText ?? null"),
        nullptr)
        << text();
  }
  std::set<std::string> library_paths() {
    const json rows = invoke("list_videos", {{"sort", "file_name"},
                                             {"dir", "asc"},
                                             {"query", ""},
                                             {"filter", "all"},
                                             {"tag", ""},
                                             {"collection", 0},
                                             {"scope", "all"},
                                             {"anchor", 0}});
    std::set<std::string> paths;
    for (const json& r : rows.value("ok", json::array())) paths.insert(r.value("path", ""));
    return paths;
  }
  // Closes the import screen and opens it on the card again, as a user looks again.
  void reopen_card() {
    click(".iceaktar .pencere-baslik .kapat-dugmesi");
    ASSERT_TRUE(wait_for("!document.querySelector('.iceaktar')")) << text();
    click(".workspace-header .bar-sol button");
    click("[data-yol=" + json(card().string()).dump() + "] button");
    ASSERT_TRUE(wait_for("document.querySelectorAll('[data-kart]').length === 2")) << text();
  }
  // The result's Done: the screen lists the card's cards again.
  void browse_card_again() {
    click("[data-sonuc] button.primary");
    ASSERT_TRUE(wait_for("document.querySelectorAll('[data-kart]').length === 2")) << text();
  }

  TempDir fixtures_, media_;
  std::optional<FatCardImage> card_;
  std::optional<TmpfsMount> target_;
};

TEST_F(ChosenFolders, ImportInPlaceTakesTheTickedFolderOnly) {
  open_card_and_tick();
  settled_screenshot("chosen-folders-ticked");
  click("[data-eylem=\"ice-aktar\"]");
  result_of("import_batch", "chosen-folders-imported");
  EXPECT_EQ(library_paths(), (std::set<std::string>{(card() / "DCIM/100CANON/C0001.MP4").string(),
                                                    (card() / "DCIM/100CANON/C0002.MP4").string()}))
      << log();
}

// Offloaded and imported: the ticked folder's files copied, verified and in
// the hash list; then the target emptied, and later unmounted, makes the
// card's files new again.
TEST_F(ChosenFolders, OffloadCopiesTheTickedFolderAndTheCardIsNewOnceItsCopiesAreGone) {
  open_card_and_tick();
  click("[data-eylem=\"diske-al-ve-aktar\"]");
  result_of("offload_ve_aktar", "chosen-folders-offloaded");
  std::set<std::string> copied;
  std::string seen;
  fs::path sub;
  for (const auto& e : fs::recursive_directory_iterator(target_->path())) {
    seen += e.path().string() + "\n";
    if (e.is_regular_file() && e.path().parent_path().filename() != "ascmhl")
      copied.insert(e.path().filename().string());
    if (e.is_directory() && e.path().filename() == "ascmhl") sub = e.path().parent_path();
  }
  EXPECT_EQ(copied, (std::set<std::string>{"C0001.MP4", "C0002.MP4"})) << seen;
  ASSERT_FALSE(sub.empty()) << "no hash list was written";
  std::set<std::string> hashed;
  for (const auto& [name, hash] : corvak::mhl::read_mhl_hashes(sub / "ascmhl")) hashed.insert(name);
  EXPECT_EQ(hashed, (std::set<std::string>{"DCIM/100CANON/C0001.MP4", "DCIM/100CANON/C0002.MP4"}));
  std::set<std::string> in_library;
  for (const std::string& p : library_paths()) in_library.insert(fs::path(p).filename().string());
  EXPECT_EQ(in_library, (std::set<std::string>{"C0001.MP4", "C0002.MP4"}));

  browse_card_again();
  EXPECT_TRUE(card_says("all copied and verified")) << card_text(chosen_card());
  settled_screenshot("chosen-folders-taken");

  // The target emptied: the card is new again, nothing says it was copied.
  fs::remove_all(sub / "DCIM");
  reopen_card();
  ASSERT_TRUE(card_says("2 new")) << card_text(chosen_card());
  EXPECT_EQ(card_text(chosen_card()).find("copied"), std::string::npos) << card_text(chosen_card());
  settled_screenshot("chosen-folders-target-emptied");
}

TEST_F(ChosenFolders, TheCardIsNewAgainOnceItsTargetIsUnmounted) {
  open_card_and_tick();
  click("[data-eylem=\"diske-al-ve-aktar\"]");
  result_of("offload_ve_aktar", "chosen-folders-offloaded-2");
  browse_card_again();
  EXPECT_TRUE(card_says("all copied and verified")) << card_text(chosen_card());
  target_.reset();
  reopen_card();
  ASSERT_TRUE(card_says("2 new")) << card_text(chosen_card());
  EXPECT_EQ(card_text(chosen_card()).find("copied"), std::string::npos) << card_text(chosen_card());
  settled_screenshot("chosen-folders-target-unmounted");
}

TEST_F(ChosenFolders, AFolderDroppedOnTheWindowIsImported) {
  if (std::system(("test -x " + CORVAK_BINARY_DIR + "/tests/corvak-test-drag-source").c_str()) != 0)
    GTEST_SKIP() << "the drag source is not built";
  const json drags = drag_from_another_program({"file://" + (shoot() / "Day1").string()}, false);
  ASSERT_FALSE(drags.empty());
  EXPECT_EQ(drags.back()["tur"], "birakma") << drags;
  ASSERT_TRUE(wait_for("document.querySelectorAll('.iceaktar-kart.secili').length === 1"))
      << text();
  EXPECT_EQ(script("return document.querySelector('.iceaktar-kart.secili').dataset.kart"),
            (shoot() / "Day1").string());
  settled_screenshot("chosen-folders-dropped");
  click("[data-eylem=\"ice-aktar\"]");
  result_of("import_batch", "chosen-folders-dropped-imported");
  EXPECT_EQ(library_paths(), std::set<std::string>{(shoot() / "Day1/D0001.MP4").string()}) << log();
}

}  // namespace
