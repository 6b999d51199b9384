/*
 * Exercises start-up from its parts to the whole: phase timing, run markers and the instance lock,
 * panic reports, thread names, and then setup_app with some of its hooks replaced. Tests that
 * touch files work in a temporary home and read markers, log and catalogue back from there.
 * Markers, panic state, outcome events and the installed wiring outlive a single test, so the
 * tests reset what they use, and a new one has to do the same. A start reports through its result,
 * the alert hooks and the log, and the setup tests compare these with one another.
 */
#include "lib/startup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <thread>

#include "app/outcome_counts.h"
#include "app/panic_hook.h"
#include "app/run_markers.h"
#include "app/threads.h"
#include "db/camera_clocks.h"
#include "db/migration.h"
#include "db/migration_steps.h"
#include "isler/swap.h"
#include "lib/catalogue_workers.h"
#include "lib/machine_wiring.h"
#include "lib/phase_timer.h"
#include "link/kamera_saati.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/usage_counts.h"
#include "support/temp_dir.h"

namespace corvak::lib {
using namespace corvak::app;
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvak::testing::read_file;
using corvak::testing::TempHome;
using corvak::testing::write_file;

// A clock that moves only when the test says so.
struct ManualClock {
  // Shared, so the function handed to the timer and the test see the same time even after the
  // function is copied. That is also why advance() can be const: it changes the time pointed to,
  // not the pointer.
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>();
  PhaseTimer::Clock fn() const {
    return [now = now] { return *now; };
  }
  void advance(std::chrono::steady_clock::duration d) const { *now += d; }
};

TEST(PhaseTimer, ListsOnlyPhasesOfAMillisecondOrMoreInOrder) {
  ManualClock clock;
  PhaseTimer timer(clock.fn());
  // The phases add up to 808.899 ms, shown as 808 because the fraction is cut. The four listed
  // ones make 807, so the total also counts the phases left out. A phase of exactly 1 ms is
  // listed, one of 999 us is not.
  const std::pair<const char*, std::chrono::microseconds> phases[] = {
      {"araç yoklaması", 95ms}, {"tek örnek kilidi", 900us}, {"çökme izi", 1ms},
      {"katalog açma", 640ms},  {"depo bakımı", 0us},        {"işçiler", 71ms},
      {"odak", 999us},
  };
  // mark() names the phase that has just ended, measured from the mark before it, so the clock has
  // to move first.
  for (auto [name, took] : phases) {
    clock.advance(took);
    timer.mark(name);
  }
  EXPECT_EQ(
      timer.final_line(),
      "açılış 808ms — araç yoklaması 95ms · çökme izi 1ms · katalog açma 640ms · işçiler 71ms");
}

TEST(PhaseTimer, AllPhasesUnderAMillisecond) {
  ManualClock clock;
  PhaseTimer timer(clock.fn());
  // Three times 600 us is 1.8 ms, cut to 1 ms in the total. No single phase reaches a millisecond,
  // so the line says so instead of listing nothing.
  for (const char* name : {"a", "b", "c"}) {
    clock.advance(600us);
    timer.mark(name);
  }
  EXPECT_EQ(timer.final_line(), "açılış 1ms — hepsi 1ms altı");
}

class RunMarkersTest : public ::testing::Test {
 protected:
  // What one test learnt about the previous run, and the lock it holds, would otherwise still be
  // there in the next.
  void SetUp() override { run_markers_detail::reset_for_tests(); }
  // Asked for on each call, so the folder is looked up while the temporary home is in place.
  fs::path data() const { return app_support_dir(); }
  TempHome home_;
};

TEST_F(RunMarkersTest, AnUncleanEndIsCountedOnceWithItsTrimmedWord) {
  fs::create_directories(data());
  // The trailing newline must not end up in the activity word, which is compared below as plain
  // "import".
  write_file(data() / app::kRunningMarkerName, "import\n");
  // Counts are compared with their value before the call, because other tests in the same process
  // may have raised them.
  const auto crashes = usage_count("oturum.cokme");
  const auto runs = usage_count("oturum.acilis");
  app::check_previous_run(data());
  EXPECT_EQ(usage_count("oturum.cokme"), crashes + 1);
  EXPECT_EQ(usage_count("oturum.acilis"), runs + 1);
  EXPECT_EQ(app::previous_run_activity(), "import");
  // The old word has to be read before the marker is rewritten for this run; reversed, each run
  // would report "acilis" as the last activity.
  EXPECT_EQ(read_file(data() / app::kRunningMarkerName), "acilis");
  EXPECT_NE(read_file(log_file_path()).find("önceki oturum düzgün kapanmadı — son durum: import"),
            std::string::npos);
  EXPECT_TRUE(app::run_start_time().has_value());
}

TEST_F(RunMarkersTest, AMarkerThatIsNotTextIsRemovedWithoutReport) {
  fs::create_directories(data());
  // Neither byte can occur in UTF-8, so no activity word can be taken from the marker and the run
  // does not count as a crash.
  write_file(data() / app::kRunningMarkerName, "\xff\xfe");
  const auto crashes = usage_count("oturum.cokme");
  app::check_previous_run(data());
  EXPECT_EQ(usage_count("oturum.cokme"), crashes);
  EXPECT_FALSE(app::previous_run_activity().has_value());
}

TEST_F(RunMarkersTest, APanicMarkerIsCountedAndRemoved) {
  fs::create_directories(app::panic_marker_path().parent_path());
  // An empty file is enough: the marker counts by being there. It has to go after the check, or
  // the next start would count the same panic again.
  write_file(app::panic_marker_path(), "");
  const auto panics = usage_count("oturum.panik");
  app::check_previous_run(data());
  EXPECT_EQ(usage_count("oturum.panik"), panics + 1);
  EXPECT_FALSE(fs::exists(app::panic_marker_path()));
}

TEST_F(RunMarkersTest, TheLockIsTakenOnceAndASecondOpenFindsItBusy) {
  ASSERT_EQ(app::take_single_instance_lock(data()), app::InstanceLockOutcome::Taken);
  // The cell keeps the first file open; a second open is a second instance.
  EXPECT_EQ(app::take_single_instance_lock(data()), app::InstanceLockOutcome::AlreadyRunning);
  // Dropping the kept file releases the lock, so the third attempt succeeds within the same
  // process.
  run_markers_detail::reset_for_tests();
  EXPECT_EQ(app::take_single_instance_lock(data()), app::InstanceLockOutcome::Taken);
}

TEST_F(RunMarkersTest, ALockThatCannotBeSetUpNamesItsCause) {
  // A plain file where a folder is needed makes creation fail for root as well, which taking away
  // permissions would not do.
  write_file(home_.path() / "plain-file", "x");
  auto taken = app::take_single_instance_lock(home_.path() / "plain-file" / "inside");
  ASSERT_FALSE(taken.has_value());
  // Only the prefix is compared, because the rest is the cause in words that depend on the system.
  EXPECT_TRUE(taken.error().starts_with("klasör açılamadı: ")) << taken.error();
}

TEST(PanicHook, TwoPanicsCreateTheMarkerOnceAndKeepTheLatestText) {
  TempHome home;
  panic_detail::reset_for_tests();
  std::vector<app::CrashRecord> records;
  // The report callback refers to the local `records`, so the services are cleared before the test
  // ends; a later panic would otherwise write to a vector that no longer exists.
  app::set_panic_services(
      {.write_crash_report = [&](const app::CrashRecord& r) { records.push_back(r); },
       .try_recent_events =
           [] {
             return std::optional<std::vector<std::string>>({"bir", "iki"});
           },
       .describe_system = [] { return std::string("Linux test"); }});

  EXPECT_FALSE(app::run_catching_panic([] { throw std::runtime_error("ilk"); }));
  ASSERT_TRUE(fs::exists(app::panic_marker_path()));
  struct stat st {};
  ASSERT_EQ(::stat(app::panic_marker_path().c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode. The marker must be readable and writable by its
  // owner alone, and its folder open to no one else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(app::panic_marker_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  write_file(app::panic_marker_path(), "kalsın");  // a second panic neither truncates nor writes

  // An int carries no message, unlike the exception before it, so the report falls back to its
  // text for an unknown panic.
  EXPECT_FALSE(app::run_catching_panic([] { throw 42; }));
  EXPECT_EQ(read_file(app::panic_marker_path()), "kalsın");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].tur, "crash");
  EXPECT_NE(records[0].metin.find("ilk"), std::string::npos);
  EXPECT_NE(records[1].metin.find("Bilinmeyen panik"), std::string::npos);
  EXPECT_EQ(records[1].surum, "0.9.1");
  EXPECT_EQ(records[1].macos_surumu, "Linux test");
  // The summary opens with the place of the panic and ends with the lent events, one to a line, in
  // the order they were given.
  EXPECT_TRUE(records[1].gunluk_ozeti.starts_with("Panik konumu: "));
  EXPECT_TRUE(records[1].gunluk_ozeti.ends_with("\n\nSon olaylar:\nbir\niki"));
  // Taking the text also empties it, so the second call finds nothing. The first panic's text has
  // been replaced by then.
  auto last = app::take_last_panic_text();
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(last->starts_with("Bilinmeyen panik @ ")) << *last;
  EXPECT_FALSE(app::take_last_panic_text().has_value());
  app::set_panic_services({});
}

TEST(PanicHook, TheCrashRecordCarriesTheRecentOutcomeEvents) {
  TempHome home;
  panic_detail::reset_for_tests();
  // The report is compared from its events heading to its end, so one event left by an earlier
  // test would break the match.
  app::outcome_detail::reset_for_tests();
  app::record_outcome_event(app::OutcomeStage::Proxy, false, "ffmpeg.1", std::nullopt, {});
  std::vector<app::CrashRecord> records;
  // The services lent later name no event source: the ring of outcome events is used.
  app::set_panic_services(
      {.write_crash_report = [&](const app::CrashRecord& r) { records.push_back(r); },
       .try_recent_events = {},
       .describe_system = {}});
  EXPECT_FALSE(app::run_catching_panic([] { throw std::runtime_error("x"); }));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].gunluk_ozeti.ends_with(
      "\n\nSon olaylar:\nproxy.basarisiz ffmpeg.1 diger_diger_bilinmiyor_bilinmiyor diger "
      "bilinmiyor bilinmiyor yok"))
      << records[0].gunluk_ozeti;
  // Clears the callback that refers to the local vector, and the next line drops the recorded
  // event so it does not reach another test's report.
  app::set_panic_services({});
  app::outcome_detail::reset_for_tests();
}

