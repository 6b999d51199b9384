// A delivery from the export layer in the real window: clips imported by
// corvak-driver, the layer opened from the keyboard, every clip and a target
// folder chosen, the export run to its end; the copies on the target are the
// sources byte for byte and the receipt lists the delivery.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "app_window.h"
#include "support/driver_session.h"
#include "support/lavfi.h"
#include "support/temp_dir.h"

namespace {
using namespace corvak::testing::window;

// Sends three generated clips through one delivery and checks it on three sides: the page's result
// text, the files on disk and the receipt the application returns. prepare_home() makes and
// imports the clips and creates the target, and extra_env() passes that target to the application.
// The test then works from clips_ and target(), so it depends on both staying as the fixture set
// them.
std::string bytes_of(const fs::path& file) { return corvak::testing::read_file(file); }

class ExportLayer : public App {
 protected:
  fs::path target() const { return home_.path() / "teslim"; }

  void prepare_home() override {
    const fs::path card = home_.path() / "kart";
    clips_ = corvak::testing::make_exact_lavfi_clips(card, 3);
    // The test indexes clips_[0] and expects exactly three deliveries, so a short list has to stop
    // here.
    ASSERT_EQ(clips_.size(), 3u) << "ffmpeg could not make clips";
    corvak::testing::DriverSession driver(home_.path());
    ASSERT_TRUE(driver.started());
    ASSERT_TRUE(driver.import_folder(1, card).contains("ok")) << driver.log();
    EXPECT_EQ(driver.close(), 0);
    fs::create_directories(target());
  }
  std::vector<std::string> extra_env() override {
    return {"CORVAK_TEST_DIALOG=" + target().string()};
  }

  std::vector<fs::path> clips_;
};

TEST_F(ExportLayer, DeliversEveryClipToTheChosenFolder) {
  ASSERT_TRUE(wait_for("document.querySelector('.app')")) << log();
  press("e", kCtrl);
  ASSERT_TRUE(wait_for("document.querySelector('.disa-katman [data-kapsam=\"all\"]')"))
      << script("return document.body.innerText").dump();
  click_xpath("//button[@data-kapsam='all']");
  click_xpath("//button[@data-eylem='hedef-sec']");
  // Waits for the enabled button as well as the three plan rows, since a click on a disabled
  // button does nothing.
  ASSERT_TRUE(
      wait_for("document.querySelectorAll('[data-plan-ad]').length === 3 && "
               "!document.querySelector('[data-eylem=\"disa-aktar\"]').disabled"))
      << script("return document.querySelector('.disa-katman').innerText").dump() << log();
  settled_screenshot("export-layer-ready");
  click_xpath("//button[@data-eylem='disa-aktar']");
  ASSERT_TRUE(wait_for("document.querySelector('[data-sonuc=\"export_apply\"]')"))
      << script("return document.querySelector('.disa-katman').innerText").dump() << log();
  settled_screenshot("export-layer-result");
  const std::string result =
      script("return document.querySelector('[data-sonuc=\"export_apply\"]').innerText")
          .get<std::string>();
  EXPECT_NE(result.find("Export finished."), std::string::npos) << result;
  EXPECT_NE(result.find("Delivered: 3"), std::string::npos) << result;

  // Every source has one identical copy somewhere under the target.
  std::vector<std::string> delivered;
  for (const auto& entry : fs::recursive_directory_iterator(target())) {
    // Files with another extension are passed over, so they cannot upset the count below.
    if (entry.is_regular_file() && entry.path().extension() == clips_[0].extension())
      delivered.push_back(bytes_of(entry.path()));
  }
  ASSERT_EQ(delivered.size(), clips_.size());
  // Compares contents, not names, so a copy may be renamed or put in a subfolder and still match.
  for (const auto& clip : clips_) {
    const std::string source = bytes_of(clip);
    EXPECT_NE(std::find(delivered.begin(), delivered.end(), source), delivered.end()) << clip;
  }

  const json receipts = invoke("recent_exports");
  // receipts is const, and indexing a const json object with a key it lacks is undefined, so
  // contains() has to come first.
  ASSERT_TRUE(receipts.contains("ok") && receipts["ok"].is_array() && !receipts["ok"].empty())
      << receipts.dump();
  const std::string hedef = receipts["ok"][0].value("hedef", "");
  // rfind with position 0 is a starts-with test: a target of /h/teslim accepts /h/teslim/a, while
  // a missing hedef becomes an empty string and fails.
  EXPECT_EQ(hedef.rfind(target().string(), 0), 0u) << receipts.dump();
  ASSERT_TRUE(
      wait_for("[...document.querySelectorAll('[data-sonuc] button')].some(b => "
               "b.textContent.startsWith('Show '))"));
}

}  // namespace
