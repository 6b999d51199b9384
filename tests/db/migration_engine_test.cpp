// The engine around the steps: refusal of newer catalogues, one transaction
// that rolls back whole, the verified pre-migration backup and its reuse,
// pruning, the ensured tables, and damaged files.
#include "db/migration.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "catalogue_fixture.h"
#include "db/migration_backup.h"

namespace corvak::db {
namespace {

namespace fs = std::filesystem;
using testing::dump_catalogue;
using testing::must;
using testing::open_catalogue;
using testing::read_file_bytes;

// Fixture for tests that build a catalogue file at a chosen version, reopen it, run
// migrate_catalogue and judge the outcome by the file's bytes, the names in the folder and the log
// lines.
class MigrationEngineTest : public testing::CatalogueTest {
 protected:
  // The target version source is set through a free function, so a replacement would outlive the
  // test that made it. TearDown also runs after a failed ASSERT, so the next test starts with the
  // source cleared.
  void TearDown() override {
    migration_detail::set_target_version_source_for_tests(nullptr);
    CatalogueTest::TearDown();
  }

  // A closed catalogue file of the given version with a few rows.
  fs::path make_catalogue(std::int64_t version, std::string_view name = "corvak.db") {
    // The connection is local and closes on return. Callers therefore get a file this helper no
    // longer holds open, and can read its bytes or open it anew.
    const fs::path path = file(name);
    Connection db = open_catalogue(path);
    testing::build_catalogue_at(db, version);
    // Later tests count on these rows: both files must reach a backup, the single vector must not,
    // and 'ui.tema' must still read 'koyu' there. A catalogue built below version 20 stays without
    // them.
    if (version >= 20) {
      must(db.exec(
          "INSERT INTO files (id, path, file_name, size, created_at) VALUES "
          "(1, '/m/A001.mov', 'A001.mov', 10, 1), (2, '/m/A002.mov', 'A002.mov', 20, 2);"
          "INSERT INTO embeddings (file_id, model, dim, vec) VALUES (1, 'm', 1, x'00000000');"
          "INSERT INTO settings (key, value) VALUES ('ui.tema', 'koyu');"));
    }
    return path;
  }

  // Names come in the order folder_names gives them; nothing is sorted here, and the pruning tests
  // compare against ascending lists.
  std::vector<std::string> backups() const {
    std::vector<std::string> names;
    for (const auto& name : folder_names()) {
      // The match is on the prefix alone, so it also catches names that are not valid backups and
      // any journal file beside a backup. A test that compares the full list thus notices such
      // leftovers too.
      if (name.starts_with("Corvak-goc-oncesi-")) names.push_back(name);
    }
    return names;
  }

