// Backups, inspection, the guarded restore and the previous catalogue.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "db/migration_steps.h"
#include "db/settings.h"
#include "fixture_support.h"
#include "isler/backup.h"
#include "isler/restore.h"
#include "isler/snapshots.h"
#include "isler/swap.h"
#include "makine/worker_gate.h"
#include "runtime/error_text.h"
#include "search/state_reader.h"

namespace corvak::isler {
namespace {
namespace fs = std::filesystem;
using corvak::testing::read_file;
using corvak::testing::write_file;
using testing::DataFolderTest;
using testing::make_catalogue;
using testing::must;

// Counts the entries directly inside folder whose name ends in ".corvak-gecici"; subfolders are
// not searched. The backup test expects 0 after a refusal as well as after a success, so a
// leftover from either path shows up. The iterator throws on a missing folder, so folder must
// exist before the call.
std::size_t temp_files_in(const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().ends_with(".corvak-gecici")) ++n;
  }
  return n;
}

class BackupTest : public DataFolderTest {};

TEST_F(BackupTest, RefusesATakenNameAndCopiesToAQuotedNewFolder) {
  make_catalogue(live(), "a", 3, 1, 1);
  auto db = testing::open_or_die(live());
  const fs::path taken = home() / "out" / "var.db";
  fs::create_directories(taken.parent_path());
  // Known text in the taken file lets the later read tell a refusal from an overwrite.
  write_file(taken, "eski");
  auto refused = backup_catalogue_to(db, taken, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kNameTaken);
  EXPECT_EQ(read_file(taken), "eski");
  EXPECT_EQ(temp_files_in(taken.parent_path()), 0u);

  // The folder does not exist yet, so the backup has to create it. Both it and the file name hold
  // an apostrophe, which would end an SQL string literal early if the path were pasted into a
  // statement unescaped.
  const fs::path quoted = home() / "yeni 'klasör'" / "o'nun yedeği.db";
  auto made = backup_catalogue_to(db, quoted, false);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->yol, quoted.string());
  EXPECT_EQ(made->bilgi.klip, 3);
  EXPECT_EQ(made->bilgi.karar, 1);
  EXPECT_EQ(made->bilgi.koleksiyon, 1);
  // A plain backup replaces nothing, so onceki stays empty; a restore fills it with the path of
  // the previous catalogue.
  EXPECT_FALSE(made->onceki);
  struct stat st {};
  ASSERT_EQ(::stat(quoted.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(temp_files_in(quoted.parent_path()), 0u);
  EXPECT_NE(log_text().find("katalog yedeklendi — 3 klip"), std::string::npos);
}

TEST_F(BackupTest, InspectionTellsWhatAFileIs) {
  write_file(home() / "metin.db", "bu bir metin dosyası\n");
  {
    // A valid SQLite database without the catalogue's tables must get the same answer as a plain
    // text file. The scope closes the connection before the file is inspected.
    auto plain = db::Connection::open(home() / "bos.db", db::OpenMode::ReadWriteCreate);
    must(plain->exec("CREATE TABLE x (a)"));
  }
  make_catalogue(home() / "v91.db", "a", 1, 0, 0);
  {
    auto db = testing::open_or_die(home() / "v91.db");
    // The rest of the file is a complete catalogue, so the version number alone has to lead to
    // kNewerBackup.
    must(db.exec("PRAGMA user_version = 91"));
  }
  // yok.db is never created and stands for a missing path. Comparing the exact text keeps the
  // kinds of failure apart.
  const std::vector<std::pair<std::string, std::string_view>> cases = {{"metin.db", kNotACatalogue},
                                                                       {"bos.db", kNotACatalogue},
                                                                       {"v91.db", kNewerBackup},
                                                                       {"yok.db", kFileNotFound}};
  for (const auto& [name, text] : cases) {
    auto seen = inspect_catalogue_file(home() / name);
    ASSERT_FALSE(seen) << name;
    EXPECT_EQ(seen.error(), text) << name;
  }
  // A layout whose files table lacks deleted_at still counts its rows.
  {
    auto old = db::Connection::open(home() / "eski.db", db::OpenMode::ReadWriteCreate);
    // No collections table is made either, and koleksiyon is still expected to be 0: a missing
    // table counts as empty and does not fail the inspection. The other numbers follow from the
    // rows, two files and one decision.
    must(old->exec(
        "CREATE TABLE files (id INTEGER PRIMARY KEY, path TEXT); INSERT INTO files (path) VALUES "
        "('a'), ('b');"
        "CREATE TABLE decisions (file_id, kind); INSERT INTO decisions VALUES (1, 'state');"
        "PRAGMA user_version = 20"));
  }
  auto old = inspect_catalogue_file(home() / "eski.db");
  ASSERT_TRUE(old) << old.error();
  EXPECT_EQ(old->sema, 20);
  EXPECT_EQ(old->klip, 2);
  EXPECT_EQ(old->karar, 1);
  EXPECT_EQ(old->koleksiyon, 0);
}

TEST_F(BackupTest, SuggestedNamesCountUpOnTheSameDay) {
  const std::int64_t day = 1714521600 + 3600;  // 2024-05-01 01:00 UTC
  EXPECT_EQ(backup_name(home(), day), "Corvak-yedek-2024-05-01.db");
  // Empty files are enough here, because a name is taken by being present, whatever it holds. With
  // the plain name and -2 in use, the first free one is -3.
  write_file(home() / "Corvak-yedek-2024-05-01.db", "");
  write_file(home() / "Corvak-yedek-2024-05-01-2.db", "");
  EXPECT_EQ(backup_name(home(), day), "Corvak-yedek-2024-05-01-3.db");
}

class RestoreTest : public DataFolderTest {
 protected:
  std::size_t snapshot_count() { return list_job_snapshot_files().size(); }
  // Counts through the state's own connection and not through a new one on the file, so it shows
  // which catalogue the running app really uses. It takes the catalogue lock itself; the tests let
  // go of their own lock before they call it.
  std::int64_t live_count(app::AppState& state) {
    auto lock = state.catalogue.lock();
    return *(*lock)->query_int64("SELECT count(*) FROM files");
  }
};

TEST_F(RestoreTest, RestoreKeepsThePreviousAndSwitchesBack) {
  // The settings cover three cases: ui.tema is in both files with different values,
  // alpha.measurement only in the live one, ui.textSize only in the backup. After the restore the
  // live value wins, the live-only key is carried over and the backup-only key is gone.
  make_catalogue(live(), "a", 4, 2, 1, {{"ui.tema", "acik"}, {"alpha.measurement", "1"}});
  make_catalogue(home() / "b.db", "b", 7, 3, 2, {{"ui.tema", "koyu"}, {"ui.textSize", "buyuk"}});
  auto app = start_app();
  auto& state = *app->state();
  EXPECT_FALSE(previous_catalog());
  auto missing = restore_previous(*app);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), error_key_message("error.backend.previous_missing"));

  // Read just before the restore, which must raise it by exactly one; the event checked below
  // carries the raised number in nesil.
  const auto generation = state.catalogue_generation.load();
  auto restored = restore_catalogue_from_backup(*app, home() / "b.db");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->yol, live().string());
  EXPECT_EQ(restored->onceki, (data() / "Corvak-onceki.db").string());
  EXPECT_EQ(restored->bilgi.klip, 7);
  EXPECT_EQ(live_count(state), 7);
  // The restore takes a job snapshot of its own. Switching back takes another, hence 2 at the end.
  EXPECT_EQ(snapshot_count(), 1u);
  {
    auto lock = state.catalogue.lock();
    EXPECT_EQ(db::read_setting(**lock, "ui.tema"), "acik");
    EXPECT_EQ(db::read_setting(**lock, "alpha.measurement"), "1");
    EXPECT_EQ(db::read_setting(**lock, "ui.textSize"), std::nullopt);
  }
  auto previous = previous_catalog();
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous->klip, 4);
  EXPECT_EQ(previous->karar, 2);
  const auto evs = events();
  ASSERT_FALSE(evs.empty());
  EXPECT_EQ(evs.back().first, "katalog-degisti");
  EXPECT_EQ(evs.back().second,
            (nlohmann::json{{"nesil", generation + 1}, {"klipleri_koru", false}}));
  // All three must be down again once the restore returns. A mutation_running left set would have
  // the next restore refused as busy, as OneWholeCatalogueOperationAtATime shows.
  EXPECT_FALSE(state.mutation_running.load());
  EXPECT_FALSE(state.stop_passes.load());
  EXPECT_FALSE(makine::catalogue_reset_running());

  // Switching back is an exchange, not a one-way copy: the catalogue with 4 files is live again
  // and the one with 7 becomes the previous one.
  auto back = restore_previous(*app);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(live_count(state), 4);
  EXPECT_EQ(previous_catalog()->klip, 7);
  EXPECT_EQ(snapshot_count(), 2u);
  // Both names belong to a restore under way, so neither may be left after a finished one.
  EXPECT_FALSE(fs::exists(previous_aside_path(live())));
  EXPECT_FALSE(fs::exists(restore_temp_path(live())));
}

