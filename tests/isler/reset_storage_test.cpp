// The scoped reset and the storage commands.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "db/sifirlama.h"
#include "fixture_support.h"
#include "isler/reset.h"
#include "isler/snapshots.h"
#include "isler/storage.h"
#include "isler/swap.h"
#include "makine/pause_bits.h"
#include "runtime/error_text.h"

namespace corvak::isler {
namespace {
namespace fs = std::filesystem;
using testing::DataFolderTest;
using testing::make_catalogue;
using testing::must;

// Runs the scoped reset, the pruning of its copies and the storage commands directly on an
// application state, without the driver. ResetTest fills a catalogue with one or more rows of each
// kind a scope may remove or keep, so that a test can call a reset and count what is left.
// StorageTest places files in the data folder and compares them with what the summaries report and
// what clearing removes. Catalogue access goes through the state's lock, which is released before
// the command under test is called.
class ResetTest : public DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    // Must come before start_app, which opens this file. Three files with two decided give 4
    // decisions, the total the refusal test expects to find untouched.
    make_catalogue(live(), "a", 3, 2, 2,
                   {{"ui.cardSize", "3"}, {"ui.activeFolder", "1"}, {"ui.tema", "acik"}});
    app_ = start_app();
    with_db([](db::Connection& db) {
      // The fixed ids rely on a new catalogue, where the first file, tag and collection each get
      // id 1.
      must(
          db.exec("INSERT INTO tags (name) VALUES ('gece'); INSERT INTO file_tags (file_id, "
                  "tag_id, source) VALUES (1, 1, 'ai');"
                  "INSERT INTO collection_items (collection_id, file_id) VALUES (1, 1);"
                  "INSERT INTO eylemler (grup, tur, file_id, created_at) VALUES (1, 'karar', 1, 1);"
                  "INSERT INTO cekim_listeleri (ad, created_at) VALUES ('liste', 1);"
                  "UPDATE files SET note = 'not', title = 'ad' WHERE id = 1;"));
    });
  }
  // The lock is held while the callback runs, so the callback must not call count or with_db,
  // which would ask for it again.
  void with_db(const std::function<void(db::Connection&)>& f) {
    auto lock = app_->state()->catalogue.lock();
    f(**lock);
  }
  std::int64_t count(const std::string& sql) {
    // No real count is -1, so a failed query cannot pass as an expected 0.
    std::int64_t n = -1;
    with_db([&](db::Connection& db) {
      auto got = db.query_int64(sql);
      EXPECT_TRUE(got) << sql;
      n = got.value_or(-1);
    });
    return n;
  }
  std::shared_ptr<app::App> app_;
};

TEST_F(ResetTest, DecisionsGoRatingsStay) {
  // Sets 25, that is 1, 8 and 16 together. The reset must drop 1 and 16 and keep 8. The bits are
  // not part of the application object, so the test sets its own starting value.
  makine::reset_pause_bits(1 | 8 | 16);
  const auto generation = app_->state()->catalogue_generation.load();
  auto done = reset_catalogue_scope(*app_, "kararlar");
  ASSERT_TRUE(done) << done.error();
  ASSERT_TRUE(*done);
  EXPECT_TRUE(fs::path(**done).filename().string().starts_with("Corvak-sifirlama-oncesi-"));
  EXPECT_TRUE(fs::exists(**done));
  EXPECT_EQ(count("SELECT count(*) FROM decisions WHERE kind = 'state'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM decisions WHERE kind = 'rating'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM eylemler"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM file_tags"), 1);
  // Exactly one step, so whoever compares generations can tell that the catalogue changed.
  EXPECT_EQ(app_->state()->catalogue_generation.load(), generation + 1);
  EXPECT_EQ(makine::pause_bits(), 8);  // downloads stay paused
  EXPECT_FALSE(app_->state()->mutation_running.load());
  // The pre-reset job snapshot is labelled.
  const auto files = list_job_snapshot_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].name.ends_with("--sifirlama-oncesi.db"));
}