  // Makes step 60 fail: it deletes this setting, and the trigger refuses that.
  static void sabotage_step_60(const fs::path& path) {
    // The WHEN clause ties the refusal to one key, so a step that deletes other settings still
    // passes. The text given to RAISE is the message the tests expect back from migrate_catalogue.
    Connection db = open_catalogue(path);
    must(db.exec(
        "INSERT INTO settings (key, value) VALUES ('plugin.link.kamera_isaret_son_id', '4');"
        "CREATE TRIGGER engel BEFORE DELETE ON settings "
        "WHEN OLD.key = 'plugin.link.kamera_isaret_son_id' "
        "BEGIN SELECT RAISE(ABORT, 'deliberate failure'); END;"));
  }
};

// The refusal must come before anything is written or copied: same bytes, no backup, one error
// line.
TEST_F(MigrationEngineTest, NewerCatalogueIsRefusedUntouched) {
  const fs::path path = make_catalogue(90);
  {
    Connection db = open_catalogue(path);
    // Raises the number alone. The layout is still that of version 90, so the refusal can rest on
    // nothing but user_version.
    must(db.exec("PRAGMA user_version = 91;"));
  }
  const std::string before = read_file_bytes(path);
  {
    Connection db = open_catalogue(path);
    auto result = migrate_catalogue(db, PreMigrationBackup::Wanted);
    ASSERT_FALSE(result.has_value());
    const auto* newer = std::get_if<YeniSurumKatalogu>(&result.error());
    ASSERT_NE(newer, nullptr);
    // The version found comes first, the version this build can reach second.
    EXPECT_EQ(*newer, (YeniSurumKatalogu{91, 90}));
    EXPECT_EQ(newer->text(),
              "katalog daha yeni bir Corvak sürümüyle yazılmış (v91, bu sürüm v90); dokunulmadı");
    EXPECT_EQ(newer->diagnostic(), "YeniSurumKatalogu { surum: 91, hedef: 90 }");
  }
  // Byte for byte the same file: a stronger test than equal digests.
  EXPECT_EQ(read_file_bytes(path), before);
  EXPECT_TRUE(backups().empty());
  const auto errors = log_lines("hata");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("(v91, bu sürüm v90); dokunulmadı"), std::string::npos);
}

// When the target cannot be worked out, the engine cannot tell old from new, so it must report
// that cause and leave the catalogue at 45.
TEST_F(MigrationEngineTest, UnknownTargetVersionIsItsOwnErrorNotANewerCatalogue) {
  const fs::path path = make_catalogue(45);
  const std::string before = read_file_bytes(path);
  // The unary plus turns the captureless lambda into a plain function pointer. TearDown puts the
  // source back.
  migration_detail::set_target_version_source_for_tests(+[]() -> SqlResult<std::int64_t> {
    return std::unexpected(SqliteError::generic("no such module: fts5"));
  });
  {
    Connection db = open_catalogue(path);
    auto result = migrate_catalogue(db, PreMigrationBackup::Wanted);
    ASSERT_FALSE(result.has_value());
    // The error is a variant, so asking for this alternative also proves that the failure was not
    // reported as a newer catalogue.
    const auto* unknown = std::get_if<TargetVersionUnknown>(&result.error());
    ASSERT_NE(unknown, nullptr) << migration_error_text(result.error());
    EXPECT_EQ(unknown->cause.message, "no such module: fts5");
    EXPECT_EQ(must(db.user_version()), 45);
  }
  EXPECT_EQ(read_file_bytes(path), before);
  EXPECT_TRUE(backups().empty());
  ASSERT_EQ(log_lines("hata").size(), 1u);
  EXPECT_NE(log_lines("hata")[0].find("katalog v45 olarak duruyor"), std::string::npos);
}

// The run starts at 45 and fails in step 60, after steps 46 to 59 have done their work in the same
// transaction. An unchanged version and dump show that those steps were undone as well.
TEST_F(MigrationEngineTest, FailingStepRollsBackEverythingAndKeepsAVerifiedBackup) {
  const fs::path path = make_catalogue(45);
  sabotage_step_60(path);
  std::string before;
  {
    Connection db = open_catalogue(path);
    before = dump_catalogue(db);
    auto result = migrate_catalogue(db, PreMigrationBackup::Wanted);
    ASSERT_FALSE(result.has_value());
    const auto* error = std::get_if<SqliteError>(&result.error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message, "deliberate failure");
    // A transaction left open here would keep the connection unusable for a new BEGIN and hold its
    // lock on the file.
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(must(db.user_version()), 45);
    EXPECT_EQ(dump_catalogue(db), before);
  }
  // The name carries the version the catalogue had before the run, not the one it was heading for.
  const fs::path backup = file("Corvak-goc-oncesi-v45.db");
  EXPECT_EQ(backups(), std::vector<std::string>{"Corvak-goc-oncesi-v45.db"});
  EXPECT_TRUE(verify_catalogue_backup(backup, 45));
  {
    Connection copy = open_catalogue(backup);
    EXPECT_EQ(must(copy.query_int64("SELECT COUNT(*) FROM files")), 2);
    // The source holds one vector, so zero here shows that the copy was stripped of its embeddings
    // while files and settings were kept.
    EXPECT_EQ(must(copy.query_int64("SELECT COUNT(*) FROM embeddings")), 0);
    EXPECT_EQ(must(copy.query_optional_text("SELECT value FROM settings WHERE key = 'ui.tema'")),
              "koyu");
  }
  const auto errors = log_lines("hata");
  // The failure is logged once, with the trigger's own message at the end of the line; the backup
  // has its own line at the lower level.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].ends_with("[hata] şema göçü başarısız, geri sarıldı: deliberate failure"))
      << errors[0];
  ASSERT_EQ(log_lines("bilgi").size(), 1u);
  EXPECT_TRUE(log_lines("bilgi")[0].ends_with("göç öncesi yedek alındı (v45)"));
}

// A catalogue that keeps failing must not pile up copies: a valid backup for version 45 is already
// there, so the second run takes it as it is.
TEST_F(MigrationEngineTest, NextRunReusesTheBackupOfTheFailedRun) {
  const fs::path path = make_catalogue(45);
  sabotage_step_60(path);
  const fs::path backup = file("Corvak-goc-oncesi-v45.db");
  struct stat first {};
  {
    Connection db = open_catalogue(path);
    ASSERT_FALSE(migrate_catalogue(db, PreMigrationBackup::Wanted).has_value());
    // Taken while the first run's backup is the sole one, to compare its inode number later.
    ASSERT_EQ(::stat(backup.c_str(), &first), 0);
  }
  const std::string backup_bytes = read_file_bytes(backup);
  {
    Connection db = open_catalogue(path);
    // Fails again for the same reason: the rollback left the catalogue at 45 with the trigger and
    // the setting still in place.
    ASSERT_FALSE(migrate_catalogue(db, PreMigrationBackup::Wanted).has_value());
  }
  struct stat second {};
  ASSERT_EQ(::stat(backup.c_str(), &second), 0);
  // Equal bytes alone would also pass if a second, identical copy had replaced the first. The
  // inode number makes such a replacement visible.
  EXPECT_EQ(second.st_ino, first.st_ino);
  EXPECT_EQ(read_file_bytes(backup), backup_bytes);
  EXPECT_EQ(backups(), std::vector<std::string>{"Corvak-goc-oncesi-v45.db"});
  EXPECT_EQ(log_lines("bilgi").size(), 1u);  // one "yedek alındı", from the first run
  EXPECT_EQ(log_lines("hata").size(), 2u);
}

// A file that does not verify is left alone even though it occupies the backup's name, and the
// migration still goes ahead under another name.
TEST_F(MigrationEngineTest, ForeignFileUnderTheBackupNameStaysAndATimeStampedCopyIsTaken) {
  const fs::path path = make_catalogue(45);
  const fs::path squatter = file("Corvak-goc-oncesi-v45.db");
  testing::write_file_bytes(squatter, "not a catalogue");
  // Read before the run, so it is a lower bound for the time stamp in the new name.
  const auto started = std::chrono::system_clock::now();
  {
    Connection db = open_catalogue(path);
    ASSERT_TRUE(migrate_catalogue(db, PreMigrationBackup::Wanted).has_value());
    EXPECT_EQ(must(db.user_version()), 90);
  }
  EXPECT_EQ(read_file_bytes(squatter), "not a catalogue");
  const auto names = backups();
  ASSERT_EQ(names.size(), 2u);
  // Picks whichever of the two is not the squatter, so the test does not depend on the listing
  // order.
  const std::string& stamped = names[0] == "Corvak-goc-oncesi-v45.db" ? names[1] : names[0];
  ASSERT_TRUE(stamped.starts_with("Corvak-goc-oncesi-v45-")) << stamped;
  // The prefix "Corvak-goc-oncesi-v45-" is 22 characters long and ".db" is 3. A name of 44
  // characters therefore leaves 19 digits, the length of a present-day time in nanoseconds.
  const std::string digits = stamped.substr(22, stamped.size() - 22 - 3);
  // std::stoll throws on an empty string, so this has to stop the test first.
  ASSERT_FALSE(digits.empty());
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
  const auto stamp_ns = std::stoll(digits);
  const auto started_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count();
  EXPECT_GE(stamp_ns, started_ns);
  // Allows the run one minute, written in nanoseconds; the 64-bit first factor keeps the product
  // from overflowing an int.
  EXPECT_LT(stamp_ns - started_ns, std::int64_t{60} * 1000 * 1000 * 1000);
  EXPECT_TRUE(verify_catalogue_backup(file(stamped), 45));
  const auto warnings = log_lines("uyarı");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].ends_with(
      "göç öncesi yedeğin adında geçersiz bir şey var (v45); dokunulmadı, yeni adla alınıyor"));
}

