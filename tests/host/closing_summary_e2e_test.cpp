// The closing summary at the top of the export layer in the real window:
// clips imported by corvak-driver with their covers made, culled in the
// window with the decision keys (filed on shelf key 1, rejected, maybe),
// then the layer opened from the keyboard shows each group's count and up to
// eight of its covers, every one a picture that loaded. With a card pulled
// out, its clips leave the counts of what can be delivered and it is named.
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app_window.h"
#include "db/catalogue_open.h"
#include "support/driver_session.h"
#include "support/lavfi.h"

namespace {
using namespace corvak::testing::window;

constexpr int kClips = 16;
constexpr int kFiled = 3;
constexpr int kRejected = 9;  // more than the eight pictures a group shows
constexpr int kMaybe = 4;
static_assert(kFiled + kRejected + kMaybe == kClips);

int covers(const fs::path& folder) {
  int n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".jpg") && !name.ends_with(".kart.jpg")) ++n;
  }
  return n;
}

// Count text and loaded pictures of one group of the summary.
constexpr const char* kGroupScript =
    "const g = document.querySelector(`.kapanis-ozet [data-kapanis='${arguments[0]}']`);"
    "if (!g) return null;"
    "const imgs = [...g.querySelectorAll('img')];"
    "return {count: g.querySelector('.kapanis-sayi').textContent, title: "
    "g.querySelector('h3').textContent,"
    " pictures: imgs.length, loaded: imgs.filter(i => i.complete && i.naturalWidth > 0).length,"
    " shown: imgs.filter(i => { const r = i.getBoundingClientRect(); return r.width >= 16 && "
    "r.height >= 9; }).length}";

// Resolves once every picture of the summary is decoded: a loaded frame
// sheet is painted only after its decode, and a screenshot comes too early.
constexpr const char* kDecodedScript =
    "const done = arguments[0];"
    "Promise.all([...document.querySelectorAll('.kapanis-ozet img')].map(i => i.decode().catch(() "
    "=> null)))"
    ".then(() => done(true));";

