// The Space view with the native player on, in the real window: the page
// opens the clip in the native player and places its surface under the
// see-through page, the picture shows there, frame steps and seeks move the
// native player, closing the view closes it; with the setting off the web
// video plays, and a file that gives no picture falls back to the web video.
#include <array>
#include <chrono>
#include <fstream>
#include <thread>

#include "app_window.h"
#include "support/driver_session.h"

namespace {
using namespace corvak::testing::window;

class NativeSpace : public App {
 protected:
  fs::path clip() const { return home_.path() / "kart" / "A001_C003.mp4"; }
  virtual std::string native_setting() const { return "1"; }
  // What happens to the file once it is catalogued (nothing here).
  virtual void after_import() {}

  void prepare_home() override {
    fs::create_directories(clip().parent_path());
    const std::string make =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=d=10:s=640x360:r=25 "
        "-c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
        clip().string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << "ffmpeg could not make the clip";
    corvak::testing::DriverSession driver(home_.path());
    ASSERT_TRUE(driver.started());
    ASSERT_TRUE(driver.import_folder(1, clip().parent_path()).contains("ok")) << driver.log();
    ASSERT_TRUE(
        driver.call(2, "set_setting", {{"key", "oynatici.yerel"}, {"value", native_setting()}})
            .contains("ok"));
    EXPECT_EQ(driver.close(), 0);
    after_import();
  }

