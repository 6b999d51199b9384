// The clip player in the real window: an MPEG-TS clip the web view cannot play
// itself is previewed with Space; its head copy plays in the web video, the
// full copy takes over once it is ready, the waveform and a clipping icon come
// from its sound trace, the arrow keys step one frame, P saves the frame through
// the save chooser; a LUT chosen in the settings colours the picture.
#include <fstream>

#include "app_window.h"
#include "support/driver_session.h"

namespace {
using namespace corvak::testing::window;

std::string hex_bytes(const std::vector<int>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int b : bytes) {
    out.push_back(kHex[(b >> 4) & 15]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

class Player : public App {
 protected:
  fs::path frame() const { return home_.path() / "kareler" / "kare.png"; }
  fs::path cube() const { return home_.path() / "Kirmizi.cube"; }

  void prepare_home() override {
    const fs::path card = home_.path() / "kart";
    fs::create_directories(card);
    fs::create_directories(frame().parent_path());
    // Long enough that its full copy takes clearly longer than the 10 s head
    // copy, so the head copy is what the view gets first.
    const std::string make =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x180:rate=25:duration=40 "
        "-f lavfi -i sine=frequency=440:duration=40 -c:v mpeg2video -q:v 4 -c:a mp2 -f mpegts '" +
        (card / "A001_C001.m2ts").string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << "ffmpeg could not make the clip";
    // every point of the cube is red, so the LUT shows plainly on the picture
    std::ofstream out(cube());
    out << "TITLE \"Kirmizi\"\nLUT_3D_SIZE 2\n";
    for (int i = 0; i < 8; ++i) out << "1 0 0\n";
    out.close();

    corvak::testing::DriverSession driver(home_.path(), "CORVAK_DRIVER_SQL=1");
    ASSERT_TRUE(driver.started());
    ASSERT_TRUE(driver.import_folder(1, card).contains("ok")) << driver.log();
    // A sound trace with a clipping event at 2.0 s, as the sound analysis writes it.
    std::vector<int> zarf(100, 150), dalga;
    for (int i = 50; i < 53; ++i) zarf[i] = 255;
    for (int i = 0; i < 200; ++i) {
      dalga.push_back(i >= 100 && i < 106 ? 255 : 60 + (i * 37) % 120);
      dalga.push_back(90);
    }
    driver.send({{"id", 2},
                 {"sql",
                  "INSERT OR REPLACE INTO ses_izi (file_id, surum, sure_ms, ort_db, tepe_db, zarf, "
                  "olaylar, dinleme, dalga, dalga_ms) "
                  "SELECT id, 4, 4000, -18.0, -0.1, x'" +
                      hex_bytes(zarf) +
                      "', "
                      "'[{\"tur\":\"patlama\",\"bas_ms\":2000,\"son_ms\":2120}]', NULL, x'" +
                      hex_bytes(dalga) + "', 20 FROM files"}});
    const json stored = driver.answer(2);
    ASSERT_TRUE(stored.contains("ok")) << stored.dump();
    ASSERT_TRUE(
        driver.call(3, "set_setting", {{"key", "oynatici.yerel"}, {"value", "0"}}).contains("ok"));
    EXPECT_EQ(driver.close(), 0);
  }
  std::vector<std::string> extra_env() override {
    return {"CORVAK_TEST_DIALOG=" + frame().string()};
  }

  double video_time() {
    return script("return document.querySelector('.space video').currentTime").get<double>();
  }
  std::string state() {
    return script(
               "const v = document.querySelector('.space video'); return v ? v.getAttribute('src') "
               "+ ' t=' + v.currentTime + ' ready=' + v.readyState + ' net=' + v.networkState + ' "
               "paused=' + v.paused + ' err=' + (v.error && v.error.code) : "
               "document.body.innerText")
               .dump() +
           "\n" + log();
  }
};

TEST_F(Player, PlaysTheHeadCopyThenTheFullCopyStepsFramesAndSavesOne) {
  ASSERT_TRUE(wait_for("document.querySelector('.kart')")) << log();
  press(" ");
  ASSERT_TRUE(wait_for("document.querySelector('.space video')")) << state();
  // the head copy first, playing in the web video
  ASSERT_TRUE(wait_for(
      "/\\.bas\\.mp4$/.test(decodeURIComponent(document.querySelector('.space video').src)) || "
      "/-v3\\.mp4$/.test(decodeURIComponent(document.querySelector('.space video').src))"))
      << state();
  const std::string first =
      script("return decodeURIComponent(document.querySelector('.space video').src)")
          .get<std::string>();
  ASSERT_TRUE(wait_for("document.querySelector('.space video').currentTime > 0.2")) << state();
  settled_screenshot("player-head-copy");
  // then the full copy, announced by proxy-ready
  ASSERT_TRUE(wait_for(
      "/-v3\\.mp4$/.test(decodeURIComponent(document.querySelector('.space video').src)) && "
      "document.querySelector('.space video').currentTime > 0.1"))
      << state();
  EXPECT_NE(first.find(".bas.mp4"), std::string::npos) << first;
  EXPECT_TRUE(fs::exists(data() / "proxies")) << log();

  // waveform and the clipping icon from the trace; the icon seeks 0.4 s before its event
  ASSERT_TRUE(
      wait_for("document.querySelector('.sp-dalga canvas[data-cizili]') && "
               "document.querySelector('.sp-ses-simge.sp-patlama')"))
      << state();
  press("k");
  ASSERT_TRUE(wait_for("document.querySelector('.space video').paused"));
  click_xpath("//button[contains(@class,'sp-patlama')]");
  ASSERT_TRUE(
      wait_for("Math.abs(document.querySelector('.space video').currentTime - 1.6) < 0.05 && "
               "!document.querySelector('.space video').seeking"))
      << state();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  settled_screenshot("player-full-copy");

  // one frame on: the copy plays at the clip's 25 frames per second
  press("\uE014");
  ASSERT_TRUE(
      wait_for("Math.abs(document.querySelector('.space video').currentTime - 1.66) < 0.002"))
      << state();
  press("\uE012");
  ASSERT_TRUE(
      wait_for("Math.abs(document.querySelector('.space video').currentTime - 1.62) < 0.002"))
      << state();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  settled_screenshot("player-frame-step");

  // P: the save chooser (test switch) names the file, the frame is written as a PNG
  press("p");
  for (int i = 0; i < 600 && !fs::exists(frame()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(fs::exists(frame())) << log();
  std::ifstream png(frame(), std::ios::binary);
  std::string magic(8, '\0');
  png.read(magic.data(), 8);
  EXPECT_EQ(magic, std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_NE(log().find("kare"), std::string::npos);

  // Escape closes the notice of the saved frame first, then the view
  for (int i = 0; i < 3 && script("return !!document.querySelector('.space')") == true; ++i) {
    press("\uE00C");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ASSERT_TRUE(wait_for("!document.querySelector('.space')"))
      << script("return document.body.innerText").dump();
}

// The settings' LUT chooser takes the only dialog answer.
class PlayerLut : public Player {
 protected:
  std::vector<std::string> extra_env() override {
    return {"CORVAK_TEST_DIALOG=" + cube().string()};
  }
};

TEST_F(PlayerLut, ALutChosenInTheSettingsColoursThePicture) {
  ASSERT_TRUE(wait_for("document.querySelector('.kart')")) << log();
  const json opened = invoke("lut_oku");
  if (opened.dump().find("error.backend.not_built") != std::string::npos)
    GTEST_SKIP() << "the LUT commands are not built in this tree";
  EXPECT_TRUE(opened.contains("ok") && opened["ok"].is_null()) << opened.dump();
  script(
      "[...document.querySelectorAll('.workspace-header button')].find(b => b.textContent === "
      "'Settings').click()");
  ASSERT_TRUE(wait_for("document.querySelector('.lut-satir')"))
      << script("return document.body.innerText").dump();
  click_xpath(
      "//div[contains(@class,'lut-satir')]//button[text()='Choose…']");  // the dialog answers with
                                                                         // the cube
  ASSERT_TRUE(wait_for("document.querySelector('.lut-ad').textContent === 'Kirmizi'")) << log();
  press("\uE00C");
  ASSERT_TRUE(wait_for("!document.querySelector('.ayarlar')"));
  press(" ");
  ASSERT_TRUE(
      wait_for("document.querySelector('.space video') && document.querySelector('.space "
               "video').getAttribute('crossorigin') === 'anonymous'"))
      << state();
  ASSERT_TRUE(
      wait_for("document.querySelector('canvas.sp-lut-tuval.sp-acik') || "
               "!document.querySelector('.sp-lut.sp-lut-acik')"))
      << state();
  ASSERT_TRUE(script("return !!document.querySelector('canvas.sp-lut-tuval.sp-acik')") == true)
      << "the LUT went off: " << state();
  const json box = script(
      "const r = document.querySelector('.space .sp-resim').getBoundingClientRect(); return "
      "[r.left + r.width / 2, r.top + r.height / 2]");
  const json rect = http(port_, "GET", session_ + "/window/rect")["value"];
  // The first graded frame reaches the screen a moment after the canvas says it drew it.
  std::string colour;
  for (int i = 0; i < 20 && colour.substr(0, 3) != "#FF"; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const std::string shot = settled_screenshot("player-lut");
    colour = pixel(shot, rect.value("x", 0) + box[0].get<int>(),
                   rect.value("y", 0) + box[1].get<int>() + 40);
  }
  EXPECT_EQ(colour.substr(0, 3), "#FF") << colour;
  press("l");
  ASSERT_TRUE(wait_for("!document.querySelector('canvas.sp-lut-tuval')"));
  settled_screenshot("player-lut-off");
}

}  // namespace
