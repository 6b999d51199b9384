// A project for an editing application added to a delivery in the real
// window: corvak-driver imported a card whose clips were then delivered, the
// page opens the project dialog for that delivery, and the project file it
// writes lands in the delivery folder as a valid document.
#include <fstream>

#include "app_window.h"
#include "db/sqlite.h"
#include "karma/karma.h"
#include "mhl/mhl.h"
#include "support/driver_session.h"
#include "support/lavfi.h"

namespace {
using namespace corvak::testing::window;

// Fixture for the tests below. prepare_home leaves a catalogue with three imported clips, a
// delivery folder holding a copy of each, and the export rows that tie the two together. The tests
// drive the page through its own events and judge it by the rendered text and the files on disk.
class LinkProject : public App {
 protected:
  // The folder name matters: with no name typed in the dialog, the project files come out as
  // Trip.fcpxml and Trip.xml. This only builds the path; prepare_home creates the folder.
  fs::path delivery() const { return home_.path() / "teslim" / "Trip"; }

  void prepare_home() override {
    const fs::path card = home_.path() / "kart";
    const auto clips = corvak::testing::make_exact_lavfi_clips(card, 3);
    ASSERT_EQ(clips.size(), 3u) << "ffmpeg could not make clips";
    corvak::testing::DriverSession driver(home_.path());
    ASSERT_TRUE(driver.started());
    ASSERT_TRUE(driver.import_folder(1, card).contains("ok")) << driver.log();
    // The driver session ends before corvak.db is opened directly below, so the import is finished
    // and its rows can be looked up by path.
    EXPECT_EQ(driver.close(), 0);
    // The delivery as an export records it: copies and their rows.
    auto db = corvak::db::Connection::open(data() / "corvak.db", corvak::db::OpenMode::ReadWrite);
    ASSERT_TRUE(db);
    // Id 1 is the export that the items below refer to through SELECT 1, and the count of 3 agrees
    // with the clips. Where the copies really lie is told by each item's new_path.
    ASSERT_TRUE(db->exec(
        "INSERT INTO exports (id, dest_root, mode, ran_at, count) VALUES (1, '/t', 'copy', 1, 3)"));
    fs::create_directories(delivery());
    for (const auto& clip : clips) {
      const fs::path copy = delivery() / clip.filename();
      fs::copy_file(clip, copy);
      // The file id comes from the catalogue by the clip's path. A path it does not hold would
      // insert zero rows without an SQL error; the id lookup that follows is what stops the test
      // then.
      ASSERT_TRUE(
          db->execute("INSERT INTO export_items (export_id, file_id, old_path, new_path) "
                      "SELECT 1, id, path, ?2 FROM files WHERE path = ?1",
                      clip.string(), copy.string()));
      auto id = db->query_int64("SELECT id FROM files WHERE path = ?1", clip.string());
      ASSERT_TRUE(id);
      ids_.push_back(*id);
    }
  }

  // Takes an XPath, so that buttons and labels can be found by their visible text. A failed
  // assertion in here returns from click alone: the calling test runs on, and its next wait fails
  // too.
  void click(const std::string& xpath) {
    const json found =
        http(port_, "POST", session_ + "/element", {{"using", "xpath"}, {"value", xpath}});
    ASSERT_TRUE(found.contains("value") && found["value"].is_object()) << found.dump();
    // WebDriver wraps the element id in an object under a fixed, long key; taking the first value
    // avoids spelling that key out.
    const std::string id = found["value"].begin().value().get<std::string>();
    http(port_, "POST", session_ + "/element/" + id + "/click", json::object());
  }

  // The hash-list screen opened on the delivery and its verification run:
  // the result's text, "" when it never came.
  std::string verify_in_screen(const std::string& shot) {
    script("window.dispatchEvent(new CustomEvent('corvak:mhl-dogrula', {detail: arguments[0]}))",
           json::array({delivery().string()}));
    if (!wait_for("document.querySelector('.mhl-ekran')")) {
      // ADD_FAILURE with a return, because googletest's fatal assertions need a void function and
      // this one returns text.
      ADD_FAILURE() << script("return document.body.innerText").dump();
      return "";
    }
    click("//div[contains(@class,'mhl-klasor')]//button[normalize-space()='Verify']");
    if (!wait_for("document.querySelector('.mhl-sonuc')")) {
      ADD_FAILURE() << script("return document.body.innerText").dump() << log();
      return "";
    }
    settled_screenshot(shot);
    return script("return document.querySelector('.mhl-sonuc').innerText").get<std::string>();
  }