class ClosingSummary : public App {
 protected:
  void prepare_home() override {
    const fs::path card = home_.path() / "kart";
    ASSERT_EQ(corvak::testing::make_exact_lavfi_clips(card, kClips).size(), std::size_t{kClips})
        << "ffmpeg could not make clips";
    corvak::testing::DriverSession driver(home_.path());
    ASSERT_TRUE(driver.started());
    ASSERT_TRUE(driver.import_folder(1, card).contains("ok")) << driver.log();
    ASSERT_TRUE(
        driver.call(2, "create_collection", {{"name", "Seçki"}, {"yuva", 1}}).contains("ok"))
        << driver.log();
    // Covers are made in the background after the import answers.
    const fs::path thumbs = data() / "thumbs";
    for (int i = 0; i < 1200 && covers(thumbs) < kClips; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(covers(thumbs), kClips) << driver.log();
    EXPECT_EQ(driver.close(), 0);
  }

  // Decides the clip under the cursor with `key`, waits until the grid shows
  // it (`drawn`, a test on the cursor's card), then steps to the next card.
  void decide_and_step(const std::string& key, const std::string& drawn, int index) {
    const std::string at = "document.querySelectorAll('.kart')[" + std::to_string(index) + "]";
    ASSERT_TRUE(wait_for(at + "?.classList.contains('kart-imlec')"))
        << "cursor not on card " << index;
    press(key);
    ASSERT_TRUE(wait_for(at + " && (" + drawn + ")(" + at + ")"))
        << "card " << index << " after " << key << ": "
        << script("return " + at + ".className").dump() << log();
    press("\uE014");  // ArrowRight
  }

  bool filed_count_reaches(int n) {
    for (int i = 0; i < 600; ++i) {
      const json s = invoke("closing_summary");
      if (s.contains("ok") && s["ok"]["foldered"]["count"] == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  json group(const std::string& key) { return script(kGroupScript, {key}); }
};

TEST_F(ClosingSummary, TheExportLayerOpensWithWhatTheCullingDecided) {
  ASSERT_TRUE(wait_for("document.querySelectorAll('.kart').length === " + std::to_string(kClips)))
      << log();
  script("document.querySelector('.kart-imlec')?.focus()");
  int index = 0;
  for (int i = 0; i < kFiled; ++i, ++index) {
    // a filed card looks as it did: the catalogue says when it is in the folder
    ASSERT_NO_FATAL_FAILURE(decide_and_step("1", "() => true", index));
    ASSERT_TRUE(filed_count_reaches(i + 1)) << invoke("closing_summary").dump() << log();
  }
  for (int i = 0; i < kRejected; ++i, ++index)
    ASSERT_NO_FATAL_FAILURE(
        decide_and_step("r", "c => c.classList.contains('kart-reject')", index));
  for (int i = 0; i < kMaybe; ++i, ++index)
    ASSERT_NO_FATAL_FAILURE(decide_and_step("f", "c => c.classList.contains('kart-maybe')", index));

  const json summary = invoke("closing_summary");
  ASSERT_TRUE(summary.contains("ok")) << summary.dump();
  ASSERT_EQ(summary["ok"]["foldered"]["count"], kFiled) << summary.dump();
  ASSERT_EQ(summary["ok"]["rejected"]["count"], kRejected) << summary.dump();
  ASSERT_EQ(summary["ok"]["maybe"]["count"], kMaybe) << summary.dump();

  press("e", kCtrl);
  ASSERT_TRUE(wait_for(
      "document.querySelectorAll('.disa-katman .kapanis-ozet .kapanis-grup').length === 3"))
      << script("return document.body.innerText").dump() << log();
  // Every picture has arrived before the groups are read.
  ASSERT_TRUE(
      wait_for("[...document.querySelectorAll('.kapanis-ozet img')].every(i => i.complete) && "
               "document.querySelectorAll('.kapanis-ozet img').length === " +
               std::to_string(kFiled + 8 + kMaybe)))
      << script("return document.querySelector('.kapanis-ozet').outerHTML").dump();
  script_async(kDecodedScript);
  settled_screenshot("closing-summary");

  const struct {
    const char* key;
    int count;
    int pictures;
    const char* title;
  } rows[] = {{"foldered", kFiled, kFiled, "In folders"},
              {"rejected", kRejected, 8, "Rejected"},
              {"maybe", kMaybe, kMaybe, "Maybe"}};
  for (const auto& row : rows) {
    const json g = group(row.key);
    ASSERT_TRUE(g.is_object()) << row.key;
    EXPECT_EQ(g["count"], std::to_string(row.count)) << row.key << g.dump();
    EXPECT_EQ(g["pictures"], row.pictures) << row.key << g.dump();
    EXPECT_EQ(g["loaded"], row.pictures) << row.key << " pictures that did not load: " << g.dump();
    EXPECT_EQ(g["shown"], row.pictures) << row.key << " pictures drawn too small: " << g.dump();
    EXPECT_NE(g["title"].get<std::string>().find(row.title), std::string::npos) << g.dump();
  }
  // Every clip's disk is plugged in.
  EXPECT_EQ(script("return !!document.querySelector('[data-kapanis=\"takili-degil\"]')"), false);
}

// Five clips, three of them on "Card A" (a real tmpfs under the test media
// root) that is pulled out before the window starts.
class ClosingSummaryPulledCard : public App {
 protected:
  fs::path media() const { return home_.path() / "media"; }
  fs::path card() const { return media() / "Card A"; }

  void prepare_home() override {
    fs::create_directories(card());
    if (::geteuid() != 0 || ::mount("tmpfs", card().c_str(), "tmpfs", 0, "size=16M") != 0)
      GTEST_SKIP() << "mounting a tmpfs needs root";
    mounted_ = true;
    const fs::path local = home_.path() / "lokal";
    const auto clips = corvak::testing::make_exact_lavfi_clips(local, 5);
    ASSERT_EQ(clips.size(), 5u) << "ffmpeg could not make clips";
    // one cut, so no two clips share their content
    for (int i = 2; i < 5; ++i) {
      fs::copy_file(clips[i], card() / clips[i].filename());
      fs::remove(clips[i]);
    }
    {
      corvak::testing::DriverSession driver(home_.path(),
                                            "CORVAK_TEST_MEDIA_ROOT='" + media().string() + "'");
      ASSERT_TRUE(driver.started());
      ASSERT_TRUE(driver.import_folder(1, local).contains("ok")) << driver.log();
      ASSERT_TRUE(driver.import_folder(2, card()).contains("ok")) << driver.log();
      for (int i = 0; i < 1200 && (covers(data() / "thumbs") < 5 || covers(data() / "atlas") < 5);
           ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ASSERT_EQ(covers(data() / "thumbs"), 5) << driver.log();
      ASSERT_EQ(covers(data() / "atlas"), 5) << driver.log();
      EXPECT_EQ(driver.close(), 0);
    }
    {
      auto catalogue = corvak::db::open_catalogue(data() / "corvak.db");
      ASSERT_TRUE(catalogue);
      auto done = catalogue->exec(
          "INSERT INTO collections (id, name, created_at) VALUES (1, 'Seçki', 1);"
          "INSERT INTO collection_items (collection_id, file_id) SELECT 1, id FROM files "
          "WHERE file_name IN ('clip002.mp4', 'clip003.mp4');"
          "INSERT INTO decisions (file_id, kind, value, created_at) SELECT id, 'state', 'reject', "
          "1 "
          "FROM files WHERE file_name IN ('clip000.mp4', 'clip004.mp4');"
          "INSERT INTO decisions (file_id, kind, value, created_at) SELECT id, 'state', 'maybe', 1 "
          "FROM files WHERE file_name = 'clip001.mp4';"
          // a clip without its cover shows the first cell of its frame sheet
          "UPDATE files SET thumb_path = NULL WHERE file_name = 'clip004.mp4'");
      ASSERT_TRUE(done) << done.error().message;
    }
    ::umount2(card().c_str(), MNT_DETACH);
    mounted_ = false;
  }
  std::vector<std::string> extra_env() override {
    return {"CORVAK_TEST_MEDIA_ROOT=" + media().string()};
  }
  void TearDown() override {
    App::TearDown();
    if (mounted_) ::umount2(card().c_str(), MNT_DETACH);
  }

  bool mounted_ = false;
};

TEST_F(ClosingSummaryPulledCard, ItsClipsLeaveTheCountsAndTheCardIsNamed) {
  ASSERT_TRUE(wait_for("document.querySelector('.app')")) << log();
  press("e", kCtrl);
  ASSERT_TRUE(
      wait_for("document.querySelector('[data-kapanis=\"takili-degil\"]') && "
               "[...document.querySelectorAll('.kapanis-ozet img')].every(i => i.complete)"))
      << script("return document.body.innerText").dump() << log();
  script_async(kDecodedScript);
  settled_screenshot("closing-summary-pulled-card");
  EXPECT_EQ(script("return document.querySelector('[data-kapanis=\"takili-degil\"]').textContent"),
            "Not connected: Card A");
  // what can be delivered now: the two filed clips and one reject lie on the card
  for (const auto& [key, count] : {std::pair{"foldered", "0"}, {"rejected", "1"}, {"maybe", "1"}}) {
    const json g = script(kGroupScript, {key});
    ASSERT_TRUE(g.is_object()) << key;
    EXPECT_EQ(g["count"], count) << key << g.dump();
    EXPECT_EQ(g["loaded"], g["pictures"]) << key << g.dump();
  }
  // The reject on the card has no cover: one cell of its sheet, cut out to the picture's size.
  const json cell = script(
      "const c = document.querySelector('[data-kapanis=\"rejected\"] .kapanis-hucre'); if (!c) "
      "return null;"
      "const i = c.querySelector('img'), r = c.getBoundingClientRect(), s = "
      "i.getBoundingClientRect();"
      "return {w: Math.round(r.width), h: Math.round(r.height), sheet: Math.round(s.width), "
      "loaded: i.complete && i.naturalWidth > 0,"
      " pictures: document.querySelectorAll('[data-kapanis=\"rejected\"] img').length}");
  ASSERT_TRUE(cell.is_object())
      << script("return document.querySelector('.kapanis-ozet').outerHTML").dump();
  EXPECT_EQ(cell["pictures"], 2) << cell.dump();
  EXPECT_EQ(cell["loaded"], true) << cell.dump();
  EXPECT_EQ(cell["w"], 48) << cell.dump();
  EXPECT_EQ(cell["h"], 27) << cell.dump();
  EXPECT_GT(cell["sheet"].get<int>(), 48)
      << "the whole sheet squeezed into one picture: " << cell.dump();
}

}  // namespace