  void listen_native_events() {
    script(
        "window.__yerel = []; for (const n of ['yerel-hazir', 'yerel-an', 'yerel-hata'])"
        "  window.__CORVAK_IPC__.listen(n, m => window.__yerel.push({ad: n, veri: m.payload}));");
  }
  json status() { return invoke("yerel_durum")["ok"]; }
  // Opens a view (the Space view with Space, the Lens view with M) and waits
  // for the native player's picture. Beside a full test run the first picture
  // can come later than the page waits for it, and the page then plays the
  // web video instead, as it should for a user: the view is closed and opened
  // again, at most twice more.
  bool open_with_native_picture(const std::string& view, const std::string& open_key,
                                const std::string& close_key) {
    const std::string surface = "document.querySelector('" + view + " .sp-yerel-yuzey')";
    const std::string video = "document.querySelector('" + view + " video')";
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (attempt > 0) {
        press(close_key);
        if (!wait_for("!document.querySelector('" + view + "')")) return false;
        (void)status_once_closed();
      }
      listen_native_events();
      press(open_key);
      if (!wait_for(surface + " || " + video)) continue;
      if (!wait_for("window.__yerel.some(e => e.veri.goruntu_hazir === true) || !!" + video))
        continue;
      if (script("return window.__yerel.some(e => e.veri.goruntu_hazir === true) && !!" + surface +
                 " && !" + video) == true)
        return true;
    }
    return false;
  }
  bool open_space_with_native_picture() {
    return open_with_native_picture(".space", " ", "\uE00C");
  }
  // The native player's state once it has no opening (or after five seconds).
  json status_once_closed() {
    json now;
    for (int i = 0; i < 50; ++i) {
      now = status();
      if (now.value("acilis", -1) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return now;
  }
  // The native player's position once it has stood still for a moment.
  double settled_position() {
    double last = -1;
    for (int i = 0; i < 50; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      const double now = status().value("an", -1.0);
      if (std::abs(now - last) < 1e-6) return now;
      last = now;
    }
    return last;
  }
  std::string where() {
    return script(
               "return document.querySelector('.space') ? "
               "document.querySelector('.space').innerHTML.slice(0, 600) : 'closed'")
               .dump() +
           "\nstatus " + invoke("yerel_durum").dump() + "\nevents " +
           script("return JSON.stringify((window.__yerel || []).slice(-4))").dump() + "\n" + log();
  }
  // Where the page placed the native surface, in order.
  std::string placements() {
    std::string out;
    const std::string all = log();
    for (std::size_t at = all.find("YEREL-KONUM"); at != std::string::npos;
         at = all.find("YEREL-KONUM", at + 1))
      out += all.substr(at, all.find('\n', at) - at) + "\n";
    return out + invoke("yerel_durum").dump();
  }
  // The screen rectangle of an element: x, y, w, h.
  std::array<int, 4> on_screen(const std::string& css) {
    const json rect = http(port_, "GET", session_ + "/window/rect")["value"];
    const int inner = script("return window.innerHeight").get<int>();
    const int ox = rect.value("x", 0), oy = rect.value("y", 0) + rect.value("height", 0) - inner;
    const json box = script(
        "const e = document.querySelector(arguments[0]); if (!e) return null;"
        "const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]"
        ".map(Math.round)",
        {css});
    EXPECT_TRUE(box.is_array() && box.size() == 4) << css << ": " << box.dump();
    if (!box.is_array() || box.size() != 4) return {0, 0, 0, 0};
    return {ox + box[0].get<int>(), oy + box[1].get<int>(), box[2].get<int>(), box[3].get<int>()};
  }
  // How many pixels of a rectangle differ between two screenshots.
  long differing(const std::string& a, const std::string& b, const std::array<int, 4>& r) {
    const std::string geometry = std::to_string(r[2]) + "x" + std::to_string(r[3]) + "+" +
                                 std::to_string(r[0]) + "+" + std::to_string(r[1]);
    const std::string out = (home_.path() / "ae.txt").string();
    const std::string cmd = "compare -metric AE -fuzz 3% \\( '" + a + "' -crop " + geometry +
                            " +repage \\) \\( '" + b + "' -crop " + geometry +
                            " +repage \\) null: 2> '" + out + "'";
    (void)std::system(cmd.c_str());
    return std::atol(read_file(out).c_str());
  }
  // How many distinct colours a rectangle of a screenshot holds.
  long colours_in(const std::string& shot, const std::array<int, 4>& r) {
    const std::string out = (home_.path() / "renkler.txt").string();
    const std::string cmd = "convert '" + shot + "' -crop " + std::to_string(r[2]) + "x" +
                            std::to_string(r[3]) + "+" + std::to_string(r[0]) + "+" +
                            std::to_string(r[1]) + " +repage -format '%k' info: > '" + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return std::atol(read_file(out).c_str());
  }
};

TEST_F(NativeSpace, TheSpaceViewShowsTheClipInTheNativePlayerAndClosesIt) {
  ASSERT_TRUE(wait_for("document.querySelector('.kart')")) << log();
  ASSERT_TRUE(open_space_with_native_picture()) << where();
  ASSERT_TRUE(script("return !!document.querySelector('.space .sp-yerel-yuzey')") == true)
      << where();
  EXPECT_FALSE(script("return !!document.querySelector('.space video')") == true)
      << "the web video plays as well";
  ASSERT_TRUE(wait_for("window.__yerel.some(e => e.ad === 'yerel-hazir')")) << where();
  const json opened = status();
  EXPECT_EQ(opened["hazir"], true) << opened.dump();
  EXPECT_NEAR(opened.value("sure", 0.0), 10.0, 0.2) << opened.dump();
  const auto surface = on_screen(".space .sp-yerel-yuzey");
  // the page told the player where its surface is, on the Space view
  EXPECT_NE(log().find("YEREL-KONUM yuzey=Space"), std::string::npos) << log();
  EXPECT_NE(log().find(" gorunur=true"), std::string::npos) << log();

  // the clip's test picture shows through the page inside the surface
  ASSERT_TRUE(wait_for("document.querySelector('.space .sp-sure').textContent.endsWith('0:10')"))
      << where();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string shot = settled_screenshot("native-space-view");
  EXPECT_GT(colours_in(shot, surface), 200)
      << "no picture in the native surface (" << surface[0] << "," << surface[1] << " "
      << surface[2] << "x" << surface[3] << ")\n"
      << placements();

  // K pauses, an arrow steps one frame of 25 per second through the native player
  if (status().value("oynuyor", false)) press("k");
  ASSERT_TRUE(wait_for("window.__yerel.length > 0")) << where();
  for (int i = 0; i < 50 && status().value("oynuyor", true); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_FALSE(status().value("oynuyor", true)) << where();
  const double before = settled_position();
  press("\uE014");
  double stepped = before;
  for (int i = 0; i < 50 && std::abs(stepped - before) < 0.02; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stepped = status().value("an", before);
  }
  EXPECT_NEAR(settled_position() - before, 0.04, 0.005) << before << " → " << stepped;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string at_step = settled_screenshot("native-space-view-step");

  // a click on the time line's middle seeks the native player there
  click_xpath("//div[contains(@class,'sp-cizgi')]");
  double sought = 0;
  for (int i = 0; i < 50 && std::abs(sought - 5.0) > 0.1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sought = status().value("an", 0.0);
  }
  EXPECT_NEAR(sought, 5.0, 0.1) << where();
  // the picture follows: the clip's frame at 5 s, not the one stepped to
  std::string later;
  long changed = 0;
  for (int i = 0; i < 30 && changed < 2000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    later = settled_screenshot("native-space-view-seek");
    changed = differing(at_step, later, surface);
  }
  EXPECT_GE(changed, 2000) << "the picture stayed on the stepped frame after the seek";
  EXPECT_GT(colours_in(later, surface), 200) << "no picture after the seek";

  // Escape closes the view and the native player with it
  press("\uE00C");
  ASSERT_TRUE(wait_for("!document.querySelector('.space')")) << where();
  const json closed = status_once_closed();
  EXPECT_EQ(closed.value("acilis", -1), 0) << closed.dump();
}

// The Lens view's large picture plays through the native player too.
TEST_F(NativeSpace, TheLensViewShowsTheClipInTheNativePlayer) {
  ASSERT_TRUE(wait_for("document.querySelector('.kart')")) << log();
  ASSERT_TRUE(open_with_native_picture(".lenvor", "m", "m")) << where();
  EXPECT_NE(log().find("YEREL-KONUM yuzey=Lenvor"), std::string::npos) << log();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const auto surface = on_screen(".lenvor .sp-yerel-yuzey");
  const std::string shot = settled_screenshot("native-lens-view");
  EXPECT_GT(colours_in(shot, surface), 200)
      << "no picture in the Lens view's native surface (" << surface[0] << "," << surface[1] << " "
      << surface[2] << "x" << surface[3] << ")\n"
      << placements();
  // leaving the Lens view closes the native player
  press("m");
  ASSERT_TRUE(wait_for("!document.querySelector('.lenvor')")) << where();
  EXPECT_EQ(status_once_closed().value("acilis", -1), 0);
}

// With the setting off the page never opens the native player.
class WebSpace : public NativeSpace {
 protected:
  std::string native_setting() const override { return "0"; }
};

TEST_F(WebSpace, TheSpaceViewPlaysTheWebVideo) {
  ASSERT_TRUE(wait_for("document.querySelector('.kart')")) << log();
  press(" ");
  ASSERT_TRUE(wait_for("document.querySelector('.space video')")) << where();
  ASSERT_TRUE(wait_for("document.querySelector('.space video').currentTime > 0.3")) << where();
  EXPECT_FALSE(script("return !!document.querySelector('.space .sp-yerel-yuzey')") == true);
  EXPECT_EQ(status().value("acilis", -1), 0) << "the native player was opened";
  EXPECT_EQ(log().find("YEREL-KONUM"), std::string::npos) << log();
  settled_screenshot("native-off-web-video");
}

// The catalogued file's picture data has been overwritten (its index is
// intact): the native player opens it but never decodes a frame, so five
// seconds after the opening the web video takes over.
class PicturelessSpace : public NativeSpace {
 protected:
  void after_import() override {
    std::fstream file(clip(), std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file.good());
    std::uint64_t at = 0;
    for (;;) {
      unsigned char head[8];
      file.seekg(static_cast<std::streamoff>(at));
      if (!file.read(reinterpret_cast<char*>(head), 8)) break;
      const std::uint64_t size =
          (std::uint64_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
      if (size < 8) break;
      if (std::string(reinterpret_cast<char*>(head + 4), 4) == "mdat") {
        std::string noise(size - 8, '\0');
        std::uint32_t x = 12345;
        for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
        file.seekp(static_cast<std::streamoff>(at + 8));
        file.write(noise.data(), static_cast<std::streamsize>(noise.size()));
        overwritten_ = true;
      }
      at += size;
    }
    ASSERT_TRUE(overwritten_) << "no picture data found in the clip";
  }
  bool overwritten_ = false;
};

TEST_F(PicturelessSpace, TheWebVideoTakesOverWhenNoPictureCame) {
  ASSERT_TRUE(wait_for("document.querySelector('.kart')")) << log();
  listen_native_events();
  const auto opened = std::chrono::steady_clock::now();
  press(" ");
  ASSERT_TRUE(wait_for("document.querySelector('.space .sp-yerel-yuzey')")) << where();
  ASSERT_TRUE(wait_for("document.querySelector('.space video')")) << where();
  const auto waited = std::chrono::steady_clock::now() - opened;
  // given up by the picture's timer, not by an error of the player
  EXPECT_GE(waited, std::chrono::milliseconds(5000)) << where();
  EXPECT_TRUE(script("return window.__yerel.some(e => e.ad === 'yerel-hazir') && "
                     "!window.__yerel.some(e => e.ad === 'yerel-hata')") == true)
      << where();
  EXPECT_FALSE(script("return !!document.querySelector('.space .sp-yerel-yuzey')") == true);
  EXPECT_FALSE(script("return window.__yerel.some(e => e.veri.goruntu_hazir === true)") == true)
      << where();
  // the native player given up is closed, not left running under the web video
  const json closed = status_once_closed();
  EXPECT_EQ(closed.value("acilis", -1), 0) << closed.dump();
  settled_screenshot("native-fallback-web-video");
}

}  // namespace
