// The application window's own behaviour, seen through WebKitWebDriver.
#include "app_window.h"

namespace {
using namespace corvak::testing::window;

TEST_F(App, StartsOnTheBackgroundColourAtItsSizeAndReadsThePage) {
  // Never a white flash: the window's own colour until the page paints, then
  // the page's background, depending on how fast the page came up. Shot once
  // the page has drawn its last change: a loaded machine can still show the
  // usage question the set-up has just answered.
  const auto shot = settled_screenshot("start");
  const std::string centre = pixel(shot, 640, 400);
  EXPECT_TRUE(centre == "#0E0F11" || centre == "#0B0C0F") << centre;
  EXPECT_EQ(script("return document.title"), "Corvak");
  EXPECT_EQ(script("return location.href"), "corvak://localhost/index.html");
  const json rect = http(port_, "GET", session_ + "/window/rect")["value"];
  EXPECT_EQ(rect["width"], 1280) << rect;
  EXPECT_EQ(rect["height"], 800) << rect;
  // The user cannot make it smaller than 900 × 500.
  http(port_, "POST", session_ + "/window/rect", {{"width", 400}, {"height", 300}});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_GE(script("return window.innerWidth").get<int>(), 900);
  EXPECT_GE(script("return window.innerHeight").get<int>(), 500);
  screenshot("smallest");
}

TEST_F(App, CommandsReachTheDispatcherAndAnswerBack) {
  EXPECT_EQ(invoke("uygulama_surumu"), json({{"ok", {"0.9.1", 1796027747}}}));
  EXPECT_EQ(
      invoke("read_log", {{"lines", 1.5}}),
      json({{"err",
             "invalid args `lines` for command `read_log`: invalid type: floating point `1.5`, "
             "expected u64"}}));
  EXPECT_EQ(invoke("yok_boyle"), json({{"err", "Command yok_boyle not found"}}));
  EXPECT_EQ(invoke("plugin:window|set_title", {{"title", "x"}}),
            json({{"err", "Command plugin:window|set_title not allowed by ACL"}}));
  // The guide window opens; it gets no bridge, so it cannot call commands.
  EXPECT_EQ(
      invoke("plugin:webview|create_webview_window", {{"label", "kilavuz"}, {"url", "index.html"}}),
      json({{"ok", nullptr}}));
  EXPECT_EQ(invoke("plugin:webview|create_webview_window", {{"label", "baska"}})["err"],
            "Command plugin:webview|create_webview_window not allowed by ACL");
  // The Edit menu the page installed is retitled.
  EXPECT_EQ(invoke("set_native_language", {{"language", "tr"}}), json({{"ok", nullptr}}));
  const auto diagnosis = invoke("klavye_teshisi")["ok"].get<std::string>();
  EXPECT_TRUE(diagnosis.starts_with("\tpencere: Corvak · anahtar mı: ")) << diagnosis;
  EXPECT_NE(diagnosis.find("WebKitWebView · paste:✓ selectAll:✓"), std::string::npos) << diagnosis;
}

TEST_F(App, APageNotOurOwnInTheWindowCannotCallCommands) {
  // about:blank is the one address outside our scheme the view may show.
  script("location.href = 'about:blank'");
  for (int i = 0; i < 50 && script("return location.href") != "about:blank"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(script("return location.href"), "about:blank");
  // Straight to the message handler, as a foreign page would, not through our script.
  const json answer = script_async(
      "const done = arguments[0];"
      "const h = window.webkit && window.webkit.messageHandlers && "
      "window.webkit.messageHandlers.corvak;"
      "if (!h) return done({handler: false});"
      "h.postMessage(JSON.stringify({cmd: 'uygulama_surumu', args: {}}))"
      ".then(r => done(JSON.parse(r)), e => done({thrown: String(e)}));");
  EXPECT_EQ(answer, json({{"err", "Command uygulama_surumu not allowed by ACL"}}));
  EXPECT_NE(log().find("komut reddedildi: uygulama_surumu (about:blank)"), std::string::npos)
      << log();
}

TEST_F(App, ALongArrayAnswerArrivesWholeInRunsThatAreHandedOutOnce) {
  // Every element as the test hook writes it, the messages the page's bridge
  // posted for it (the page's own other calls aside), and the event the
  // command made before it answered ahead of the answer.
  const std::string check =
      "const [count, done] = arguments; const h = window.webkit.messageHandlers.corvak;"
      "const ipc = window.__CORVAK_IPC__; const order = [];"
      "ipc.listen('deneme-uzun-yanit', (m) => order.push(m.payload.sira)).then((id) => {"
      "const posted = []; const post = h.postMessage.bind(h); const get = window.fetch;"
      "h.postMessage = (m) => { posted.push(JSON.parse(m).cmd); return post(m); };"
      "window.fetch = (u, ...a) => { posted.push(String(u).split('/')[1]); return get(u, ...a); };"
      "ipc.invoke('__deneme_uzun_yanit', {sayi: count}).then(async (rows) => {"
      "  order.push('yanit'); h.postMessage = post; window.fetch = get; let wrong = -1;"
      "  for (let i = 0; i < rows.length && wrong < 0; i++) {"
      "    const want = {i, ad: 'ışık,]} \"\\\\\"' + i, ic: [i, {x: '],['}], n: null};"
      "    if (JSON.stringify(rows[i]) !== JSON.stringify(want)) wrong = i; }"
      "  for (let i = 0; i < 50 && order.length < 3; i++) await new Promise((r) => setTimeout(r, "
      "100));"
      "  ipc.unlisten('deneme-uzun-yanit', id);"
      "  done({n: rows.length, wrong, first: rows[0], asked: posted.filter((c) => c === "
      "'__deneme_uzun_yanit').length,"
      "        runs: posted.filter((c) => c === '__yanit').length, order});"
      "}, (e) => { h.postMessage = post; window.fetch = get; done({err: String(e)}); }); });";
  // About 19 MB: a few runs of whole elements, which beside a full test run
  // can take longer than WebDriver's usual 30 s.
  set_script_timeout(180000);
  const json long_answer = script_async(check, {250000});
  ASSERT_TRUE(long_answer.is_object() && long_answer.contains("n")) << long_answer;
  ASSERT_FALSE(long_answer.contains("err")) << long_answer;
  EXPECT_EQ(long_answer["n"], 250000) << long_answer;
  EXPECT_EQ(long_answer["wrong"], -1) << long_answer;
  EXPECT_EQ(long_answer["first"],
            json::parse(R"({"i":0,"ad":"ışık,]} \"\\\"0","ic":[0,{"x":"],["}],"n":null})"));
  EXPECT_GE(long_answer["runs"].get<int>(), 3) << long_answer;
  EXPECT_EQ(long_answer["asked"], 1) << long_answer;
  // What the command sent before it answered came before the answer.
  EXPECT_EQ(long_answer["order"][0], "once") << long_answer;
  EXPECT_EQ(long_answer["order"].size(), 3u) << long_answer;
  // A short one travels whole, as every other answer does.
  const json short_answer = script_async(check, {3});
  ASSERT_TRUE(short_answer.is_object() && short_answer.contains("n")) << short_answer;
  EXPECT_EQ(short_answer["n"], 3) << short_answer;
  EXPECT_EQ(short_answer["wrong"], -1) << short_answer;
  EXPECT_EQ(short_answer["asked"], 1) << short_answer;
  EXPECT_EQ(short_answer["runs"], 0) << short_answer;
  EXPECT_EQ(short_answer["order"][0], "once") << short_answer;