// The catalogue runs in WAL mode; its copy must still verify and leave no
// journal files of its own behind.
TEST_F(MigrationEngineTest, WalCatalogueGetsAPlainVerifiedBackup) {
  const fs::path path = make_catalogue(45);
  // This connection stays open to the end, so the backup is taken and checked while the source is
  // still in use in WAL mode.
  Connection db = open_catalogue(path);
  EXPECT_EQ(must(db.query_optional_text("PRAGMA journal_mode = WAL")), "wal");
  ASSERT_TRUE(migrate_catalogue(db, PreMigrationBackup::Wanted).has_value());
  EXPECT_EQ(backups(), std::vector<std::string>{"Corvak-goc-oncesi-v45.db"});
  EXPECT_TRUE(verify_catalogue_backup(file("Corvak-goc-oncesi-v45.db"), 45));
  // Listed a second time because verifying opens the copy, and a copy still marked as WAL could
  // gain side files that share its prefix.
  EXPECT_EQ(backups(), std::vector<std::string>{"Corvak-goc-oncesi-v45.db"});
  Connection copy = open_catalogue(file("Corvak-goc-oncesi-v45.db"));
  EXPECT_EQ(must(copy.query_int64("SELECT COUNT(*) FROM embeddings")), 0);
  EXPECT_EQ(must(copy.query_int64("SELECT COUNT(*) FROM files")), 2);
}