TEST(PanicHook, WorkerThreadsSurviveTheirPanics) {
  TempHome home;
  panic_detail::reset_for_tests();
  std::promise<void> done;
  ASSERT_TRUE(app::spawn_detached("deneme-isci", [&] {
                // The destructor runs while the exception unwinds the body, so the waiting test is
                // released although the body never returns normally.
                struct Signal {
                  std::promise<void>& p;
                  ~Signal() { p.set_value(); }
                } signal{done};
                throw std::runtime_error("geçiş patladı");
              }).has_value());
  done.get_future().wait();
  // The report runs after the body's scope unwound; give it its moment.
  for (int i = 0; i < 200 && !fs::exists(app::panic_marker_path()); ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(fs::exists(app::panic_marker_path()));
}

TEST(KernelThreadName, CutsAtFifteenBytesOnACharacterBoundary) {
  // Linux allows 16 bytes for a thread name, its closing zero included. The second name keeps 13
  // characters in 15 bytes, since each "ş" takes two.
  EXPECT_EQ(app::kernel_thread_name("corvak-makine-nabiz"), "corvak-makine-n");
  EXPECT_EQ(app::kernel_thread_name("iş-arşivi-budama"), "iş-arşivi-bud");
  // "ş" would straddle the 15th byte: the cut steps back before it.
  EXPECT_EQ(app::kernel_thread_name("aaaaaaaaaaaaaaş"), "aaaaaaaaaaaaaa");
}

}  // namespace
}  // namespace corvak::lib

