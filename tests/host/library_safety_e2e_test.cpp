// The library's safety net in the real window over a scanned library of
// three clips: a backup made through the save dialog and restored from the
// jobs and backups dialog, a job snapshot that brings a changed note back, a
// damaged library at start answered with the snapshot found in "isler" and
// then with a backup file chosen from the notice, and the storage page
// clearing the covers, which are made again.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <thread>

#include "app_window.h"
#include "db/sqlite.h"
#include "isler/snapshots.h"
#include "runtime/guarded.h"
#include "support/driver_session.h"
#include "support/lavfi.h"
#include "support/scanned_catalogue.h"

namespace {
using namespace corvak::testing::window;
namespace db = corvak::db;

// The sidebar count at this place: queue, all, maybe, rejected, foldered, delivered.
std::string count_at(int index) {
  return "(document.querySelectorAll('.kova-listesi .kova')[" + std::to_string(index) +
         "]?.querySelector('.sayi')?.textContent ?? '')";
}

std::string note_of(const fs::path& catalogue, const std::string& file_name) {
  auto opened = db::Connection::open(catalogue, db::OpenMode::ReadOnly);
  if (!opened) return "<" + opened.error().message + ">";
  auto note = opened->query_optional_text("SELECT note FROM files WHERE file_name = ?1", file_name);
  if (!note) return "<" + note.error().message + ">";
  return note->value_or("");
}

std::string quick_check(const fs::path& catalogue) {
  auto opened = db::Connection::open(catalogue, db::OpenMode::ReadOnly);
  if (!opened) return opened.error().message;
  auto answer = opened->query_optional_text("PRAGMA quick_check");
  if (!answer) return answer.error().message;
  return answer->value_or("");
}

// Clicks the button of the open dialog (or confirmation) with this text.
constexpr const char* kInDialog =
    "//div[@role='dialog' or @role='alertdialog']//button[normalize-space()='";

class LibrarySafety : public App {
 protected:
  void prepare_home() override {
    corvak::testing::scan_three_lavfi_clips_into_home(
        home_.path(), "UPDATE files SET note = 'ilk not' WHERE file_name = 'clip000.mp4'");
  }
  void click_in_dialog(const std::string& label) {
    click_xpath(std::string(kInDialog) + label + "']");
  }
  void open_jobs_dialog() {
    press(",", kCtrl);
    ASSERT_TRUE(wait_for("!!document.querySelector('#yedekler-satir')")) << log();
    click_xpath("//button[normalize-space()='Open jobs and backups']");
    ASSERT_TRUE(
        wait_for("!!document.querySelector('.isler-dialog') && "
                 "!document.querySelector('.isler-dialog')?.innerText.includes('Loading')"))
        << log();
  }
  // Restores through the summary and the replacing question; true once the page has the new
  // library.
  void confirm_restore() {
    ASSERT_TRUE(wait_for(
        "document.querySelector('[role=alertdialog]')?.innerText.includes('Restore this backup?')"))
        << script("return document.body.innerText").dump();
    click_in_dialog("Continue");
    ASSERT_TRUE(
        wait_for("document.querySelector('[role=alertdialog]')?.innerText.includes('Replace the "
                 "current library?')"));
    click_in_dialog("Replace library");
  }
  fs::path backup_file() const { return home_.path() / "yedekler" / "kitaplik.db"; }
};

class BackupAndRestore : public LibrarySafety {
 protected:
  // The save dialog answers the backup's place; the open dialog picks the same file.
  std::vector<std::string> extra_env() override {
    return {"CORVAK_TEST_DIALOG=" + backup_file().string() + ";" + backup_file().string()};
  }
};

TEST_F(BackupAndRestore, ABackupMadeInTheDialogBringsTheLibraryBack) {
  ASSERT_TRUE(wait_for(count_at(1) + " === '3' && " + count_at(3) + " === '0'")) << log();
  open_jobs_dialog();
  settled_screenshot("safety-jobs-dialog");
  click_xpath(
      "//div[contains(@class,'isler-dialog')]//button[normalize-space()='Back up the library…']");
  ASSERT_TRUE(wait_for(
      "document.querySelector('.isler-dialog')?.innerText.includes('Backup saved with 3 clips')"))
      << script("return document.querySelector('.isler-dialog')?.innerText").dump() << log();
  settled_screenshot("safety-backup-saved");
  ASSERT_TRUE(fs::exists(backup_file()));
  const std::string saved = read_file(backup_file());
  const json state = invoke("backup_state");
  ASSERT_TRUE(state.contains("ok")) << state.dump();
  ASSERT_TRUE(state["ok"]["son"].is_number()) << state.dump();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_LE(std::abs(now - state["ok"]["son"].get<std::int64_t>()), 120) << state.dump();
  EXPECT_EQ(quick_check(backup_file()), "ok");

  press("\uE00C");  // Escape closes the dialog, then Settings
  ASSERT_TRUE(wait_for("!document.querySelector('.isler-dialog')"));
  press("\uE00C");
  ASSERT_TRUE(wait_for("!document.querySelector('#yedekler-satir')"));
  // reject the clip under the cursor with the keyboard
  script("document.querySelector('.kart')?.focus()");
  press("r");
  ASSERT_TRUE(wait_for(count_at(3) + " === '1'")) << log();

  open_jobs_dialog();
  click_xpath(
      "//div[contains(@class,'isler-dialog')]//button[normalize-space()='Restore from a file…']");
  confirm_restore();
  // The start-up cover pass holds the change flag for its round (about a
  // minute on a loaded machine): a restore asked for meanwhile is refused
  // with "Try again in a moment" and the question stays open, so the user
  // tries again, as here.
  const std::string closed =
      "!document.querySelector('.isler-dialog') && !document.querySelector('[role=alertdialog]')";
  const std::string busy =
      "!!document.querySelector('[role=alertdialog]')?.innerText.includes('Try again in a moment')";
  for (int tries = 0;
       tries < 60 && wait_for("(" + closed + ") || " + busy) && script("return " + busy) == true;
       ++tries) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    click_in_dialog("Replace library");
  }
  ASSERT_TRUE(wait_for(closed)) << script("return document.body.innerText").dump() << log();
  ASSERT_TRUE(wait_for(count_at(3) + " === '0' && " + count_at(1) +
                       " === '3' && document.querySelectorAll('.kart').length === 3"))
      << log();
  EXPECT_EQ(script("return document.querySelectorAll('.kart.kart-reject').length"), 0);
  settled_screenshot("safety-restored");
  const json stats = invoke("library_stats");
  ASSERT_TRUE(stats.contains("ok")) << stats.dump();
  EXPECT_EQ(stats["ok"]["reddedilen"], 0) << stats.dump();
  // the backup was copied, never worked on
  EXPECT_EQ(read_file(backup_file()), saved);
  EXPECT_TRUE(fs::exists(data() / "Corvak-onceki.db"));
}