// With 45 just taken, the two highest older versions, 44 and 43, stay, while 41 and 40 go.
TEST_F(MigrationEngineTest, PruningKeepsTheNewBackupAndTwoMore) {
  for (int n : {40, 41, 43, 44}) {
    // The content is no catalogue at all: pruning goes by the version in the name and does not ask
    // whether the file verifies.
    testing::write_file_bytes(file("Corvak-goc-oncesi-v" + std::to_string(n) + ".db"), "old");
  }
  // No version can be read from this name, so it neither counts towards the three nor gets
  // deleted.
  testing::write_file_bytes(file("Corvak-goc-oncesi-vx.db"), "not a backup name");
  const fs::path path = make_catalogue(45);
  {
    Connection db = open_catalogue(path);
    ASSERT_TRUE(migrate_catalogue(db, PreMigrationBackup::Wanted).has_value());
  }
  EXPECT_EQ(backups(),
            (std::vector<std::string>{"Corvak-goc-oncesi-v43.db", "Corvak-goc-oncesi-v44.db",
                                      "Corvak-goc-oncesi-v45.db", "Corvak-goc-oncesi-vx.db"}));
  std::vector<std::string> deleted;
  for (const auto& line : log_lines("bilgi")) {
    if (line.find("eskimiş göç yedeği silindi") != std::string::npos) deleted.push_back(line);
  }
  // The two log lines come in descending order of version, 41 before 40.
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_TRUE(deleted[0].ends_with("eskimiş göç yedeği silindi (v41)"));
  EXPECT_TRUE(deleted[1].ends_with("eskimiş göç yedeği silindi (v40)"));
}

// Without a backup to protect, the three highest versions stay: of 3, 5, 7 and 9 the 3 goes. The
// files are written out of order so that age on disk cannot give the same answer.
TEST_F(MigrationEngineTest, PruningWithoutAKeptBackupLeavesThree) {
  for (int n : {3, 9, 5, 7}) {
    testing::write_file_bytes(file("Corvak-goc-oncesi-v" + std::to_string(n) + ".db"), "old");
  }
  prune_migration_backups(folder(), std::nullopt);
  EXPECT_EQ(backups(),
            (std::vector<std::string>{"Corvak-goc-oncesi-v5.db", "Corvak-goc-oncesi-v7.db",
                                      "Corvak-goc-oncesi-v9.db"}));
  prune_migration_backups(folder() / "missing", std::nullopt);  // silently nothing
}

// Four is the telling number: a new backup without pruning would make five, pruning without a new
// backup would leave three, and both together would leave three as well.
TEST_F(MigrationEngineTest, BackupNotWantedTakesNoneAndPrunesNothing) {
  for (int n : {1, 2, 3, 4}) {
    testing::write_file_bytes(file("Corvak-goc-oncesi-v" + std::to_string(n) + ".db"), "old");
  }
  const fs::path path = make_catalogue(45);
  Connection db = open_catalogue(path);
  ASSERT_TRUE(migrate_catalogue(db, PreMigrationBackup::NotWanted).has_value());
  EXPECT_EQ(must(db.user_version()), 90);
  EXPECT_EQ(backups().size(), 4u);
}