TEST_F(ResetTest, UserScopeRemovesOrganisationButKeepsShotLists) {
  auto done = reset_catalogue_scope(*app_, "kullanici");
  ASSERT_TRUE(done) << done.error();
  // Unlike the kararlar scope, this one takes the ratings as well.
  EXPECT_EQ(count("SELECT count(*) FROM decisions"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM collections"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM tags"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cekim_listeleri"), 1);
  // Only these two interface settings go; the theme in the next check stays.
  EXPECT_EQ(count("SELECT count(*) FROM settings WHERE key IN ('ui.cardSize', 'ui.activeFolder')"),
            0);
  EXPECT_EQ(count("SELECT count(*) FROM settings WHERE key = 'ui.tema'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM files WHERE note IS NOT NULL OR title IS NOT NULL"), 0);
  // SetUp adds no gecmis row itself; one klasor_cikis entry is expected once the collections are
  // gone.
  EXPECT_EQ(count("SELECT count(*) FROM gecmis WHERE tur = 'klasor_cikis'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM eylemler"), 0);

  // A further scope is accepted on a catalogue that has already been reset.
  auto emek = reset_catalogue_scope(*app_, "emek");
  ASSERT_TRUE(emek) << emek.error();
}

TEST_F(ResetTest, UnknownScopesAndBusyCatalogueAreRefused) {
  auto unknown = reset_catalogue_scope(*app_, "hepsi");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "bilinmeyen sıfırlama kapsamı: hepsi");
  EXPECT_EQ(count("SELECT count(*) FROM decisions"), 4);
  // Kept in a named variable so the hold lasts until the test ends. It is separate from the
  // catalogue lock, which is why count still works below.
  auto held = app::FlagHold::try_take(app_->state()->mutation_running);
  auto busy = reset_catalogue_scope(*app_, "kararlar");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), error_key_message("error.backend.busy_mutation"));
  EXPECT_EQ(count("SELECT count(*) FROM decisions"), 4);
}

TEST_F(ResetTest, ResetCopiesArePrunedToThree) {
  for (int i = 0; i < 5; ++i)
    testing::write_file_at(
        data() / ("Corvak-sifirlama-oncesi-2024-01-0" + std::to_string(i + 1) + ".db"), "x");
  // Checks how many copies remain, not which of the five they are.
  db::prune_reset_backups(data());
  std::size_t left = 0;
  for (const auto& e : fs::directory_iterator(data()))
    left += e.path().filename().string().starts_with("Corvak-sifirlama-oncesi-");
  EXPECT_EQ(left, 3u);
}

class StorageTest : public DataFolderTest {};

TEST_F(StorageTest, ClearingProxiesEmptiesTheFolderAndForgetsThePaths) {
  make_catalogue(live(), "a", 2, 0, 0);
  auto app = start_app();
  auto& state = *app->state();
  {
    auto lock = state.catalogue.lock();
    must((*lock)->exec("UPDATE files SET proxy_path = '/p', thumb_path = '/t'"));
  }
  testing::write_file_at(data() / "proxies" / "a.mp4", std::string(8192, 'x'));
  // The second file lies one folder deeper, so a count of 2 and at least 8192 + 4096 = 12288 bytes
  // require the summary to look into subfolders.
  testing::write_file_at(data() / "proxies" / "alt" / "b.mp4", std::string(4096, 'y'));
  const auto summary = cache_summary(state);
  ASSERT_EQ(summary.size(), 5u);
  EXPECT_EQ(summary[3]["id"], "proxies");
  EXPECT_EQ(summary[3]["dosya"], 2);
  const std::uint64_t bytes = summary[3]["bayt"];
  EXPECT_GE(bytes, 12288u);
  auto freed = cache_clear(state, {"proxies"});
  ASSERT_TRUE(freed) << freed.error();
  // The freed amount must equal what the summary announced beforehand.
  EXPECT_EQ(*freed, bytes);
  // The folder itself stays; only its contents go.
  EXPECT_TRUE(fs::is_directory(data() / "proxies"));
  EXPECT_TRUE(fs::is_empty(data() / "proxies"));
  auto lock = state.catalogue.lock();
  EXPECT_EQ(*(*lock)->query_int64("SELECT count(*) FROM files WHERE proxy_path IS NOT NULL"), 0);
  // The other box was not asked for, so both thumbnail paths remain.
  EXPECT_EQ(*(*lock)->query_int64("SELECT count(*) FROM files WHERE thumb_path IS NOT NULL"), 2);
}

