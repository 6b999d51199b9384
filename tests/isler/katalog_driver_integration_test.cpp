// The catalogue commands through corvak-driver, as the page calls them.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>

#include "db/catalogue_open.h"
#include "db/settings.h"
#include "fixture_support.h"
#include "support/driver_run.h"

namespace {
namespace fs = std::filesystem;
using corvak::isler::testing::make_catalogue;
using corvak::testing::read_file;
using corvak::testing::TempDir;
using corvak::testing::write_file;

// Sends JSON requests to the driver and checks its answers, its events and the files it leaves
// behind. A test builds its catalogue first, then passes one or more batches of calls; each answer
// is found again by its id. Later batches work on the data folder as the earlier ones left it, so
// the order of the runs matters. Between runs, the tests open the catalogue read-only to compare
// it with what was answered.
struct DriverRun : corvak::testing::DriverRun {
  // Returns the first line with this id, or a JSON null. contains("ok") is false on null, so a
  // missing answer fails those checks like an error answer does.
  nlohmann::json answer(int id) const {
    for (const auto& line : lines) {
      if (line.contains("id") && line["id"] == id) return line;
    }
    return nullptr;
  }
  std::vector<nlohmann::json> events(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (const auto& line : lines) {
      // Lines without an event field, such as answers, read as an empty name here and are passed
      // over.
      if (line.value("event", "") == name) out.push_back(line["payload"]);
    }
    return out;
  }
};

class KatalogDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(data()); }
  fs::path data() const { return home_.path() / "data" / "com.nalvoworks.corvak"; }
  fs::path home() const { return home_.path(); }

  DriverRun run(const std::vector<nlohmann::json>& requests) {
    // Aggregate initialisation puts the result into the base part, so this relies on DriverRun
    // staying an aggregate.
    return DriverRun{corvak::testing::run_driver(home_.path(), requests)};
  }
  static nlohmann::json call(int id, const std::string& cmd,
                             nlohmann::json args = nlohmann::json::object()) {
    return {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
  }
  // Dereferences without checking, so the live catalogue must exist and be readable.
  std::int64_t live_files() {
    auto db = corvak::db::open_catalogue_read_only(data() / "corvak.db");
    return *db->query_int64("SELECT count(*) FROM files");
  }

  TempDir home_;
};

TEST_F(KatalogDriverTest, BackupsSnapshotsAndTheirState) {
  make_catalogue(data() / "corvak.db", "a", 4, 2, 1);
  write_file(home() / "metin.db", "metin\n");
  write_file(home() / "var.db", "eski");
  // The name holds an apostrophe, a space and letters outside ASCII, and it has to come back
  // unchanged in the answer and work again as an input path.
  const std::string dest = (home() / "o'nun yedeği.db").string();
  // The questions about earlier copies, snapshots and backup state come before backup_catalog,
  // while there is nothing to report. The backup itself goes to the home folder, outside the data
  // folder.
  auto first = run({
      call(1, "backup_name", {{"dir", home().string()}}),
      call(2, "inspect_backup", {{"path", (home() / "metin.db").string()}}),
      call(3, "previous_catalog"),
      call(4, "archived_job"),
      call(5, "corrupt_catalog"),
      call(6, "job_delete", {{"name", "../corvak.db"}}),
      call(7, "backup_state"),
      call(8, "cache_summary"),
      call(9, "permanent_shelves"),
      call(10, "backup_catalog", {{"dest", dest}}),
      call(11, "restore_previous"),
      call(12, "catalog_recovery_backup"),
      call(13, "backup_catalog", {{"dest", (home() / "var.db").string()}}),
  });
  ASSERT_EQ(first.status, 0);
  EXPECT_TRUE(first.answer(1)["ok"].get<std::string>().starts_with("Corvak-yedek-"));
  EXPECT_EQ(first.answer(2)["err"], "Bu dosya bir Corvak kataloğu değil.");
  EXPECT_EQ(first.answer(3)["ok"], nullptr);
  EXPECT_EQ(first.answer(4)["ok"], nullptr);
  EXPECT_EQ(first.answer(5)["ok"], nullptr);
  // A name that climbs out of the snapshot folder is answered as not found. The live catalogue it
  // points at survives, as the 4 clips in answer 10 show.
  EXPECT_EQ(first.answer(6)["err"], "İş bulunamadı.");
  EXPECT_EQ(first.answer(7)["ok"],
            (nlohmann::json{{"son", nullptr}, {"arsiv_adet", 0}, {"arsiv_bayt", 0}}));
  EXPECT_EQ(first.answer(8)["ok"].size(), 5u);
  EXPECT_EQ(first.answer(9)["ok"].size(), 8u);
  EXPECT_EQ(first.answer(10)["ok"]["yol"], dest);
  EXPECT_EQ(first.answer(10)["ok"]["bilgi"]["klip"], 4);
  EXPECT_EQ(first.answer(10)["ok"]["onceki"], nullptr);
  EXPECT_EQ(first.answer(11)["err"], "corvak:error:{\"key\":\"error.backend.previous_missing\"}");
  EXPECT_EQ(first.answer(12)["ok"], nullptr);
  EXPECT_EQ(first.answer(13)["err"], "Bu adda bir dosya zaten var.");
  // The refused backup must also leave the existing file's contents as they were.
  EXPECT_EQ(read_file(home() / "var.db"), "eski");

  auto inspected = run({call(1, "inspect_backup", {{"path", dest}})});
  EXPECT_EQ(inspected.answer(1)["ok"]["klip"], 4);
  EXPECT_EQ(inspected.answer(1)["ok"]["karar"], 2);
  EXPECT_EQ(inspected.answer(1)["ok"]["koleksiyon"], 1);

  auto created = run({call(1, "job_create", {{"label", "Önemli: ilk kurgu"}})});
  ASSERT_TRUE(created.answer(1).contains("ok")) << created.answer(1);
  const auto snapshot = created.answer(1)["ok"];
  // The colon is replaced by a space and the space after it is kept, which gives two in a row.
  EXPECT_EQ(snapshot["etiket"], "Önemli  ilk kurgu");
  EXPECT_EQ(snapshot["klip"], 4);
  EXPECT_EQ(snapshot["okunamaz"], false);

  auto listed = run({call(1, "backup_state"), call(2, "job_history")});
  const auto state = listed.answer(1)["ok"];
  EXPECT_EQ(state["arsiv_adet"], 1);
  {
    auto db = corvak::db::open_catalogue_read_only(data() / "corvak.db");
    const auto stored = corvak::db::read_setting(*db, "ui.catalogBackupAt");
    ASSERT_TRUE(stored);
    // Only a lower bound: son may also be later than the stored setting.
    EXPECT_GE(state["son"].get<std::int64_t>(), std::stoll(*stored));
  }
  ASSERT_EQ(listed.answer(2)["ok"].size(), 1u);
  EXPECT_EQ(listed.answer(2)["ok"][0]["ad"], snapshot["ad"]);

  // A file that is not a snapshot, placed in the snapshot folder to show that clearing passes over
  // it.
  write_file(data() / "isler" / "notlar.txt", "x");
  auto cleared = run({call(1, "job_delete", {{"name", snapshot["ad"]}}), call(2, "job_clear_all")});
  EXPECT_EQ(cleared.answer(1)["ok"], nullptr);
  // The only snapshot went with job_delete, so nothing is left to count, and the text file does
  // not count either.
  EXPECT_EQ(cleared.answer(2)["ok"], 0);
  EXPECT_TRUE(fs::exists(data() / "isler" / "notlar.txt"));
}