// The accepted form is a number with an optional plus sign, followed by ".db" or by a hyphen and
// more text, so v12-x reads as 12. Upper and lower case count in the prefix, and a name must end
// in ".db". The largest 64-bit value, 9223372036854775807, is read; one more is refused instead of
// wrapping round.
TEST_F(MigrationEngineTest, MigrationBackupNames) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> rows = {
      {"Corvak-goc-oncesi-v45.db", 45},
      {"Corvak-goc-oncesi-v+7.db", 7},
      {"Corvak-goc-oncesi-v12-x.db", 12},
      {"Corvak-goc-oncesi-v45-1718000000000000000.db", 45},
      {"Corvak-goc-oncesi-v0.db", 0},
      {"Corvak-goc-oncesi-v9223372036854775807.db", 9223372036854775807},
      {"Corvak-goc-oncesi-vx.db", std::nullopt},
      {"Corvak-goc-oncesi-v.db", std::nullopt},
      {"Corvak-goc-oncesi-v-3.db", std::nullopt},
      {"Corvak-goc-oncesi-v+.db", std::nullopt},
      {"Corvak-goc-oncesi-v+-3.db", std::nullopt},
      {"Corvak-goc-oncesi-v 3.db", std::nullopt},
      {"Corvak-goc-oncesi-v9223372036854775808.db", std::nullopt},
      {"Corvak-goc-oncesi-v3.db.bak", std::nullopt},
      {"corvak-goc-oncesi-v3.db", std::nullopt},
      {"Corvak-goc-oncesi-v3", std::nullopt},
  };
  for (const auto& [name, version] : rows) {
    EXPECT_EQ(parse_migration_backup_name(name), version) << name;
  }
}

// A single quote ends an SQL string literal, so a path pasted unescaped into a statement would
// break it. The backup must land beside its catalogue, inside the quoted folder.
TEST_F(MigrationEngineTest, QuoteInTheFolderNameIsStillCopied) {
  fs::create_directories(folder() / "it's here");
  const fs::path path = folder() / "it's here" / "corvak.db";
  {
    Connection db = open_catalogue(path);
    testing::build_catalogue_at(db, 45);
  }
  Connection db = open_catalogue(path);
  ASSERT_TRUE(migrate_catalogue(db, PreMigrationBackup::Wanted).has_value());
  EXPECT_TRUE(verify_catalogue_backup(folder() / "it's here" / "Corvak-goc-oncesi-v45.db", 45));
}

// A catalogue in memory has no path and so nowhere to put a backup. Asking for one must not turn
// into an error, and the test folder must look as it did before.
TEST_F(MigrationEngineTest, InMemoryCatalogueMigratesWithoutFiles) {
  Connection db = testing::open_memory_catalogue();
  testing::build_catalogue_at(db, 45);
  const auto before = folder_names();
  ASSERT_TRUE(migrate_catalogue(db, PreMigrationBackup::Wanted).has_value());
  EXPECT_EQ(must(db.user_version()), 90);
  EXPECT_EQ(catalogue_file_path(db), std::nullopt);
  EXPECT_EQ(folder_names(), before);
}