TEST_F(StorageTest, ALinkedThumbsFolderIsNeverFollowed) {
  make_catalogue(live(), "a", 1, 0, 0);
  const fs::path elsewhere = home() / "baska";
  testing::write_file_at(elsewhere / "degerli.jpg", "x");
  // The link is in place before the application starts, and its target lies outside the data
  // folder.
  fs::create_directory_symlink(elsewhere, data() / "thumbs");
  auto app = start_app();
  {
    auto lock = app->state()->catalogue.lock();
    must((*lock)->exec("UPDATE files SET thumb_path = '/t'"));
  }
  auto partial = cache_clear(*app->state(), {"thumbs"});
  ASSERT_FALSE(partial);
  // One box could not be emptied, so the call reports a partial result with count 1 instead of a
  // number of bytes.
  EXPECT_EQ(partial.error(), error_key_message("error.backend.clean_partial", {{"count", "1"}}));
  EXPECT_TRUE(fs::exists(elsewhere / "degerli.jpg"));
  EXPECT_NE(log_text().find("önbellek kutusu 'thumbs' veri klasörünün dışına yönlendirilmiş"),
            std::string::npos);
  auto lock = app->state()->catalogue.lock();
  // The stored paths are forgotten even though the folder was left alone.
  EXPECT_EQ(*(*lock)->query_int64("SELECT count(*) FROM files WHERE thumb_path IS NOT NULL"), 0);
}

TEST_F(StorageTest, ShelvesCountWhatTheDataFolderHolds) {
  make_catalogue(live(), "a", 1, 0, 0);
  testing::write_file_at(data() / "Corvak-bozuk-2024-01-01-5.db", "x");
  testing::write_file_at(data() / "Corvak-bozuk-2024-01-01-5.db-wal", "x");
  testing::write_file_at(data() / "Corvak-goc-oncesi-v45.db", "x");
  for (int i = 0; i < 3; ++i) testing::write_file_at(data() / "eski" / std::to_string(i), "x");
  // No application is started here, so the catalogue shelf holds just corvak.db and this file,
  // which makes 2.
  testing::write_file_at(data() / "corvak.db-wal", "x");
  // One more than the shelf allows: 41 raises tavan_asildi, and after one removal below, 40 does
  // not.
  for (int i = 0; i < 41; ++i)
    testing::write_file_at(job_snapshot_folder() / ("is-2024-01-01-" + std::to_string(i) + ".db"),
                           "x");
  const auto shelves = permanent_shelves();
  ASSERT_EQ(shelves.size(), 8u);
  std::map<std::string, nlohmann::ordered_json> by_id;
  for (const auto& s : shelves) by_id[s["id"]] = s;
  EXPECT_EQ(shelves[0]["id"], "isler");
  EXPECT_EQ(by_id["isler"]["dosya"], 41);
  EXPECT_EQ(by_id["isler"]["tavan_asildi"], true);
  EXPECT_EQ(by_id["bozuk"]["dosya"], 1);
  // For this shelf a single file is already over the limit.
  EXPECT_EQ(by_id["bozuk"]["tavan_asildi"], true);
  EXPECT_EQ(by_id["guvenlik"]["dosya"], 1);
  EXPECT_EQ(by_id["katalog"]["dosya"], 2);
  // The stray folder's 3 files and the -wal of the set-aside file.
  EXPECT_EQ(by_id["diger"]["dosya"], 4);
  fs::remove(job_snapshot_folder() / "is-2024-01-01-0.db");
  // Asks again, because the list fetched earlier does not follow changes in the folder.
  EXPECT_EQ(permanent_shelves()[0]["tavan_asildi"], false);
}

}  // namespace
}  // namespace corvak::isler