  // Straight to the message handler and the page scheme: each run is handed
  // out once; a run asked for again, past the end or under another token
  // gets nothing.
  const std::string raw =
      "const [command, args, done] = arguments; window.webkit.messageHandlers.corvak"
      ".postMessage(JSON.stringify({cmd: command, args})).then((r) => done(r), (e) => "
      "done({thrown: String(e)}));";
  const std::string fetched =
      "const [path, done] = arguments; fetch(path).then(async (r) => done(r.ok ? await r.text() "
      ": r.status), (e) => done({thrown: String(e)}));";
  const json marker = json::parse(
      script_async(raw, {"__deneme_uzun_yanit", {{"sayi", 250000}}}).get<std::string>());
  ASSERT_TRUE(marker.contains("runs")) << marker.dump().substr(0, 200);
  const std::string token = marker["runs"]["token"];
  const int n = marker["runs"]["n"];
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  ASSERT_GE(n, 3);
  const auto run = [&](const std::string& token_given, const std::string& index) {
    return script_async(fetched, {"/__yanit/" + token_given + "/" + index});
  };
  const json first = run(token, "0");
  ASSERT_TRUE(first.is_string()) << first;
  EXPECT_TRUE(first.get<std::string>().starts_with(R"([{"i":0,"ad":)"))
      << first.get<std::string>().substr(0, 80);
  EXPECT_TRUE(json::accept(first.get<std::string>())) << "each run is a whole array";
  std::string other = token;
  other[0] = other[0] == 'a' ? 'b' : 'a';
  for (const auto& [token_given, index] : std::vector<std::pair<std::string, std::string>>{
           {token, "0"}, {token, std::to_string(n)}, {token, "1x"}, {token, ""}, {other, "1"}})
    EXPECT_EQ(run(token_given, index), 404) << token_given << "/" << index;
  // What the page asked for and never read is let go when it loads again.
  script("location.reload()");
  ASSERT_TRUE(wait_for("window.__CORVAK_IPC__ && document.readyState === 'complete'"));
  EXPECT_EQ(run(token, "1"), 404);