// What each read connection beside the live one counts, leased as a search
// leases them: under the catalogue lock, for the state's generation.
std::vector<std::int64_t> reader_counts(app::AppState& state, const std::string& sql) {
  auto lock = state.catalogue.lock();
  // Two readers are asked for, and the tests compare with vectors of two values, so a lease that
  // hands out fewer fails as well.
  auto readers = state.catalogue_readers.lease(**lock, state.catalogue_generation.load(), 2);
  std::vector<std::int64_t> counts;
  // A failed query becomes -1, which no count can be, so it shows up as a wrong value in the
  // comparison.
  for (auto& reader : readers) counts.push_back(reader->query_int64(sql).value_or(-1));
  return counts;
}

// What the search's own reader counts, taken as a search takes it.
std::int64_t search_reader_count(app::AppState& state, const std::string& sql) {
  auto lock = state.catalogue.lock();
  search::SearchReader* reader = search::state_reader_for(state, **lock);
  // -2 means there was no reader at all, -1 that the reader's query failed, so a failing test
  // tells the two apart.
  if (!reader) return -2;
  return reader->connection().query_int64(sql).value_or(-1);
}

// Kept read connections, and the search's reader, never read the file a
// restore replaced, nor one a failed restore put back with its -wal and -shm
// made anew.
TEST_F(RestoreTest, ReadConnectionsFollowTheRestoredCatalogue) {
  make_catalogue(live(), "a", 4, 0, 0);
  make_catalogue(home() / "b.db", "b", 7, 0, 0);
  auto app = start_app();
  auto& state = *app->state();
  const std::string files = "SELECT count(*) FROM files";
  // These first reads open the connections on the file about to be replaced. Without them nothing
  // would be kept from before the restore, and the counts after it would prove little.
  EXPECT_EQ(reader_counts(state, files), (std::vector<std::int64_t>{4, 4}));
  EXPECT_EQ(search_reader_count(state, files), 4);

  ASSERT_TRUE(restore_catalogue_from_backup(*app, home() / "b.db"));
  EXPECT_EQ(reader_counts(state, files), (std::vector<std::int64_t>{7, 7}));
  EXPECT_EQ(search_reader_count(state, files), 7);

  // A restore whose file turns out damaged once in place: the catalogue
  // before it comes back, without a new generation.
  const auto generation = state.catalogue_generation.load();
  // By step 25 the new catalogue is already in the live place. Overwriting it with 8192 bytes of
  // 'x' leaves no SQLite header, so the restore must fail and bring the earlier catalogue back.
  restore_detail::set_step_hook([this](int step) {
    if (step == 25) write_file(live(), std::string(8192, 'x'));
  });
  auto failed = restore_catalogue_from_backup(*app, home() / "b.db");
  // The hook holds this and would damage the next restore too. It is cleared before the
  // assertions, since a failing ASSERT leaves the test at once.
  restore_detail::set_step_hook(nullptr);
  ASSERT_FALSE(failed);
  ASSERT_EQ(state.catalogue_generation.load(), generation);
  {
    auto lock = state.catalogue.lock();
    // The row is written through the live connection after the failure, making 7 + 1 = 8. A reader
    // still on the old -wal would not see it and would go on counting 7.
    must(
        (*lock)->exec("INSERT INTO files (path, file_name, size, mtime, created_at) VALUES "
                      "('/sonra', 'sonra', 1, 1, 1)"));
  }
  EXPECT_EQ(live_count(state), 8);
  EXPECT_EQ(reader_counts(state, files), (std::vector<std::int64_t>{8, 8}));
  EXPECT_EQ(search_reader_count(state, files), 8);
}