class SnapshotRestore : public LibrarySafety {};

TEST_F(SnapshotRestore, ASnapshotBringsAChangedNoteBack) {
  ASSERT_TRUE(wait_for(count_at(1) + " === '3'")) << log();
  const fs::path live = data() / "corvak.db";
  ASSERT_EQ(note_of(live, "clip000.mp4"), "ilk not");
  open_jobs_dialog();
  script("const f = document.querySelector('.guvenlik-ad input'); f.focus();");
  type("ilk kurgu");
  click_xpath("//div[contains(@class,'isler-dialog')]//button[normalize-space()='Save snapshot']");
  ASSERT_TRUE(wait_for("document.querySelector('.isler-liste')?.innerText.includes('ilk kurgu')"))
      << script("return document.querySelector('.isler-dialog')?.innerText").dump() << log();
  settled_screenshot("safety-snapshot-saved");

  std::int64_t id = 0;
  {
    auto opened = db::Connection::open(live, db::OpenMode::ReadOnly);
    ASSERT_TRUE(opened);
    auto found = opened->query_int64("SELECT id FROM files WHERE file_name = 'clip000.mp4'");
    ASSERT_TRUE(found);
    id = *found;
  }
  const json changed = invoke("set_note", {{"ids", json::array({id})}, {"note", "yeni not"}});
  ASSERT_TRUE(changed.contains("ok")) << changed.dump();
  ASSERT_EQ(note_of(live, "clip000.mp4"), "yeni not");

  click_xpath(
      "//ul[contains(@class,'isler-liste')]//li[contains(., 'ilk "
      "kurgu')]//button[normalize-space()='Restore']");
  confirm_restore();
  ASSERT_TRUE(wait_for(
      "!document.querySelector('.isler-dialog') && !document.querySelector('[role=alertdialog]')"))
      << script("return document.body.innerText").dump() << log();
  ASSERT_TRUE(wait_for(count_at(1) + " === '3'")) << log();
  EXPECT_EQ(note_of(live, "clip000.mp4"), "ilk not");
  settled_screenshot("safety-snapshot-restored");
}