// Some tables are checked on every run, apart from the numbered steps. The catalogue is already at
// 90, so whatever comes back in the second run comes from that check.
TEST_F(MigrationEngineTest, CurrentCatalogueGetsItsEnsuredTablesBack) {
  const fs::path path = make_catalogue(90);
  Connection db = open_catalogue(path);
  // The first run makes sure the tables exist that the statements below fill and drop.
  ASSERT_TRUE(migrate_catalogue(db, PreMigrationBackup::Wanted).has_value());
  // Dropping sense_etiket takes its index along, which is why the index is looked for separately
  // further down. Of the two sense_olcum rows, the 'sense_arac' one must be gone after the next
  // run and the 'sense_yakin' one must stay.
  must(db.exec(
      "INSERT INTO sense_olcum VALUES (1, 'sense_arac', 'evet', 's1', 5), "
      "(1, 'sense_yakin', 'hayir', 's1', 5);"
      "DROP TABLE ses_izi; DROP TABLE cozum_hatasi; DROP TABLE alfa_olcum; "
      "DROP TABLE alfa_olcum_gun; DROP TABLE alfa_olay; DROP TABLE sense_etiket;"
      // A trace table of an earlier build, without the later columns.
      "CREATE TABLE ses_izi (file_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE,"
      " surum INTEGER NOT NULL, sure_ms INTEGER NOT NULL, ort_db REAL NOT NULL,"
      " tepe_db REAL NOT NULL, zarf BLOB NOT NULL, olaylar TEXT NOT NULL, dinleme TEXT);"
      "INSERT INTO ses_izi VALUES (2, 1, 1000, -20, -3, x'00', '[]', NULL);"));
  ASSERT_TRUE(migrate_catalogue(db, PreMigrationBackup::Wanted).has_value());
  // No numbered step is due at version 90, so no backup is made even though one is wanted.
  EXPECT_TRUE(backups().empty());
  for (const char* table :
       {"cozum_hatasi", "alfa_olcum", "alfa_olcum_gun", "alfa_olay", "sense_etiket"}) {
    EXPECT_EQ(must(db.query_int64("SELECT COUNT(*) FROM sqlite_master WHERE name = ?1", table)), 1)
        << table;
  }
  EXPECT_EQ(must(db.query_int64("SELECT COUNT(*) FROM sqlite_master WHERE name = "
                                "'idx_sense_etiket_anahtar'")),
            1);
  // The old ses_izi table gains the missing columns in place: its one row must survive, which
  // dropping and recreating the table would not allow.
  for (const char* column : {"dalga", "dalga_ms", "sahne"}) {
    EXPECT_TRUE(must(table_has_column(db, "ses_izi", column))) << column;
  }
  EXPECT_EQ(must(db.query_int64("SELECT COUNT(*) FROM ses_izi")), 1);
  EXPECT_EQ(must(db.query_int64("SELECT COUNT(*) FROM sense_olcum")), 1);
  EXPECT_EQ(must(db.query_optional_text("SELECT soru FROM sense_olcum")), "sense_yakin");
}

// Running the engine again must change nothing. The comparison starts after the first run because
// that run may still add ensured tables to a catalogue built step by step.
TEST_F(MigrationEngineTest, CurrentCatalogueKeepsItsRows) {
  const fs::path path = make_catalogue(90);
  Connection db = open_catalogue(path);
  ASSERT_TRUE(migrate_catalogue(db, PreMigrationBackup::Wanted).has_value());
  const std::string once = dump_catalogue(db);
  ASSERT_TRUE(migrate_catalogue(db, PreMigrationBackup::Wanted).has_value());
  EXPECT_EQ(dump_catalogue(db), once);
}

// The catalogue starts empty at version 0 and goes through the steps, so these answers describe
// the final layout. A table that does not exist gives a plain false, not an error.
TEST_F(MigrationEngineTest, ColumnQuestions) {
  Connection db = testing::open_memory_catalogue();
  ASSERT_TRUE(migrate_catalogue(db, PreMigrationBackup::Wanted).has_value());
  EXPECT_TRUE(must(files_has_column(db, "quicktime_tarihi_okundu")));
  EXPECT_FALSE(must(files_has_column(db, "yetenek_neden")));
  EXPECT_TRUE(must(export_items_has_column(db, "klasorler")));
  EXPECT_FALSE(must(export_items_has_column(db, "iade_zamani")));
  EXPECT_FALSE(must(table_has_column(db, "no_such_table", "id")));
}

// Steps are numbered from 1 without gaps, and the number stored in a step must match its place. A
// step added out of order or without raising kSchemaStepCount shows up here.
TEST_F(MigrationEngineTest, TargetVersionIsTheLastStep) {
  EXPECT_EQ(must(latest_schema_version()), kSchemaStepCount);
  EXPECT_EQ(must(latest_schema_version()), 90);
  for (std::int64_t n = 1; n <= kSchemaStepCount; ++n) {
    const auto& step = migration_steps_detail::schema_step(n);
    EXPECT_EQ(step.number, n);
    EXPECT_NE(step.sql.empty(), step.code == nullptr) << n;  // exactly one of the two
  }
}