TEST_F(KatalogDriverTest, RestoreThePreviousAndASnapshot) {
  // The two catalogues differ in every count and in ui.tema, so a figure of 4 or 7 tells which one
  // is being looked at.
  make_catalogue(data() / "corvak.db", "a", 4, 2, 1, {{"ui.tema", "acik"}});
  make_catalogue(home() / "b.db", "b", 7, 3, 2, {{"ui.tema", "koyu"}});
  auto restored = run({call(1, "restore_backup", {{"path", (home() / "b.db").string()}})});
  ASSERT_TRUE(restored.answer(1).contains("ok")) << restored.answer(1);
  EXPECT_EQ(restored.answer(1)["ok"]["bilgi"]["klip"], 7);
  EXPECT_EQ(restored.answer(1)["ok"]["onceki"], (data() / "Corvak-onceki.db").string());
  const auto changed = restored.events("katalog-degisti");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["klipleri_koru"], false);
  EXPECT_EQ(live_files(), 7);
  {
    auto db = corvak::db::open_catalogue_read_only(data() / "corvak.db");
    // B carries koyu, yet the live value stays: this setting is not taken over from the restored
    // file.
    EXPECT_EQ(corvak::db::read_setting(*db, "ui.tema"), "acik");
  }

  // previous_catalog is asked first, while the kept copy is still A with its 4 clips.
  // restore_previous then exchanges the two, so the next run finds B with 7 in that place.
  auto back = run({call(1, "previous_catalog"), call(2, "restore_previous")});
  EXPECT_EQ(back.answer(1)["ok"]["klip"], 4);
  ASSERT_TRUE(back.answer(2).contains("ok")) << back.answer(2);
  EXPECT_EQ(live_files(), 4);

  auto history = run({call(1, "previous_catalog"), call(2, "job_history")});
  EXPECT_EQ(history.answer(1)["ok"]["klip"], 7);
  const auto snapshots = history.answer(2)["ok"];
  // One snapshot for each of the two restores so far, newest first.
  ASSERT_EQ(snapshots.size(), 2u);
  // The newest snapshot is of B, taken just before A came back.
  auto from_snapshot = run({call(1, "job_restore", {{"name", snapshots[0]["ad"]}}),
                            call(2, "job_restore", {{"name", "a/b.db"}})});
  ASSERT_TRUE(from_snapshot.answer(1).contains("ok")) << from_snapshot.answer(1);
  // A name with a folder separator is refused, so the 7 files below come from the first call
  // alone.
  EXPECT_EQ(from_snapshot.answer(2)["err"], "İş bulunamadı.");
  EXPECT_EQ(live_files(), 7);
}