class DamagedAtStart : public LibrarySafety {
 protected:
  void prepare_home() override {
    LibrarySafety::prepare_home();
    if (HasFatalFailure()) return;
    // a backup file of the same library, and an unlabelled snapshot of it in "isler"
    fs::create_directories(backup_file().parent_path());
    fs::copy_file(data() / "corvak.db", backup_file());
    corvak::testing::ScopedEnv data_home("XDG_DATA_HOME", (home_.path() / "data").string());
    corvak::testing::ScopedEnv state_home("XDG_STATE_HOME", (home_.path() / "state").string());
    auto opened = db::open_catalogue(data() / "corvak.db");
    ASSERT_TRUE(opened) << opened.error().text();
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const auto snapshot = corvak::isler::take_job_snapshot(*opened, now - 3600, std::nullopt);
    ASSERT_TRUE(snapshot.has_value()) << read_file(home_.path() / "state/Corvak/corvak.log");
    snapshot_ = snapshot->yol;
  }
  // Runs once the home is ready and just before the application starts (after
  // the update answer was written into the catalogue): the catalogue's middle
  // is overwritten page by page until its quick check no longer passes.
  std::vector<std::string> extra_env() override {
    damage_catalogue();
    return {"CORVAK_TEST_DIALOG=" + backup_file().string()};
  }
  void damage_catalogue() {
    const fs::path path = data() / "corvak.db";
    const auto size = fs::file_size(path);
    constexpr std::uintmax_t kPage = 4096;
    for (std::uintmax_t at = (size / 2 / kPage) * kPage;
         at + kPage <= size && quick_check(path) == "ok"; at += kPage) {
      std::fstream raw(path, std::ios::in | std::ios::out | std::ios::binary);
      raw.seekp(static_cast<std::streamoff>(at));
      const std::string garbage(kPage, '\x5a');
      raw.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    damaged_ = quick_check(path) != "ok";
  }
  std::string snapshot_;
  bool damaged_ = false;
};

TEST_F(DamagedAtStart, TheSnapshotIsOfferedAndTheNoticeRestoresABackupFile) {
  ASSERT_TRUE(damaged_);
  // the empty library in place of the damaged one has no update answer yet
  ASSERT_TRUE(
      invoke("set_setting", {{"key", "updates.check_enabled"}, {"value", "0"}}).contains("ok"));
  fs::path set_aside;
  for (const auto& entry : fs::directory_iterator(data()))
    // the set-aside library, not its -wal or -shm moved beside it
    if (entry.path().filename().string().starts_with("Corvak-bozuk-") &&
        entry.path().extension() == ".db")
      set_aside = entry.path();
  ASSERT_FALSE(set_aside.empty()) << log();

  ASSERT_TRUE(wait_for(
      "document.querySelector('[role=dialog]')?.innerText.includes('The library was damaged') && "
      "document.querySelector('[role=dialog]')?.innerText.includes('holds 3 clips')"))
      << script("return document.body.innerText").dump() << log();
  EXPECT_EQ(
      script("return document.querySelector('[role=dialog]').innerText.includes(arguments[0])",
             json::array({set_aside.string()})),
      true);
  settled_screenshot("safety-damaged-offer");
  click_in_dialog("Restore snapshot");
  ASSERT_TRUE(wait_for(
      "document.querySelector('[role=alertdialog]')?.innerText.includes('Restore the snapshot?')"));
  click_in_dialog("Replace library");
  ASSERT_TRUE(
      wait_for("!document.querySelector('[role=alertdialog]') && "
               "document.querySelectorAll('.kart').length === 3"))
      << script("return document.body.innerText").dump() << log();
  // the count beside the cards follows them a moment later
  EXPECT_TRUE(wait_for(count_at(1) + " === '3'")) << script("return " + count_at(1)).dump();
  settled_screenshot("safety-damaged-restored");
  // the damaged file stays where it was set aside
  EXPECT_TRUE(fs::exists(set_aside));

  // The critical notice's button asks for a backup file and restores it.
  script("document.querySelector('button.zil').click()");
  ASSERT_TRUE(wait_for("!!document.querySelector('.bildirim-panel')"));
  click_xpath(
      "//div[contains(@class,'bildirim-panel')]//button[normalize-space()='Restore a backup']");
  confirm_restore();
  ASSERT_TRUE(
      wait_for("!document.querySelector('[role=alertdialog]') && "
               "document.querySelectorAll('.kart').length === 3"))
      << script("return document.body.innerText").dump() << log();
  EXPECT_TRUE(log().find("katalog yedekten yüklendi") != std::string::npos) << log();
  EXPECT_EQ(quick_check(data() / "corvak.db"), "ok");
  EXPECT_EQ(note_of(data() / "corvak.db", "clip000.mp4"), "ilk not");
  EXPECT_TRUE(fs::exists(set_aside));
  settled_screenshot("safety-damaged-backup-restored");
}

class StoragePage : public App {
 protected:
  // The driver imports the clips and stays until their covers are made.
  void prepare_home() override {
    const fs::path card = home_.path() / "kart";
    const auto clips = corvak::testing::make_lavfi_clips(card, 3);
    ASSERT_EQ(clips.size(), 3u) << "ffmpeg could not make clips";
    // the cut leaves a spare piece beyond the ones asked for
    for (const auto& entry : fs::directory_iterator(card))
      if (std::find(clips.begin(), clips.end(), entry.path()) == clips.end())
        fs::remove(entry.path());
    corvak::testing::DriverSession driver(home_.path());
    ASSERT_TRUE(driver.started());
    const json answer = driver.import_folder(1, card);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver.log();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (covers().size() < 3 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_GE(covers().size(), 3u) << driver.log();
    EXPECT_EQ(driver.close(), 0);
  }
  // Full cover files with their inode numbers and change times (the smaller card covers are made at
  // start only). A file made again may take the inode number its old self freed, so the time says
  // it is new.
  std::map<std::string, std::pair<ino_t, std::int64_t>> covers() const {
    std::map<std::string, std::pair<ino_t, std::int64_t>> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(data() / "thumbs", ec)) {
      struct stat st {};
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".jpg") && !name.ends_with(".kart.jpg") &&
          ::stat(entry.path().c_str(), &st) == 0)
        found[name] = {st.st_ino,
                       std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec};
    }
    return found;
  }
  static constexpr const char* kThumbsRow =
      "document.querySelector('[data-onbellek=thumbs] .depolama-boyut')?.textContent ?? ''";
};

