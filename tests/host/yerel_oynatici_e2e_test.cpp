// The native player in the real window: a catalogued clip opened, placed and
// played under the transparent web view gives readiness and position events,
// its moving picture shows in the X screenshot inside the page's rectangle,
// and the page still draws over it.
#include <algorithm>

#include "app_window.h"
#include "support/scanned_catalogue.h"

namespace {
using namespace corvak::testing::window;

// The page's rectangle for the picture, in page pixels.
constexpr int kX = 120, kY = 140, kW = 640, kH = 360;

class NativePlayer : public App {
 protected:
  void prepare_home() override {
    const fs::path media = home_.path() / "media";
    fs::create_directories(media);
    clip_ = media / "testsrc.mp4";
    const std::string make =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=d=20:s=640x360:r=25 "
        "-c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
        clip_.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << "ffmpeg could not make the clip";
    // The neighbour: one flat colour, easy to tell from the test picture.
    neighbour_ = media / "renk.mp4";
    const std::string flat =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=0x2050d0:s=640x360:d=5:r=25 "
        "-c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
        neighbour_.string() + "'";
    ASSERT_EQ(std::system(flat.c_str()), 0) << "ffmpeg could not make the neighbour";
    corvak::testing::scan_into_home_catalogue(home_.path(), media, 2, "SELECT 1");
  }

  // How many pixels of the crop (screen coordinates) differ between two
  // pictures by more than a small fuzz.
  long differing(const std::string& a, const std::string& b, int x, int y, int w, int h) {
    const std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "+" +
                                 std::to_string(x) + "+" + std::to_string(y);
    const std::string out = (home_.path() / "ae.txt").string();
    const std::string cmd = "compare -metric AE -fuzz 3% \\( '" + a + "' -crop " + geometry +
                            " +repage \\) \\( '" + b + "' -crop " + geometry +
                            " +repage \\) null: 2> '" + out + "'";
    (void)std::system(cmd.c_str());
    return std::atol(read_file(out).c_str());
  }
  std::string solid(const std::string& colour, int w, int h) {
    const std::string file = (home_.path() / "solid.png").string();
    const std::string cmd = "convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                            " xc:'" + colour + "' '" + file + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return file;
  }