TEST_F(KatalogDriverTest, ResetAndCacheClearing) {
  make_catalogue(data() / "corvak.db", "a", 3, 2, 1);
  write_file(data() / "proxies" / "a.mp4", std::string(5000, 'x'));
  // Both commands run asynchronously and take the one whole-catalogue hold:
  // whichever comes second meets the other's hold.
  auto reset = run({call(1, "reset_scope", {{"kapsam", "kararlar"}}),
                    call(2, "cache_clear", {{"boxes", {"proxies"}}})});
  const std::string busy = "corvak:error:{\"key\":\"error.backend.busy_mutation\"}";
  // Three outcomes are valid. If the reset was refused, the cache clear must have worked and the
  // reset is sent again alone. If the cache clear was refused, the reset already stands. If
  // neither overlapped, both succeeded and the 5000-byte file must have freed something.
  if (!reset.answer(1).contains("ok")) {
    EXPECT_EQ(reset.answer(1)["err"], busy);
    EXPECT_TRUE(reset.answer(2).contains("ok")) << reset.answer(2);
    reset = run({call(1, "reset_scope", {{"kapsam", "kararlar"}})});
  } else if (reset.answer(2).contains("err")) {
    EXPECT_EQ(reset.answer(2)["err"], busy);
  } else {
    EXPECT_GT(reset.answer(2)["ok"].get<std::uint64_t>(), 0u);
  }
  ASSERT_TRUE(reset.answer(1).contains("ok")) << reset.answer(1);
  // The answer to a reset is the path of the copy taken before it.
  EXPECT_TRUE(fs::exists(reset.answer(1)["ok"].get<std::string>()));
  auto db = corvak::db::open_catalogue_read_only(data() / "corvak.db");
  EXPECT_EQ(*db->query_int64("SELECT count(*) FROM decisions WHERE kind = 'state'"), 0);
  // Two of the three files were decided, each with a state and a rating, so two ratings remain.
  EXPECT_EQ(*db->query_int64("SELECT count(*) FROM decisions WHERE kind = 'rating'"), 2);

  // The unknown scope must get its own message, not the busy one. The cache clear is repeated
  // because the first may have been refused above, leaving the folder full.
  auto unknown = run({call(1, "reset_scope", {{"kapsam", "hepsi"}}),
                      call(2, "cache_clear", {{"boxes", {"proxies"}}})});
  EXPECT_EQ(unknown.answer(1)["err"], "bilinmeyen sıfırlama kapsamı: hepsi");
  EXPECT_TRUE(unknown.answer(2).contains("ok"));
  EXPECT_TRUE(fs::is_empty(data() / "proxies"));
}

}  // namespace

namespace {

// The reset resumes the analysis channels and transfers on the bits the
// machine itself reads, and keeps a paused download paused.
TEST(KatalogDriverReset, ResumesTheAnalysisChannelsButNotThePausedDownload) {
  corvak::testing::DriverHome home;
  fs::create_directories(home.data());
  make_catalogue(home.data() / "corvak.db", "a", 3, 2, 1);
  auto call = [](int id, const std::string& cmd, nlohmann::json args) {
    return nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
  };
  // All six calls share one run, so the two makine_durumu answers show the pauses just before and
  // just after the reset.
  const auto run = home.run_paced({
      {call(1, "set_background_job_paused", {{"job", "sense"}, {"paused", true}}), 0},
      {call(2, "set_background_job_paused", {{"job", "indirme"}, {"paused", true}}), 0},
      {call(3, "makine_durumu", nlohmann::json::object()), 0},
      {call(4, "reset_scope", {{"kapsam", "kararlar"}}), 0},
      {call(5, "makine_durumu", nlohmann::json::object()), 0},
      {call(6, "get_setting", {{"key", "makine.duraklatilan"}}), 0},
  });
  ASSERT_EQ(run.status, 0) << run.log;
  const auto paused = [&](int id) { return run.answer(id)["ok"]["arka_plan"]["duraklatilan"]; };
  // Pausing sense appears as five separate channels, followed by the download.
  EXPECT_EQ(paused(3), (nlohmann::json{"gorsel", "konusma", "ocr", "metin", "yuz", "indirme"}))
      << run.answer(3);
  ASSERT_TRUE(run.answer(4).contains("ok")) << run.answer(4);
  // The braces build a one-element array, not a plain string, to match the list in the answer.
  EXPECT_EQ(paused(5), (nlohmann::json{"indirme"})) << run.answer(5);
  // The stored setting has to agree with the reported list; otherwise the resumed channels could
  // be paused again when it is next read.
  EXPECT_EQ(run.answer(6)["ok"], "8");
}

}  // namespace
