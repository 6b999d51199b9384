// The import screen in the real window, driven as a user would: a card or a
// phone picked in the source list, its clips offloaded and imported.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "app_window.h"
#include "support/lavfi.h"
#include "support/mounts.h"

namespace {
using namespace corvak::testing::window;
using corvak::testing::ImageMount;
using corvak::testing::TmpfsMount;

// The import screen in the real window: a loop-mounted ext4 card under the
// test media root, the folder dialog answering a tmpfs target, and for the
// phone road the phone helper's simulator.
class ImportWindow : public App {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "loop-mounting the card image and the tmpfs target need root";
    if (std::system("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "ffmpeg is missing";
    target_.emplace("4G");
    ASSERT_TRUE(target_->mounted()) << "the tmpfs target could not be mounted";
    prepare();
    if (HasFatalFailure() || IsSkipped()) return;
    App::SetUp();
  }
  virtual void prepare() = 0;

  // Waits for a script to answer true (up to five minutes on a loaded machine).
  bool wait_for(const std::string& condition, int tenths = 3000) {
    return wait_for_tenths(condition, tenths);
  }
  // Opens the import screen by the toolbar's import button and picks a source.
  void open_source(const std::string& yol) {
    click(".workspace-header .bar-sol button");
    click("[data-yol=" + json(yol).dump() + "] button");
    ASSERT_TRUE(wait_for("document.querySelector('[data-kart]')"))
        << script("return document.body.innerText");
  }
  // Waits for progress rows (failing if the result shows first), then the result.
  void progress_then_result(const std::string& command, const std::string& shot) {
    bool rows = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (!rows && std::chrono::steady_clock::now() < deadline) {
      const json seen = script(
          "return {rows: !!document.querySelector('[data-ilerleme]'), done: "
          "!!document.querySelector('[data-sonuc]')}");
      if (seen.value("done", false) && !seen.value("rows", false)) {
        screenshot(shot + "-sonuc-once");
        FAIL() << "the result came before any progress row: "
               << script("return document.querySelector('[data-sonuc]').innerText") << "\n"
               << log();
      }
      rows = seen.value("rows", false);
      if (!rows) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(rows) << script("return document.body.innerText") << log();
    painted_screenshot(shot + "-ilerleme");
    ASSERT_TRUE(wait_for("document.querySelector('[data-sonuc=\"" + command + "\"]')"))
        << script("return document.body.innerText");
    painted_screenshot(shot + "-sonuc");
    EXPECT_EQ(script("return document.querySelector('[data-sonuc] .hata-metni')"), nullptr)
        << script("return document.querySelector('[data-sonuc]').innerText");
  }
  // Each (name, source) has a file of that name below the target with the source's bytes.
  void same_files_on_target(const std::vector<std::pair<std::string, fs::path>>& expected) {
    std::map<std::string, fs::path> copied;
    for (const auto& e : fs::recursive_directory_iterator(target_->path()))
      if (e.is_regular_file()) copied[e.path().filename().string()] = e.path();
    for (const auto& [name, source] : expected) {
      ASSERT_TRUE(copied.contains(name)) << name;
      EXPECT_TRUE(read_file(copied[name]) == read_file(source)) << name;
    }
  }
  // A screenshot once the window has painted what the page shows now.
  void painted_screenshot(const std::string& name) {
    script_async(
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => "
        "done(true)));");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    screenshot(name);
  }

  std::optional<TmpfsMount> target_;
  TempDir fixtures_;
};

class CardImport : public ImportWindow {
 protected:
  void prepare() override {
    card_.emplace("ext4", "-q -F", media_.path() / "A001", "640M");
    if (!card_->mounted()) GTEST_SKIP() << card_->why_not();
    const fs::path folder = card_->path() / "DCIM" / "100CANON";
    ASSERT_EQ(corvak::testing::make_lavfi_clips(folder, 3).size(), 3u)
        << "ffmpeg could not make the clips";
    for (const auto& e : fs::directory_iterator(folder)) clips_.push_back(e.path());
    // Raw video, so that copying and checking it take a few seconds.
    const fs::path raw = folder / "C0004.MOV";
    const std::string make =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=25 "
        "-t 6 -c:v rawvideo -pix_fmt uyvy422 '" +
        raw.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    clips_.push_back(raw);
  }
  std::vector<std::string> extra_env() override {
    return {"CORVAK_TEST_MEDIA_ROOT=" + media_.path().string(),
            "CORVAK_TEST_DIALOG=" + target_->path().string()};
  }
  TempDir media_;
  std::optional<ImageMount> card_;
  std::vector<fs::path> clips_;
};

TEST_F(CardImport, ACardIsOffloadedAndImportedFromTheImportScreen) {
  open_source(card_->path().string());
  painted_screenshot("iceaktar-kartlar");
  click("[data-eylem=\"diske-al-ve-aktar\"]");
  progress_then_result("offload_ve_aktar", "iceaktar-kart");
  std::vector<std::pair<std::string, fs::path>> expected;
  for (const fs::path& c : clips_) expected.emplace_back(c.filename().string(), c);
  same_files_on_target(expected);
  // The library lists the new clips once the screen is closed.
  click("[data-sonuc] button.primary");
  click(".iceaktar .pencere-baslik .kapat-dugmesi");
  const bool listed = wait_for(
      "document.body.innerText.includes('" + std::to_string(clips_.size()) + " clips')", 1200);
  painted_screenshot("iceaktar-kutuphane");
  ASSERT_TRUE(listed) << script("return document.body.innerText");
}

class PhoneImport : public ImportWindow {
 protected:
  void prepare() override {
    clips_ = corvak::testing::make_lavfi_clips(fixtures_.path() / "fix", 3);
    ASSERT_EQ(clips_.size(), 3u) << "ffmpeg could not make the clips";
    json files = json::array();
    for (int i = 0; i < 3; ++i)
      files.push_back({{"path", "DCIM/100APPLE/IMG_000" + std::to_string(i + 1) + ".MOV"},
                       {"source", clips_[i].string()},
                       {"type", "movie"},
                       {"duration", 0.5},
                       {"date", 1700000000 + i},
                       {"thumbnail", {{"width", 64}, {"height", 48}}}});
    // A slow link, so the copy's progress shows.
    const json scenario = {{"devices", json::array({{{"key", "p1"},
                                                     {"uuid", "UUID-1"},
                                                     {"name", "Saha iPhone"},
                                                     {"kind", "iPhone"},
                                                     {"vendor", 1452},
                                                     {"rate", 4000},
                                                     {"files", files}}})},
                           {"events", json::array()}};
    std::ofstream(fixtures_.path() / "scenario.json") << scenario.dump();
  }
  std::vector<std::string> extra_env() override {
    return {"CORVAK_TELEFON_SIMULASYON=" + (fixtures_.path() / "scenario.json").string(),
            "CORVAK_TEST_DIALOG=" + target_->path().string()};
  }
  std::vector<fs::path> clips_;
};

TEST_F(PhoneImport, APhoneIsBrowsedWithThumbnailsAndOffloaded) {
  open_source("iphone:UUID-1");
  ASSERT_TRUE(wait_for("document.querySelectorAll('[data-kart] .iceaktar-kapak img').length === 3"))
      << script("return document.querySelector('.iceaktar').innerHTML");
  ASSERT_TRUE(
      wait_for("[...document.querySelectorAll('.iceaktar-kapak img')].every(i => i.complete && "
               "i.naturalWidth > 0)"));
  painted_screenshot("iceaktar-telefon");
  click("[data-eylem=\"diske-al\"]");
  progress_then_result("offload_apply", "iceaktar-telefon");
  std::vector<std::pair<std::string, fs::path>> expected;
  for (std::size_t i = 0; i < clips_.size(); ++i)
    expected.emplace_back("IMG_000" + std::to_string(i + 1) + ".MOV", clips_[i]);
  same_files_on_target(expected);
}

}  // namespace