  fs::path clip_, neighbour_;
};

TEST_F(NativePlayer, APlayingClipShowsUnderThePageAndReportsItsPosition) {
  script(
      "window.__yerel = []; for (const n of ['yerel-hazir', 'yerel-an', 'yerel-hata'])"
      "  window.__CORVAK_IPC__.listen(n, m => window.__yerel.push({ad: n, veri: m.payload, t: "
      "performance.now()}));");
  // The page keeps the rectangle see-through and draws one control over it.
  script(
      "document.documentElement.style.background = 'transparent';"
      "document.body.style.background = 'transparent';"
      "document.getElementById('root').style.visibility = 'hidden';"
      "const mark = document.createElement('div'); mark.id = 'ust-isaret';"
      "Object.assign(mark.style, {position: 'fixed', left: (arguments[0] + 20) + 'px', top: "
      "(arguments[1] + 20) + 'px',"
      "  width: '60px', height: '60px', background: '#ff00ff', zIndex: 10});"
      "document.body.appendChild(mark);",
      {kX, kY});

  const json frame = {{"x", kX}, {"y", kY}, {"w", kW}, {"h", kH}};
  // As the page opens: no frame yet, then the place.
  json open = {{"x", 0}, {"y", 0}, {"w", 0}, {"h", 0}};
  open["yol"] = clip_.string();
  open["acilis"] = 1;
  ASSERT_EQ(invoke("yerel_ac", open), json({{"ok", nullptr}}));
  json place = frame;
  place["gorunur"] = true;
  place["yuzey"] = "Space";
  ASSERT_EQ(invoke("yerel_konum", place), json({{"ok", nullptr}}));
  ASSERT_EQ(invoke("yerel_komut", {{"tur", "oynat"}}), json({{"ok", nullptr}}));

  ASSERT_TRUE(
      wait_for("window.__yerel.filter(e => e.ad === 'yerel-an' && e.veri.oynuyor && "
               "e.veri.goruntu_hazir).length >= 8"))
      << script("return window.__yerel.slice(-3)").dump() << log();
  const json events = script("return window.__yerel");
  int ready = 0;
  for (const auto& e : events) {
    ASSERT_NE(e["ad"], "yerel-hata") << e.dump();
    if (e["ad"] != "yerel-hazir") continue;
    ++ready;
    EXPECT_EQ(e["veri"]["acilis"], 1);
    EXPECT_TRUE(e["veri"]["goruntu_hazir"].is_boolean()) << e.dump();
  }
  EXPECT_EQ(ready, 1);
  // The timer's reports while playing: paced by the timer (never bunched up),
  // the position growing. How often they come depends on how busy the
  // machine is, so no upper bound is asked for here.
  std::vector<json> playing;
  for (const auto& e : events)
    if (e["ad"] == "yerel-an" && e["veri"]["oynuyor"] == true && e["veri"]["goruntu_hazir"] == true)
      playing.push_back(e);
  ASSERT_GE(playing.size(), 8u);
  const std::size_t last = playing.size() - 1;
  const double mean_gap =
      (playing[last]["t"].get<double>() - playing[1]["t"].get<double>()) / (last - 1);
  const json timeline = script(
      "return window.__yerel.map(e => [e.ad.slice(6), Math.round(e.t), e.veri.an, e.veri.oynuyor, "
      "e.veri.goruntu_hazir].join(' ')).join('; ')");
  EXPECT_GT(mean_gap, 150) << timeline;
  // The clip's own clock between reports, which a busy page cannot bunch up.
  const double mean_step =
      (playing[last]["veri"]["an"].get<double>() - playing[1]["veri"]["an"].get<double>()) /
      (last - 1);
  EXPECT_GT(mean_step, 0.18) << timeline;
  for (std::size_t i = 2; i <= last; ++i)
    EXPECT_GE(playing[i]["veri"]["an"].get<double>(), playing[i - 1]["veri"]["an"].get<double>())
        << i;
  EXPECT_GT(playing[last]["veri"]["an"].get<double>(), playing[1]["veri"]["an"].get<double>());
  const json status = invoke("yerel_durum");
  EXPECT_EQ(status["ok"]["acilis"], 1) << status.dump();
  EXPECT_NEAR(status["ok"]["sure"].get<double>(), 20.0, 0.2) << status.dump();
  EXPECT_EQ(status["ok"]["hazir"], true);
  EXPECT_TRUE(log().find("YEREL-KONUM yuzey=Space x=120 y=140 w=640 h=360 gorunur=true "
                         "NSView.frame=(120,140,640,360)") != std::string::npos)
      << log();

  // Where the page's origin is on the X screen: the window's inner area ends
  // at the window's bottom edge (no window manager, no decorations).
  const json rect = http(port_, "GET", session_ + "/window/rect")["value"];
  const int inner = script("return window.innerHeight").get<int>();
  const int ox = rect.value("x", 0), oy = rect.value("y", 0) + rect.value("height", 0) - inner;
  const std::string first = screenshot("yerel-oynatici-1");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::string second = screenshot("yerel-oynatici-2");

  // Inside the rectangle, away from the page's square: the picture moved and
  // is not the window's background.
  const int px = ox + kX + 100, py = oy + kY, pw = kW - 100, ph = kH;
  EXPECT_GT(differing(first, second, px, py, pw, ph), 500) << "the picture did not move";
  const std::string background = solid("#0e0f11", pw, ph);
  const std::string crop = (home_.path() / "crop.png").string();
  ASSERT_EQ(std::system(("convert '" + first + "' -crop " + std::to_string(pw) + "x" +
                         std::to_string(ph) + "+" + std::to_string(px) + "+" + std::to_string(py) +
                         " +repage '" + crop + "'")
                            .c_str()),
            0);
  EXPECT_GT(differing(crop, background, 0, 0, pw, ph), pw * ph / 2)
      << "no picture inside the rectangle";
  // The page's square shows over the moving picture, in both screenshots.
  EXPECT_EQ(pixel(first, ox + kX + 50, oy + kY + 50), "#FF00FF");
  EXPECT_EQ(pixel(second, ox + kX + 50, oy + kY + 50), "#FF00FF");
  // Outside the rectangle the window's background is untouched.
  EXPECT_EQ(pixel(first, ox + kX + kW + 30, oy + kY + kH / 2), "#0E0F11");

  // Colour cubes on the paused picture, read back from the screen: one that
  // swaps red and blue swaps them, the identity gives the picture back.
  ASSERT_EQ(invoke("yerel_komut", {{"tur", "duraklat"}}), json({{"ok", nullptr}}));
  // One frame throughout, asked for again after each cube as the page does.
  auto show_frame = [&] {
    ASSERT_EQ(invoke("yerel_komut", {{"tur", "ara"}, {"deger", 5.0}}), json({{"ok", nullptr}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  };
  // The first seek after playing may land one frame late; the second is exact.
  show_frame();
  show_frame();
  const std::vector<std::pair<int, int>> points = {
      {30, 200}, {150, 100}, {260, 300}, {400, 200}, {600, 330}};
  auto colours = [&](const std::string& shot) {
    std::vector<std::array<int, 3>> out;
    for (auto [x, y] : points) {
      const std::string hex = pixel(shot, ox + kX + x, oy + kY + y).substr(1);
      out.push_back({std::stoi(hex.substr(0, 2), nullptr, 16),
                     std::stoi(hex.substr(2, 2), nullptr, 16),
                     std::stoi(hex.substr(4, 2), nullptr, 16)});
    }
    return out;
  };
  auto cube = [](bool swap) {
    json values = json::array();
    for (int b = 0; b < 2; ++b)
      for (int g = 0; g < 2; ++g)
        for (int r = 0; r < 2; ++r) values.insert(values.end(), {swap ? b : r, g, swap ? r : b});
    return json{{"boyut", 2}, {"veri", values}, {"alt", {0, 0, 0}}, {"ust", {1, 1, 1}}};
  };
  auto near = [](int a, int b) { return std::abs(a - b) <= 6; };
  using Reading = std::vector<std::array<int, 3>>;
  const auto swapped = [](int c) { return 2 - c; };
  const auto unchanged = [](int c) { return c; };
  // Each channel c of `now` is near channel(c) of `was`.
  auto alike = [&](const Reading& now, const Reading& was, const std::function<int(int)>& channel) {
    for (std::size_t p = 0; p < now.size(); ++p)
      for (int c = 0; c < 3; ++c)
        if (!near(now[p][c], was[p][channel(c)])) return false;
    return true;
  };
  // The pictures before any cube, over several asks for the frame: on a busy
  // machine the frame asked for can reach the screen late, or a seek can
  // land one frame off, so each differing reading is kept.
  std::vector<Reading> before = {colours(screenshot("yerel-oynatici-lut-once"))};
  auto matches = [&](const Reading& now, const std::function<int(int)>& channel) {
    return std::ranges::any_of(before,
                               [&](const Reading& was) { return alike(now, was, channel); });
  };
  for (int i = 0; i < 6; ++i) {
    show_frame();
    const auto again = colours(screenshot("yerel-oynatici-lut-once"));
    if (!matches(again, unchanged)) before.push_back(again);
  }
  Reading latest;
  // What a failure shows: the last reading and those before, as their points' colours.
  auto readings = [&] {
    auto line = [](const Reading& shot) {
      std::string out = "\n ";
      for (const auto& c : shot)
        out += " " + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
      return out;
    };
    std::string text = "; last reading:" + line(latest) + "\nbefore:";
    for (const auto& shot : before) text += line(shot);
    return text;
  };
  // Applies a cube, which asks for the paused frame again, and waits for the
  // picture to match. Under a cube an exact seek decodes and colours every
  // frame from the keyframe before it, which on a loaded machine takes more
  // than a second, and each newer seek starts that over: asked for every
  // second, the frame never came. It is asked for again only now and then.
  auto shows = [&](const json& lut, const std::function<int(int)>& channel) {
    EXPECT_EQ(invoke("yerel_komut", {{"tur", "lut"}, {"lut", lut}}), json({{"ok", nullptr}}));
    for (int i = 1; i <= 60; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      latest = colours(screenshot("yerel-oynatici-lut"));
      if (matches(latest, channel)) return true;
      if (i % 12 == 0) show_frame();
    }
    return false;
  };
  EXPECT_TRUE(shows(cube(true), swapped)) << "red and blue were not swapped" << readings();
  EXPECT_TRUE(shows(cube(false), unchanged))
      << "the identity cube changed the picture" << readings();

  // Stepping to a prepared neighbour, kept (direction 1) with motion allowed:
  // it is ready at once with its picture, and after the transition the
  // rectangle shows it alone.
  ASSERT_EQ(invoke("yerel_komut", {{"tur", "lut"}, {"lut", nullptr}}), json({{"ok", nullptr}}));
  ASSERT_EQ(invoke("yerel_hazirla", {{"yollar", {neighbour_.string()}}}), json({{"ok", nullptr}}));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  json step = {{"x", 0},
               {"y", 0},
               {"w", 0},
               {"h", 0},
               {"yol", neighbour_.string()},
               {"acilis", 2},
               {"gecisYon", 1},
               {"hareketAz", false}};
  ASSERT_EQ(invoke("yerel_ac", step), json({{"ok", nullptr}}));
  screenshot("yerel-oynatici-gecis");
  ASSERT_TRUE(wait_for("window.__yerel.some(e => e.ad === 'yerel-hazir' && e.veri.acilis === 2)"));
  EXPECT_EQ(script("return window.__yerel.find(e => e.ad === 'yerel-hazir' && e.veri.acilis === "
                   "2).veri.goruntu_hazir"),
            true);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const std::string stepped = screenshot("yerel-oynatici-komsu");
  for (const auto& c : colours(stepped))
    EXPECT_TRUE(near(c[0], 0x20) && near(c[1], 0x50) && near(c[2], 0xd0))
        << c[0] << "," << c[1] << "," << c[2];

  ASSERT_EQ(invoke("yerel_kapat"), json({{"ok", nullptr}}));
  const json closed = invoke("yerel_durum");
  EXPECT_EQ(closed["ok"]["acilis"], 0) << closed.dump();
}

}  // namespace