// ---- damaged and foreign files ----

TEST_F(MigrationEngineTest, RandomBytesAndTextFilesAreNotMigrated) {
  // The fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string noise(64 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  testing::write_file_bytes(file("noise.db"), noise);
  testing::write_file_bytes(file("notes.db"), "Kart 1: A001-A040\nKart 2: B001-B012\n");
  for (const char* name : {"noise.db", "notes.db"}) {
    const std::string before = read_file_bytes(file(name));
    {
      Connection db = must(Connection::open(file(name), OpenMode::ReadWrite));
      auto result = migrate_catalogue(db, PreMigrationBackup::Wanted);
      ASSERT_FALSE(result.has_value()) << name;
      const auto* error = std::get_if<SqliteError>(&result.error());
      ASSERT_NE(error, nullptr);
      // SQLite reports this code when it first reads the file, so the engine fails while asking
      // for the version, before a backup or a transaction.
      EXPECT_EQ(error->code, SQLITE_NOTADB) << name;
      EXPECT_EQ(quick_check_ok(db).verdict, QuickCheckVerdict::Damaged) << name;
    }
    EXPECT_EQ(read_file_bytes(file(name)), before) << name;
    EXPECT_FALSE(verify_catalogue_backup(file(name), 0)) << name;
  }
  EXPECT_TRUE(backups().empty());
  EXPECT_TRUE(log_lines().empty());  // an unreadable version is the caller's to report
}

// The damage sits in the files table, not in the header. The version can still be read and steps
// are due, so the backup is the first thing that has to read through the broken page, and its
// failure must stop the run.
TEST_F(MigrationEngineTest, InteriorPageOverwrittenStopsBeforeAnyChange) {
  const fs::path path = file("corvak.db");
  std::int64_t root = 0, page_size = 0;
  {
    Connection db = open_catalogue(path);
    testing::build_catalogue_at(db, 45);
    // One transaction around all 3000 inserts spares a commit for each row.
    must(db.exec("BEGIN"));
    Statement insert = must(
        db.prepare("INSERT INTO files (path, file_name, size, created_at) VALUES (?1, ?2, 1, 1)"));
    for (int i = 0; i < 3000; ++i) {
      // SQLite refuses new bindings on a statement that has been stepped and not yet reset.
      insert.reset();
      // The 60 extra characters make the rows long enough to spread over many pages.
      const std::string name = "A" + std::to_string(i) + std::string(60, 'x') + ".mov";
      must(insert.bind_all("/Volumes/Card/DCIM/" + name, name));
      must(insert.run());
    }
    must(db.exec("COMMIT"));
    root = must(db.query_int64("SELECT rootpage FROM sqlite_master WHERE name = 'files'"));
    page_size = must(db.query_int64("PRAGMA page_size"));
    // A root over 3000 rows is an interior page.
    EXPECT_EQ(must(db.query_int64("SELECT COUNT(*) > 1 FROM dbstat WHERE name = 'files'")), 1);
  }
  {
    // Opening for both reading and writing keeps the existing content; output mode alone would
    // truncate the file.
    std::fstream raw(path, std::ios::in | std::ios::out | std::ios::binary);
    // SQLite numbers pages from 1, so page 5 with a page size of 4096 starts at byte 16384.
    raw.seekp((root - 1) * page_size);
    // A b-tree page starts with a type byte of 2, 5, 10 or 13. 0x5a is none of them, so the page
    // cannot be taken for a valid one.
    const std::string garbage(static_cast<size_t>(page_size), '\x5a');
    raw.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  const std::string before = read_file_bytes(path);
  {
    Connection db = open_catalogue(path);
    EXPECT_EQ(quick_check_ok(db).verdict, QuickCheckVerdict::Damaged);
    auto result = migrate_catalogue(db, PreMigrationBackup::Wanted);
    ASSERT_FALSE(result.has_value());
    const auto* error = std::get_if<SqliteError>(&result.error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, SQLITE_ERROR);
    EXPECT_TRUE(error->message.starts_with("göç öncesi yedek")) << error->message;
    // The version lives in the header on page 1, which the damage did not touch.
    EXPECT_EQ(must(db.user_version()), 45);
  }
  EXPECT_EQ(read_file_bytes(path), before);
  const auto errors = log_lines("hata");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].ends_with(" — göç başlamadı, katalog v45 olarak duruyor")) << errors[0];
  // A partial copy may be left behind, but it must not verify, or the next run would take it for a
  // good backup and reuse it.
  for (const auto& name : backups()) {
    EXPECT_FALSE(verify_catalogue_backup(file(name), 45)) << name;
  }
}