namespace corvak::lib {
namespace {

// setup_app installs hooks and takes a lock for the whole process. Clearing both after each test
// lets the next one start as a first instance with nothing installed, which the test of the
// missing hook checks.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override { run_markers_detail::reset_for_tests(); }
  void TearDown() override {
    run_markers_detail::reset_for_tests();
    lib::clear_wiring();
  }
  corvak::testing::TempHome home_;
  std::vector<std::string> alerts_;
  // Alerts are collected as words in the order they are raised, so a test can compare the full
  // list and notice an extra one. The callbacks hold `this` and must not outlive the fixture.
  StartupHooks hooks() {
    StartupHooks h;
    h.alerts.already_open = [this] { alerts_.push_back("already_open"); };
    h.alerts.catalogue_error = [this](bool newer) {
      alerts_.push_back(newer ? "newer" : "catalogue");
    };
    h.alerts.fatal = [this](const std::string& text) { alerts_.push_back("fatal: " + text); };
    return h;
  }
};

TEST_F(SetupTest, AFatalFailureNamesItsRealCause) {
  corvak::testing::write_file(home_.path() / "not-a-folder", "x");
  // The data folder would have to be created inside a plain file, so the start fails at its first
  // need of it. The variable gets its former value back when the test ends.
  corvak::testing::ScopedEnv data("XDG_DATA_HOME", (home_.path() / "not-a-folder").string());
  auto app = std::make_shared<app::App>(app::EventSink{}, 1, 1);
  const auto result = setup_app(app, hooks());
  EXPECT_EQ(result.end, StartupEnd::Fatal);
  EXPECT_EQ(result.exit_status, 1);
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_TRUE(alerts_[0].starts_with("fatal: veri klasörü kurulamadı: ")) << alerts_[0];
  EXPECT_EQ(app->try_state(), nullptr);
}

// The driver's start and the window's both go through here: a hook left out
// ends either with its name, before the lock, the catalogue or a thread.
TEST_F(SetupTest, AWiringWithAHookLeftOutStopsTheStartNamingIt) {
  auto h = hooks();
  bool catalogue_opened = false;
  // The opener fails if reached, but the flag is what counts: it stays false only if the wiring is
  // checked before the catalogue is opened.
  h.open_catalogue = [&](const fs::path&) -> std::expected<OpenedCatalogue, CatalogueOpenError> {
    catalogue_opened = true;
    return std::unexpected(CatalogueOpenError{"açılmamalıydı"});
  };
  // Starting from the full machine wiring and emptying one hook ties the name in the message to
  // that hook.
  h.wiring = [](const std::shared_ptr<app::App>& app) {
    auto wiring = lib::machine_wiring(app);
    wiring.phone_offload_runner = nullptr;
    return wiring;
  };
  auto app = std::make_shared<app::App>(app::EventSink{}, 1, 1);
  const auto result = setup_app(app, h);
  EXPECT_EQ(result.end, StartupEnd::Fatal);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(alerts_,
            std::vector<std::string>{"fatal: başlangıç bağlantısı eksik: phone_offload_runner"});
  EXPECT_NE(
      read_file(log_file_path()).find("[hata] başlangıç bağlantısı eksik: phone_offload_runner"),
      std::string::npos);
  EXPECT_FALSE(catalogue_opened);
  EXPECT_EQ(app->try_state(), nullptr);
  EXPECT_EQ(db::installed_camera_clock(), nullptr) << "nothing of the wiring is installed";
  // The lock was not taken: the next start of this user runs.
  EXPECT_EQ(app::take_single_instance_lock(app_support_dir()), app::InstanceLockOutcome::Taken);
}

TEST_F(SetupTest, ACatalogueThatCannotBeOpenedRaisesItsAlertAndEndsWithOne) {
  auto h = hooks();
  h.open_catalogue = [](const fs::path&) -> std::expected<OpenedCatalogue, CatalogueOpenError> {
    // The second field marks a catalogue newer than the program and selects the "newer" alert. The
    // alert carries only that flag, so the text of the error is looked for in the log.
    return std::unexpected(CatalogueOpenError{"katalog daha yeni", true});
  };
  auto app = std::make_shared<app::App>(app::EventSink{}, 1, 1);
  const auto result = setup_app(app, h);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(alerts_, std::vector<std::string>{"newer"});
  EXPECT_NE(corvak::testing::read_file(log_file_path())
                .find("[hata] katalog açılamadı: katalog daha yeni"),
            std::string::npos);
}

TEST_F(SetupTest, ARunningStartHandsOverTheStateAndAppliesTheTheme) {
  auto h = hooks();
  h.open_catalogue = [](const fs::path&) -> std::expected<OpenedCatalogue, CatalogueOpenError> {
    auto db = db::Connection::open_in_memory();
    // The schema has to be complete before the setting can be stored and the start can read it. A
    // database in memory has no file to back up.
    if (!db || !db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted)) {
      return std::unexpected(CatalogueOpenError{"bellek"});
    }
    (void)db->execute("INSERT INTO settings (key, value) VALUES ('ui.tema', 'sistem')");
    return OpenedCatalogue{std::move(*db), std::nullopt};
  };
  // Stays empty if the hook is not called, so the comparison below checks the call as well as the
  // value, which comes from the setting stored above.
  std::optional<app::ThemeMode> theme;
  h.apply_window_theme = [&](app::ThemeMode m) { theme = m; };
  auto app = std::make_shared<app::App>(app::EventSink{}, 1, 1);
  const auto result = setup_app(app, h);
  EXPECT_EQ(result.end, StartupEnd::Running);
  EXPECT_EQ(theme, app::ThemeMode::System);
  ASSERT_NE(app->try_state(), nullptr);
  EXPECT_EQ(app->state()->thumbs_dir, app_support_dir() / "thumbs");
  EXPECT_EQ(corvak::testing::read_file(app_support_dir() / app::kRunningMarkerName), "acilis");
  EXPECT_TRUE(alerts_.empty());
  const std::string log = corvak::testing::read_file(log_file_path());
  EXPECT_NE(log.find("[bilgi] açılış "), std::string::npos);
  // A restore or reset then stops the real machine, not the do-nothing default.
  EXPECT_NE(dynamic_cast<MachineCatalogueWorkers*>(&isler::catalogue_workers()), nullptr);
  // So does every other hook of the wiring, the link's camera clock among them.
  EXPECT_EQ(db::installed_camera_clock(), &link::link_camera_clock());
}