  // A page not our own gets no run, even with a live token.
  const json again = json::parse(
      script_async(raw, {"__deneme_uzun_yanit", {{"sayi", 250000}}}).get<std::string>());
  ASSERT_TRUE(again.contains("runs")) << again.dump().substr(0, 200);
  script("location.href = 'about:blank'");
  for (int i = 0; i < 50 && script("return location.href") != "about:blank"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(script("return location.href"), "about:blank");
  const json foreign = script_async(
      fetched, {"corvak://localhost/__yanit/" + again["runs"]["token"].get<std::string>() + "/0"});
  EXPECT_FALSE(foreign.is_string()) << foreign.dump().substr(0, 200);
}

TEST_F(App, EventsFromAWorkerThreadArriveInOrder) {
  script(
      "window.__seen = []; window.__CORVAK_IPC__.listen('deneme-olayi', m => "
      "window.__seen.push(m.payload.sira));");
  ASSERT_EQ(invoke("__deneme_olaylari", {{"sayi", 300}}), json({{"ok", nullptr}}));
  json seen;
  for (int i = 0; i < 100; ++i) {
    seen = script("return window.__seen");
    if (seen.size() == 300) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(seen.size(), 300u);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(seen[i], i);
}

TEST_F(App, ChannelMessagesReachThePageInOrderBeforeTheAnswer) {
  const json heard = script_async(
      "const done = arguments[0]; const got = [];"
      "const ipc = window.__CORVAK_IPC__;"
      "const id = ipc.openChannel(m => got.push(m.sira));"
      "ipc.invoke('__deneme_kanali', {kanal: {__kanal: id}, sayi: 200})"
      ".then(n => done({n, got: got.slice()}), e => done({err: String(e)}));");
  ASSERT_EQ(heard.value("n", 0), 200) << heard;
  ASSERT_EQ(heard["got"].size(), 200u) << "every message came before the answer";
  for (int i = 0; i < 200; ++i) ASSERT_EQ(heard["got"][i], i);
}

TEST_F(App, FilesDraggedFromAnotherProgramAreDroppedWithTheirPaths) {
  if (std::system(("test -x " + CORVAK_BINARY_DIR + "/tests/corvak-test-drag-source").c_str()) != 0)
    GTEST_SKIP() << "the drag source is not built";
  const json drags = drag_from_another_program(
      {"file:///media/kart/A001/klip%20%C3%A7ekim.mov", "file:///home/kurgu/Gun%201"}, false);
  screenshot("drop");
  ASSERT_GE(drags.size(), 2u) << drags;
  const json paths = {"/media/kart/A001/klip çekim.mov", "/home/kurgu/Gun 1"};
  EXPECT_EQ(drags.front()["tur"], "giris") << drags;
  EXPECT_EQ(drags.front()["yollar"], paths);
  const json last = drags.back();
  EXPECT_EQ(last["tur"], "birakma") << drags;
  EXPECT_EQ(last["yollar"], paths);
  // Where it was dropped, in the page's own pixels (the menu bar sits above the page).
  EXPECT_NEAR(last["konum"]["x"].get<int>(), 640, 2) << last;
  EXPECT_GT(last["konum"]["y"].get<int>(), 340) << last;
  EXPECT_LE(last["konum"]["y"].get<int>(), 400) << last;
  for (std::size_t i = 1; i + 1 < drags.size(); ++i) EXPECT_EQ(drags[i]["tur"], "hareket");
  EXPECT_EQ(drag_source_status_, 0) << "the source was not told the drop was taken";

  // Over the page and out again: it hears the drag leave, and no drop.
  const json left = drag_from_another_program({"file:///tmp/bir.mov"}, true);
  ASSERT_GE(left.size(), 2u) << left;
  EXPECT_EQ(left.front()["yollar"], json({"/tmp/bir.mov"}));
  EXPECT_EQ(left.back(), json({{"tur", "cikis"}})) << left;

  // Nothing local in it (a web link): not the page's drop.
  EXPECT_EQ(drag_from_another_program({"https://corvak.app/yardim"}, false), json::array());
}

TEST_F(App, TheWindowCarriesTheApplicationIcon) {
  const std::string out = (home_.path() / "icon.txt").string();
  const std::string cmd =
      "xprop -display " + display_ + " -name Corvak _NET_WM_ICON > '" + out + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(out);
  const std::string icons = read_file(out);
  for (int size : {16, 32, 48, 128}) {
    const std::string n = std::to_string(size);
    EXPECT_NE(icons.find("Icon (" + n + " x " + n + "):"), std::string::npos) << n;
  }
}

TEST_F(App, AnOutsideAddressIsOpenedOnTheDesktopNotInTheView) {
  script("location.href = 'https://corvak.app/yardim?x=1'");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(script("return location.href"), "corvak://localhost/index.html");
  EXPECT_NE(log().find("masaüstüne açılacak: https://corvak.app/yardim?x=1"), std::string::npos)
      << log();
}

TEST_F(App, AClipPlaysThroughTheLoopbackEndpoint) {
  const fs::path clip = data() / "proxies" / "deneme klip.mp4";
  const std::string make =
      "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 2 -pix_fmt yuv420p "
      "-c:v libx264 '" +
      clip.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  script(
      "const v = document.createElement('video'); v.id = 'deneme'; v.muted = true;"
      "v.src = window.__CORVAK_IPC__.mediaUrl(arguments[0]); document.body.appendChild(v); "
      "v.play();",
      {clip.string()});
  double time = 0;
  for (int i = 0; i < 60 && time < 0.5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    time = script("return document.getElementById('deneme').currentTime").get<double>();
  }
  EXPECT_GT(time, 0.5) << script(
      "const v = document.getElementById('deneme'); return [v.src, v.error && v.error.message, "
      "v.readyState]");
  // A file outside the scope does not load.
  script(
      "const w = document.createElement('video'); w.id = 'yasak'; w.muted = true;"
      "w.src = window.__CORVAK_IPC__.mediaUrl(arguments[0]); document.body.appendChild(w); "
      "w.play().catch(() => {});",
      {(data() / "corvak.db").string()});
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_NE(script("return document.getElementById('yasak').error"), nullptr);
  screenshot("video");
}

TEST_F(App, ChoosingLightInTheSettingsTurnsWindowAndPageLight) {
  const std::string dark = pixel(screenshot("tema-once"), 640, 400);
  EXPECT_TRUE(dark == "#0E0F11" || dark == "#0B0C0F") << dark;
  // The settings popover's own radio button, as the user picks it.
  const json chosen = script(
      "const pick = () => document.querySelector('input[name=tema][value=acik]');"
      "for (const b of document.querySelectorAll('button[aria-expanded]')) {"
      "  if (pick()) break; b.click(); if (!pick()) b.click(); }"
      "const radio = pick(); if (!radio) return false; radio.click(); return true;");
  ASSERT_EQ(chosen, true) << "no light choice in the settings";
  // The open dialog dims the page behind it: close it before reading the colour.
  script("const c = document.querySelector('.ayarlar .pencere-baslik button'); if (c) c.click();");
  std::string light;
  for (int i = 0; i < 40 && light != "#E6E2DA"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    light = pixel(screenshot("tema-acik"), 640, 700);
  }
  EXPECT_EQ(light, "#E6E2DA");
  EXPECT_EQ(script("return matchMedia('(prefers-color-scheme: light)').matches"), true);
  EXPECT_EQ(invoke("get_tema"), json({{"ok", "acik"}}));
  // And back: window and page follow at once, without a reload.
  EXPECT_EQ(invoke("set_tema", {{"tema", "koyu"}}), json({{"ok", nullptr}}));
  std::string again;
  for (int i = 0; i < 40 && again != "#0B0C0F"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    again = pixel(screenshot("tema-koyu"), 640, 700);
  }
  EXPECT_EQ(again, "#0B0C0F");
}

TEST_F(App, FilesCopiedToTheClipboardReadBackAsTheirAddresses) {
  if (std::system("test -x /usr/bin/xclip") != 0) GTEST_SKIP() << "xclip is missing";
  const fs::path clip = home_.path() / "a b.mov";
  corvak::testing::write_file(clip, "x");
  EXPECT_EQ(invoke("dosyalari_panoya_kopyala", {{"paths", {clip.string()}}}),
            json({{"ok", {{"kopyalanan", 1}, {"eksik", 0}}}}));
  const auto read = [&](const std::string& target) {
    const fs::path out = home_.path() / "pano.txt";
    const std::string cmd = "DISPLAY=" + display_ +
                            " timeout 10 xclip -o -selection clipboard -t " + target + " > '" +
                            out.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << target;
    return read_file(out);
  };
  const std::string uri = "file://" + home_.path().string() + "/a%20b.mov";
  EXPECT_EQ(read("text/uri-list"), uri + "\r\n");
  EXPECT_EQ(read("x-special/gnome-copied-files"), "copy\n" + uri);
}

}  // namespace