  std::vector<std::int64_t> ids_;
};

TEST_F(LinkProject, TheDialogWritesAProjectIntoTheDeliveryFolder) {
  ASSERT_TRUE(wait_for("document.querySelector('.app')")) << log();
  // The outer array is the script's argument list; its one object arrives as arguments[0] and
  // becomes the event's detail. Passing the path this way needs no quoting inside the script.
  script("window.dispatchEvent(new CustomEvent('corvak:link-proje', {detail: arguments[0]}))",
         json::array({{{"ids", ids_}, {"hedef", delivery().string()}}}));
  ASSERT_TRUE(wait_for("document.querySelector('.link-proje')"))
      << script("return document.body.innerText").dump();
  settled_screenshot("link-project-form");
  click("//label[normalize-space()='DaVinci Resolve']/input");
  click("//button[normalize-space()='Create project']");
  ASSERT_TRUE(wait_for("document.querySelector('.link-proje .sonuc-satirlar')"))
      << script("return document.body.innerText").dump() << log();
  settled_screenshot("link-project-written");
  const std::string text =
      script("return document.querySelector('.link-proje .sonuc-satirlar').innerText")
          .get<std::string>();
  EXPECT_NE(text.find("Written: Trip.fcpxml"), std::string::npos) << text;
  EXPECT_NE(text.find("Clips: 3 · scenes: 0 · timelines: 1"), std::string::npos) << text;
  // Fatal, because the validation below reads this file.
  ASSERT_TRUE(fs::exists(delivery() / "Trip.fcpxml"));
  EXPECT_TRUE(fs::exists(delivery() / "Trip — Resolve.csv"));
  // Checks the document against the DTD kept with the fixtures, not just for well-formed XML. The
  // quotes keep paths with spaces whole; a missing xmllint also gives a nonzero status and fails
  // the test.
  const std::string lint = "xmllint --noout --dtdvalid '" + std::string(CORVAK_SOURCE_DIR) +
                           "/tests/fixtures/link/fcpxml.dtd' '" +
                           (delivery() / "Trip.fcpxml").string() + "'";
  EXPECT_EQ(std::system(lint.c_str()), 0);

  // The same delivery again, for another application.
  click("//button[normalize-space()='Prepare for another application']");
  click("//label[normalize-space()='Premiere Pro']/input");
  click("//button[normalize-space()='Create project']");
  ASSERT_TRUE(wait_for("document.querySelector('.link-proje .sonuc-satirlar')")) << log();
  // The second project differs from the first by its extension, so both can lie side by side in
  // the delivery.
  EXPECT_TRUE(fs::exists(delivery() / "Trip.xml"));
}

// The delivery has a hash history, as an export writes it: a project whose
// name no FAT or exFAT drive takes is written under the name the dialog then
// shows, it joins the history, and the hash-list screen finds every file
// intact and lists apart the one entry in a format it cannot check.
TEST_F(LinkProject, AProjectJoinsTheDeliverysHashHistoryUnderTheNameShown) {
  // Built before the ascmhl folder and notes.txt exist, so the loop meets just the three copies.
  // It does not filter out folders, so keep it ahead of those steps.
  std::vector<corvak::mhl::MhlRecord> records;
  for (const auto& e : fs::directory_iterator(delivery())) {
    std::ifstream in(e.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    records.push_back({std::nullopt, e.path().filename().string(),
                       corvak::hex16(corvak::xxh64_of(bytes)), bytes.size()});
  }
  ASSERT_TRUE(corvak::mhl::write_mhl_manifest(delivery(), records, 1741947302, std::nullopt,
                                              corvak::mhl::mhl_ignore_patterns(delivery())));
  // A second generation whose single entry has a SHA-256 hash only. The digest 00 could not match
  // any file, so the entry must end up as not checked rather than changed.
  std::ofstream(delivery() / "ascmhl" / "0002_Trip_2025-03-15_100000Z.mhl")
      << "<hashlist xmlns=\"urn:ASC:MHL:v2.0\" version=\"2.0\"><hashes><hash><path>notes.txt</path>"
         "<sha256 action=\"original\">00</sha256></hash></hashes></hashlist>";
  // The file has to exist, or its entry could be reported as missing.
  std::ofstream(delivery() / "notes.txt") << "notes";

  ASSERT_TRUE(wait_for("document.querySelector('.app')")) << log();
  script("window.dispatchEvent(new CustomEvent('corvak:link-proje', {detail: arguments[0]}))",
         json::array({{{"ids", ids_}, {"hedef", delivery().string()}}}));
  ASSERT_TRUE(wait_for("document.querySelector('.link-proje input[type=text]')")) << log();
  script("document.querySelector('.link-proje input[type=text]').select()");
  click("//div[contains(@class,'link-proje')]//input[@type='text']");
  // Selected again because the click that gives the field focus can drop the selection; the typed
  // name must replace the suggested one, not be added to it.
  script("document.querySelector('.link-proje input[type=text]').select()");
  type("Tek <1> & \"bir\"");
  click("//button[normalize-space()='Create project']");
  ASSERT_TRUE(wait_for("document.querySelector('.link-proje .sonuc-satirlar')"))
      << script("return document.body.innerText").dump() << log();
  settled_screenshot("link-project-safe-name");
  const std::string text =
      script("return document.querySelector('.link-proje .sonuc-satirlar').innerText")
          .get<std::string>();
  // Each of < > and the double quotes turns into a hyphen while & stays, so Tek <1> & "bir"
  // becomes Tek -1- & -bir-.
  EXPECT_NE(text.find("Written: Tek -1- & -bir-.fcpxml"), std::string::npos) << text;
  ASSERT_TRUE(fs::exists(delivery() / "Tek -1- & -bir-.fcpxml"));
  click("//button[normalize-space()='Done']");

  const std::string verified = verify_in_screen("mhl-verified-with-project");
  // Five files are three clips, notes.txt and the new project. All but notes.txt match, which
  // gives 4 of 5 and shows that the project entered the history.
  EXPECT_NE(verified.find("4 of 5 files match their hash list."), std::string::npos) << verified;
  EXPECT_NE(verified.find("Not checked · 1"), std::string::npos) << verified;
  EXPECT_NE(verified.find("notes.txt"), std::string::npos) << verified;
  EXPECT_EQ(verified.find("Changed"), std::string::npos) << verified;
  EXPECT_EQ(verified.find("Missing"), std::string::npos) << verified;
}

// A delivery whose history another offload tool wrote: a hash entry for
// every folder, and a clip renamed since. The screen finds every file intact
// and has nothing to list as not checked or missing.
TEST_F(LinkProject, AnotherToolsHistoryWithFoldersAndARenameVerifiesWhole) {
  fs::create_directories(delivery() / "DCIM" / "100");
  std::ofstream(delivery() / "DCIM" / "100" / "IMG_0001.JPG") << "a still";
  std::vector<std::string> clips;
  // Not recursive and limited to regular files, so the still under DCIM is left out and three
  // clips remain.
  for (const auto& e : fs::directory_iterator(delivery()))
    if (e.is_regular_file()) clips.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting settles which clip is clips[0], the one renamed later.
  std::ranges::sort(clips);
  ASSERT_EQ(clips.size(), 3u);
  // Reads the file at the moment of the call, so a path must exist under that name when its entry
  // is built.
  auto hash_of = [&](const std::string& path) {
    std::ifstream in(delivery() / path, std::ios::binary);
    return corvak::hex16(corvak::xxh64_of(std::string((std::istreambuf_iterator<char>(in)), {})));
  };
  auto entry = [&](const std::string& path, const std::string& action,
                   const std::string& previous = "") {
    return "<hash><path>" + path + "</path><xxh64 action=\"" + action + "\">" + hash_of(path) +
           "</xxh64>" + (previous.empty() ? "" : "<previousPath>" + previous + "</previousPath>") +
           "</hash>";
  };
  auto manifest = [](const std::string& name, const std::string& hashes) {
    std::ofstream(name)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\"><creatorinfo>"
           "<creationdate>2026-12-28T09:00:00+00:00</creationdate><hostname>dit</hostname>"
           "<tool version=\"1.1\">reference</tool></creatorinfo><processinfo><process>in-place"
           "</process></processinfo><hashes>"
        << hashes << "</hashes></hashlist>\n";
  };
  const fs::path history = delivery() / "ascmhl";
  fs::create_directories(history);
  std::string first;
  for (const auto& clip : clips) first += entry(clip, "original");
  // One folder entry carries made-up hashes and the other none at all; neither may count as a file
  // or be reported.
  first += entry("DCIM/100/IMG_0001.JPG", "original") +
           "<directoryhash><path>DCIM</path><content><xxh64>1111222233334444</xxh64></content>"
           "<structure><xxh64>5555666677778888</xxh64></structure></directoryhash>"
           "<directoryhash><path>DCIM/100</path><content/><structure/></directoryhash>";
  manifest((history / "0001_Trip_2026-12-28_090000Z.mhl").string(), first);
  // The first manifest's entries were hashed under the old names, so the rename comes after them
  // and before the second manifest, which hashes the new name. From here on, only previousPath
  // links the two.
  fs::rename(delivery() / clips[0], delivery() / ("renamed-" + clips[0]));
  manifest((history / "0002_Trip_2026-12-28_090100Z.mhl").string(),
           entry("renamed-" + clips[0], "verified", clips[0]) +
               "<directoryhash><path>DCIM</path><content/><structure/></directoryhash>");

  ASSERT_TRUE(wait_for("document.querySelector('.app')")) << log();
  const std::string verified = verify_in_screen("mhl-other-tool-history");
  // Three clips and the still make four. The renamed clip counts once; without the link its old
  // path would be left as a missing fifth.
  EXPECT_NE(verified.find("All 4 files match their hash list."), std::string::npos) << verified;
  // DCIM is among the absent words because a folder entry listed as a problem would show that
  // name.
  for (const char* absent : {"Not checked", "Missing", "Changed", "DCIM"})
    EXPECT_EQ(verified.find(absent), std::string::npos) << absent << ": " << verified;
}

}  // namespace