// The opener the application starts with migrates an old catalogue with the
// built-in gazetteer: a positioned row of before the place key gets one.
TEST_F(SetupTest, AnOldCatalogueGetsThePlaceNamesOfItsPositionedRows) {
  const fs::path file = home_.path() / "corvak.db";
  {
    // The inner scope closes this connection before the file is opened again, so the opener meets
    // a finished old catalogue.
    auto db = db::Connection::open(file, db::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db::run_schema_steps(*db, 1, 72, {}).has_value());
    // One row lies in a city, one in the open Atlantic and one has no position, so a match, a
    // position without a place nearby and a missing position are all covered.
    ASSERT_TRUE(
        db->exec("INSERT INTO files (id, path, file_name, size, created_at, lat, lon) VALUES "
                 "(1, '/a.mp4', 'a.mp4', 1, 1, 41.0082, 28.9784),"
                 " (2, '/b.mp4', 'b.mp4', 1, 1, 30.0, -40.0),"
                 " (3, '/c.mp4', 'c.mp4', 1, 1, NULL, NULL)")
            .has_value());
  }
  auto opened = open_catalogue_file(file);
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  EXPECT_EQ(opened->connection.user_version().value_or(0), db::kSchemaStepCount);
  // COALESCE turns a missing place into "-", because group_concat skips nulls and the row would
  // vanish from the text. The inner query puts the rows in order of id.
  auto places = opened->connection.query_optional_text(
      "SELECT group_concat(id || '=' || COALESCE(yer, '-'), ';') FROM (SELECT * FROM files ORDER "
      "BY id)");
  ASSERT_TRUE(places.has_value());
  EXPECT_EQ(places->value_or(""), "1=TR/İstanbul;2=-;3=-");
}

}  // namespace
}  // namespace corvak::lib