// A backup from before the place key migrates with the built-in gazetteer.
TEST_F(RestoreTest, AnOldBackupGetsThePlaceNamesOfItsPositionedRows) {
  make_catalogue(live(), "a", 1, 0, 0);
  {
    auto db = db::Connection::open(home() / "eski.db", db::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(db);
    // Builds the schema only as far as step 72, so the restore has to run the later migrations
    // itself.
    must(db::run_schema_steps(*db, 1, 72, {}));
    // The row has a position but no place name; the coordinates lie in İstanbul, which gives the
    // value expected below. Leaving WAL mode puts everything into the main file, so eski.db alone
    // is the whole backup.
    must(
        db->exec("INSERT INTO files (id, path, file_name, size, created_at, lat, lon) VALUES "
                 "(1, '/a.mp4', 'a.mp4', 1, 1, 41.0082, 28.9784); PRAGMA journal_mode = DELETE"));
  }
  auto app = start_app();
  auto restored = restore_catalogue_from_backup(*app, home() / "eski.db");
  ASSERT_TRUE(restored) << restored.error();
  auto lock = app->state()->catalogue.lock();
  EXPECT_EQ((*lock)->query_optional_text("SELECT yer FROM files WHERE id = 1").value(),
            std::optional<std::string>("TR/İstanbul"));
}

TEST_F(RestoreTest, AnIncompleteBackupLeavesTheLiveCatalogueUntouched) {
  make_catalogue(live(), "a", 2, 0, 0);
  make_catalogue(home() / "eksik.db", "b", 3, 0, 0);
  {
    auto db = testing::open_or_die(home() / "eksik.db");
    // Dropping a column leaves user_version as it was, so the gap can only be found by looking at
    // the schema itself. The user's message stays general, while the log names files.lens.
    must(db.exec("ALTER TABLE files DROP COLUMN lens; PRAGMA journal_mode = DELETE"));
  }
  auto app = start_app();
  {
    auto lock = app->state()->catalogue.lock();
    // Moves the pages waiting in the -wal into the main file. Otherwise a later checkpoint could
    // change the file's bytes with no change to the data, and the comparison with before would
    // fail.
    must((*lock)->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  const std::string before = read_file(live());
  auto refused = restore_catalogue_from_backup(*app, home() / "eksik.db");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Bu dosya eksik bir Corvak kataloğu; mevcut katalogun olduğu gibi duruyor.");
  EXPECT_NE(log_text().find("geri yüklenecek katalogda eksik şema: files.lens"), std::string::npos);
  EXPECT_EQ(read_file(live()), before);
  EXPECT_FALSE(fs::exists(restore_temp_path(live())));
  EXPECT_FALSE(fs::exists(data() / "Corvak-onceki.db"));
  EXPECT_EQ(live_count(*app->state()), 2);
}

TEST_F(RestoreTest, ForeignTriggersAndViewsNeverReachTheLiveCatalogue) {
  make_catalogue(live(), "a", 1, 0, 0);
  make_catalogue(home() / "kotu.db", "b", 3, 0, 0);
  {
    auto db = testing::open_or_die(home() / "kotu.db");
    // Three cases: an unknown trigger, a known trigger name with a different body, and a view. A
    // check by name alone would let the second one through.
    must(db.exec(
        "CREATE TRIGGER kotu AFTER INSERT ON decisions BEGIN DELETE FROM files; END;"
        "DROP TRIGGER gecmis_karar;"
        "CREATE TRIGGER gecmis_karar AFTER INSERT ON decisions BEGIN DELETE FROM collections; END;"
        "CREATE VIEW goruntu AS SELECT * FROM files; PRAGMA journal_mode = DELETE"));
  }
  auto app = start_app();
  auto restored = restore_catalogue_from_backup(*app, home() / "kotu.db");
  ASSERT_TRUE(restored) << restored.error();
  auto lock = app->state()->catalogue.lock();
  auto& db = **lock;
  EXPECT_EQ(*db.query_int64("SELECT count(*) FROM sqlite_master WHERE name IN ('kotu', 'goruntu')"),
            0);
  // A fresh catalogue migrated in memory supplies the expected trigger text, so the test needs no
  // copy of the SQL that could fall behind.
  auto ref = db::Connection::open_in_memory();
  ASSERT_TRUE(db::migrate_catalogue(*ref, db::PreMigrationBackup::NotWanted));
  // The two fallbacks differ on purpose: if the trigger were missing on both sides, "" and "-"
  // would still not compare as equal.
  EXPECT_EQ(db.query_optional_text("SELECT sql FROM sqlite_master WHERE name = 'gecmis_karar'")
                ->value_or(""),
            ref->query_optional_text("SELECT sql FROM sqlite_master WHERE name = 'gecmis_karar'")
                ->value_or("-"));
  // This insert would fire any trigger left on decisions. Had kotu survived, files would now be
  // empty instead of holding 3 rows.
  must(db.execute(
      "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (1, 'state', 'keep', 1)"));
  EXPECT_EQ(*db.query_int64("SELECT count(*) FROM files"), 3);
  EXPECT_NE(log_text().find("tanınmayan tetikleyici ya da görünüm silindi"), std::string::npos);
}

TEST_F(RestoreTest, OneWholeCatalogueOperationAtATime) {
  make_catalogue(live(), "a", 1, 0, 0);
  make_catalogue(home() / "b.db", "b", 2, 0, 0);
  auto app = start_app();
  auto& state = *app->state();
  {
    // Stands in for another operation that holds the flag. It is released at the end of the scope,
    // so the second restore gets past this check and meets the running pass instead.
    auto held = app::FlagHold::try_take(state.mutation_running);
    auto busy = restore_catalogue_from_backup(*app, home() / "b.db");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), error_key_message("error.backend.busy_mutation"));
  }
  // A pass that never ends: the restore gives up after its limit.
  app::CountedScope pass(state.catalogue_passes_running);
  const auto start = std::chrono::steady_clock::now();
  auto stuck = restore_catalogue_from_backup(*app, home() / "b.db");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(), error_key_message("error.backend.busy_stopping"));
  // The limit is four seconds; 100 ms of slack allow for timing differences.
  EXPECT_GE(waited, std::chrono::milliseconds(3900));
  // Giving up must lower the flags just as success does, and the catalogue in use stays the live
  // one with its single file.
  EXPECT_FALSE(state.mutation_running.load());
  EXPECT_FALSE(state.stop_passes.load());
  EXPECT_FALSE(state.stopping.load());
  EXPECT_FALSE(makine::catalogue_reset_running());
  EXPECT_EQ(testing::count_of(log_text(), "dört saniyede durmadı"), 1u);
  EXPECT_EQ(live_count(state), 1);
}

TEST_F(RestoreTest, StartUpRemovesAnInterruptedCandidate) {
  // The state is laid out by hand, with neither a live nor a previous catalogue. The files hold
  // plain text, so the clean-up cannot depend on opening them as databases.
  write_file(restore_temp_path(live()), "yarım");
  write_file(fs::path(restore_temp_path(live()).string() + "-journal"), "yarım");
  write_file(previous_aside_path(live()), "eski önceki");
  clean_up_interrupted_restore(live());
  EXPECT_FALSE(fs::exists(restore_temp_path(live())));
  EXPECT_FALSE(fs::exists(fs::path(restore_temp_path(live()).string() + "-journal")));
  // With no previous catalogue, the one set aside takes its name back.
  EXPECT_EQ(read_file(data() / "Corvak-onceki.db"), "eski önceki");
  EXPECT_NE(log_text().find("yarıda kesilmiş bir geri yüklemenin geçici dosyası temizlendi"),
            std::string::npos);
}

}  // namespace
}  // namespace corvak::isler