// The clips have frame sheets, which gave them their covers: clearing the covers leaves the sheets,
// and the repair makes every missing cover again.
TEST_F(StoragePage, ClearingTheCoversEmptiesTheirFolderAndMakesThemAgain) {
  ASSERT_TRUE(wait_for("document.querySelectorAll('.kart img.kart-kapak').length === 3")) << log();
  const auto before = covers();
  // the usage question can come back over a home the driver filled; it is answered as at start
  if (script("return !!document.querySelector('.olcum-soru')") == true)
    click_xpath("//button[normalize-space()='No, thanks']");
  ASSERT_TRUE(wait_for("!document.querySelector('.olcum-soru')"));
  press(",", kCtrl);
  ASSERT_TRUE(wait_for("(" + std::string(kThumbsRow) + ").includes('files') && !(" + kThumbsRow +
                       ").startsWith('0 B')"))
      << script("return document.querySelector('.depolama')?.innerText").dump() << log();
  const json measured = invoke("cache_summary");
  ASSERT_TRUE(measured.contains("ok")) << measured.dump();
  std::uint64_t thumbs_files = 0;
  for (const auto& row : measured["ok"])
    if (row["id"] == "thumbs") thumbs_files = row["dosya"].get<std::uint64_t>();
  ASSERT_GE(thumbs_files, 3u);
  const std::string shown = script("return " + std::string(kThumbsRow)).get<std::string>();
  EXPECT_TRUE(shown.ends_with("· " + std::to_string(thumbs_files) + " files")) << shown;
  script("document.querySelector('.depolama').scrollIntoView()");
  settled_screenshot("safety-storage-before");
  const std::string size_before = shown.substr(0, shown.find(" ·"));

  click_xpath("//li[@data-onbellek='thumbs']//button");
  ASSERT_TRUE(wait_for("document.querySelector('.depolama')?.innerText.includes('" + size_before +
                       " freed.')"))
      << script("return document.querySelector('.depolama')?.innerText").dump() << log();
  // every cover is a new file: the old ones were removed and made again, and the cards show them
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  auto after = covers();
  auto all_new = [&] {
    if (after.size() < before.size()) return false;
    for (const auto& [name, identity] : before)
      if (after.count(name) && after[name] == identity) return false;
    return true;
  };
  while (!all_new() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    after = covers();
  }
  EXPECT_TRUE(all_new()) << log();
  ASSERT_TRUE(wait_for(
      "!document.querySelector('.depolama')?.innerText.includes('Making the covers again') && "
      "document.querySelectorAll('.kart img.kart-kapak').length === 3 && "
      "[...document.querySelectorAll('.kart img.kart-kapak')].every(i => i.complete && "
      "i.naturalWidth > 0)"))
      << script(
             "return document.querySelector('.depolama')?.innerText + ' || ' + "
             "[...document.querySelectorAll('.kart')].map(k => k.outerHTML.slice(0, 300)).join(' | "
             "')")
             .dump();
  ASSERT_TRUE(wait_for("!(" + std::string(kThumbsRow) + ").startsWith('0 B')"));
  settled_screenshot("safety-storage-after");
}

}  // namespace