TEST_F(MigrationEngineTest, SqliteFileWithoutFilesTable) {
  // At version 0 it is simply an empty catalogue to build.
  {
    Connection db = open_catalogue(file("other.db"));
    must(db.exec("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('keep me');"));
    ASSERT_TRUE(migrate_catalogue(db, PreMigrationBackup::Wanted).has_value());
    EXPECT_EQ(must(db.user_version()), 90);
    EXPECT_EQ(must(db.query_optional_text("SELECT body FROM notes")), "keep me");
  }
  // Claiming a version its layout does not have, it fails at the first step
  // that needs `files` and stays as it was.
  {
    Connection db = open_catalogue(file("claims.db"));
    // The claimed version makes steps 51 to 90 due, although none of the tables they build on
    // exist.
    must(db.exec("CREATE TABLE notes (body TEXT); PRAGMA user_version = 50;"));
    const std::string before = dump_catalogue(db);
    auto result = migrate_catalogue(db, PreMigrationBackup::Wanted);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(migration_error_text(result.error()), "no such table: files");
    EXPECT_EQ(dump_catalogue(db), before);
  }
  // The backup is taken before the steps run, and checking it does not ask for a files table, so
  // even this catalogue has a valid copy.
  EXPECT_TRUE(verify_catalogue_backup(file("Corvak-goc-oncesi-v50.db"), 50));
}

// The version must match exactly, and a missing file or a folder gives false rather than an error.
// A link is followed to the catalogue it points at.
TEST_F(MigrationEngineTest, BackupVerification) {
  const fs::path good = make_catalogue(45);
  EXPECT_TRUE(verify_catalogue_backup(good, 45));
  EXPECT_FALSE(verify_catalogue_backup(good, 44));
  EXPECT_FALSE(verify_catalogue_backup(file("missing.db"), 45));
  fs::create_directory(file("folder.db"));
  EXPECT_FALSE(verify_catalogue_backup(file("folder.db"), 0));
  fs::create_symlink(good, file("link.db"));
  EXPECT_TRUE(verify_catalogue_backup(file("link.db"), 45));
}

// Stripping is a best effort: when it cannot be done the backup is kept whole and a warning is
// logged, since a larger copy still serves its purpose.
TEST_F(MigrationEngineTest, StrippingVectors) {
  const fs::path copy = make_catalogue(45, "copy.db");
  strip_embeddings_from_backup(copy);
  {
    Connection db = open_catalogue(copy);
    EXPECT_EQ(must(db.query_int64("SELECT COUNT(*) FROM embeddings")), 0);
    EXPECT_EQ(must(db.query_int64("SELECT COUNT(*) FROM files")), 2);
  }
  // Before vectors existed there is nothing to strip and the file stays as it is.
  const fs::path early = make_catalogue(10, "early.db");
  const std::string early_bytes = read_file_bytes(early);
  strip_embeddings_from_backup(early);
  // Equal bytes show that the early catalogue was not even rewritten.
  EXPECT_EQ(read_file_bytes(early), early_bytes);
  EXPECT_TRUE(log_lines().empty());

  strip_embeddings_from_backup(file("missing.db"));
  const auto warnings = log_lines("uyarı");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("yedekten gömmeler atılamadı (yedek tam kaldı): "), std::string::npos);
  // Opening a missing path with SQLite can create an empty file, so this makes sure that stripping
  // did not leave one.
  EXPECT_FALSE(fs::exists(file("missing.db")));
}

// The counterpart of the in-memory test, where the same call gives no path.
TEST_F(MigrationEngineTest, CatalogueFilePath) {
  const fs::path path = make_catalogue(1);
  Connection db = open_catalogue(path);
  EXPECT_EQ(catalogue_file_path(db), path);
}

}  // namespace
}  // namespace corvak::db
