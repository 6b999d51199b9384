/*
 * Drives the exit path end to end with a fake clock, fake job readings and recording hooks. Close
 * and exit requests are answered with hold or proceed, and the orderly exit then signals children,
 * writes usage counts, folds the database log and removes the running marker. Fixture supplies the
 * readings, which look at its fields at call time, so a test steers the code by changing a field
 * between calls. Tests that reach the catalogue or the stop flags call manage_state first. The log
 * file is read back to check what the exit reported.
 */
#include "lib/exit.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/app.h"
#include "app/run_markers.h"
#include "db/migration.h"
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

// The event sink and the readings capture this, so a Fixture must stay where it was built and
// outlive any ExitReadings taken from it.
struct Fixture {
  // Declared before app, so it is destroyed after it and the sink has a vector to write to for as
  // long as the Fixture holds the application.
  std::vector<std::string> events;
  std::shared_ptr<app::App> app = std::make_shared<app::App>(
      [this](const std::string& name, const nlohmann::json&) { events.push_back(name); }, 1, 1);
  // Starts well above 5000 because the warning stamp starts at 0: the first request then sees
  // 100000 ms elapsed and is held.
  std::uint64_t wall = 100'000;
  bool live = true;
  std::optional<bool> only_exports = false;
  // Moves just when the fake sleep or a test moves it, so waits of seconds cost no real time and
  // their length can be compared exactly.
  std::chrono::steady_clock::time_point mono = std::chrono::steady_clock::now();
  int sleeps = 0;

  ExitReadings readings() {
    return ExitReadings{
        .wall_ms = [this] { return wall; },
        .monotonic = [this] { return mono; },
        .sleep = [this](std::chrono::milliseconds d) { mono += d, ++sleeps; },
        .has_live_jobs = [this] { return live; },
        .only_exports_live = [this] { return only_exports; },
    };
  }

  // Gives the application an in-memory, migrated catalogue. A failed ASSERT here leaves this
  // helper alone, not the calling test. The receiving end of the media channel is dropped on
  // return.
  void manage_state() {
    auto db = db::Connection::open_in_memory();
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted).has_value());
    auto [tx, rx] = app::IncomingMediaChannel::make();
    app->manage(std::make_shared<app::AppState>(std::move(tx), "thumbs", std::move(*db)));
  }
};

class ExitTest : public ::testing::Test {
 protected:
  // These three are process-wide values, reached by reference; a confirmed quit or a stamp left by
  // one test would change the answers in the next.
  void SetUp() override {
    app::quit_confirmed() = false;
    app::last_quit_warning_ms() = 0;
    app::exports_quitting() = false;
  }
  TempHome home_;
  Fixture f_;
};

// Each request moves the stamp, also one that is let through. Traced: 100000 is held; 103000 is
// 3000 later and proceeds; 108000 is 5000 after 103000 and proceeds; 113001 is 5001 later and is
// held; 53001 lies before the stamp and proceeds. If step two had left the stamp alone, step three
// would measure 8000 and be held.
TEST_F(ExitTest, ACloseWhileATransferIsLiveIsHeldOncePerFiveSeconds) {
  auto r = f_.readings();
  struct Step {
    std::int64_t advance_ms;
    RequestAnswer answer;
  };
  const Step steps[] = {
      {0, RequestAnswer::Hold},          // the first request
      {3000, RequestAnswer::Proceed},    // repeated within 5 s
      {5000, RequestAnswer::Proceed},    // exactly 5000 ms after the last stamp
      {5001, RequestAnswer::Hold},       // more than 5000 ms
      {-60000, RequestAnswer::Proceed},  // clock set back: elapsed counts as 0
  };
  int held = 0;
  for (const auto& s : steps) {
    f_.wall += s.advance_ms;
    EXPECT_EQ(on_close_requested(*f_.app, r), s.answer) << s.advance_ms;
    held += s.answer == RequestAnswer::Hold;
  }
  // One warning per held request and none for the others: two in this table.
  EXPECT_EQ(f_.events, std::vector<std::string>(held, "kapanis-uyarisi"));
}

TEST_F(ExitTest, NoLiveJobOrAConfirmedQuitIsNeverHeld) {
  auto r = f_.readings();
  f_.live = false;
  EXPECT_EQ(on_close_requested(*f_.app, r), RequestAnswer::Proceed);
  // If a request with nothing running moved the stamp, a transfer started a moment later could be
  // closed without its warning.
  EXPECT_EQ(app::last_quit_warning_ms(), 0u);  // the stamp keeps its value
  f_.live = true;
  app::quit_confirmed() = true;
  EXPECT_EQ(on_close_requested(*f_.app, r), RequestAnswer::Proceed);
  EXPECT_EQ(on_exit_requested(*f_.app, std::nullopt, r), RequestAnswer::Proceed);
  EXPECT_TRUE(f_.events.empty());
}

// An exit code marks the application's own request, and nullopt one from outside. The wall clock
// stands still between the two calls, so the second is held only because the first left the stamp
// untouched.
TEST_F(ExitTest, TheApplicationsOwnExitRequestIsNeverHeld) {
  auto r = f_.readings();
  EXPECT_EQ(on_exit_requested(*f_.app, 0, r), RequestAnswer::Proceed);
  EXPECT_EQ(on_exit_requested(*f_.app, std::nullopt, r), RequestAnswer::Hold);
  EXPECT_EQ(f_.events.size(), 1u);
}

// The fake clock advances by the sleeps alone, so 80 sleeps in 4000 ms means a poll every 50 ms.
// The job reading stays true throughout, which makes the time limit end the wait.
TEST_F(ExitTest, WithOnlyExportsRunningTheExitWaitsUpToFourSeconds) {
  f_.manage_state();
  auto r = f_.readings();
  f_.only_exports = true;
  const auto began = f_.mono;
  EXPECT_EQ(on_exit_requested(*f_.app, 0, r), RequestAnswer::Proceed);
  EXPECT_EQ(f_.mono - began, 4000ms);
  EXPECT_EQ(f_.sleeps, 80);
  EXPECT_TRUE(app::exports_quitting());
  EXPECT_TRUE(f_.app->state()->stopping);

  // An export that ends early ends the wait; an offload beside it means no wait at all.
  f_.sleeps = 0;
  int polls = 0;
  // Answers true, true, false: two sleeps, and the third poll ends the wait.
  r.has_live_jobs = [&] { return ++polls < 3; };
  on_exit_requested(*f_.app, 0, r);
  EXPECT_EQ(f_.sleeps, 2);
  f_.sleeps = 0;
  f_.only_exports = false;
  on_exit_requested(*f_.app, 0, r);
  EXPECT_EQ(f_.sleeps, 0);
}

// Starts a real child that can be signalled. It ends by itself after 30 seconds, and _exit keeps a
// child whose exec failed from running the test program's exit handlers.
pid_t start_sleeper() {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Blocks until the child has ended and reaps it. A child that ran to its own end gives 0, so a
// missing SIGTERM shows up as a wrong value after the sleep runs out.
int termination_signal(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Uses real processes for the signals and recording hooks for the order. Four sleepers stand for
// two downloads handed over by a hook, one registered child and one child the exit knows nothing
// of.
TEST_F(ExitTest, TheOrderlyExitSignalsOnlyOurChildrenCountsTheRunAndRemovesTheMarker) {
  // The marker state is kept per process; it is reset so that check_previous_run below acts as on
  // a fresh start and writes the marker.
  run_markers_detail::reset_for_tests();
  fs::create_directories(app_support_dir());
  app::check_previous_run(app_support_dir());
  ASSERT_TRUE(fs::exists(app_support_dir() / app::kRunningMarkerName));
  f_.manage_state();
  {
    // The lock lives in this block alone: an exit that finds the catalogue busy skips the usage
    // step, and consent would stay empty.
    auto db = f_.app->state()->catalogue.lock();
    ASSERT_TRUE(
        (*db)
            ->execute("INSERT INTO settings (key, value) VALUES ('alpha.measurement', '1 ')")
            .has_value());
  }

  const pid_t download_a = start_sleeper(), download_b = start_sleeper();
  const pid_t registered = start_sleeper(), stranger = start_sleeper();
  register_child(registered);

  std::vector<std::string> order;
  std::optional<bool> consent;
  ExitHooks hooks;
  hooks.kill_helper_children = [&] { order.push_back("helpers"); };
  hooks.wake_heavy_slot_waiters = [&] { order.push_back("slots"); };
  hooks.take_download_pids = [&] {
    order.push_back("downloads");
    return std::vector<pid_t>{download_a, download_b};
  };
  hooks.stop_phone_helper = [&] { order.push_back("phone"); };
  hooks.save_paused_channels = [&] { order.push_back("pause"); };
  hooks.memory_peak_mb = [] { return std::uint64_t{2048}; };
  // Keeps the consent it was given and returns an error text, so the test also shows that a failed
  // write is logged and the exit carries on to its end.
  hooks.persist_usage_measurements = [&](db::Connection&, bool c,
                                         std::int64_t) -> std::optional<std::string> {
    consent = c;
    return std::string("disk dolu");
  };

  // The counters outlast a single test, so the growth is checked, not the absolute value.
  const auto lt60 = usage_count("oturum.dk.lt60");
  const auto mem = usage_count("bellek.tepe_mb.lt4096");
  // A session of 45 minutes is past the 10 minute threshold and below 60, so it lands in lt60; the
  // 2048 MB peak lands in lt4096 in the same way.
  f_.mono = *app::run_start_time() + 45min;
  run_orderly_exit(*f_.app, hooks, f_.readings());

  EXPECT_EQ(order, (std::vector<std::string>{"helpers", "slots", "downloads", "phone", "pause"}));
  EXPECT_EQ(termination_signal(download_a), SIGTERM);
  EXPECT_EQ(termination_signal(download_b), SIGTERM);
  EXPECT_EQ(termination_signal(registered), SIGTERM);
  int status = 0;
  // With WNOHANG, 0 means the child exists and has not ended, so no signal has brought it down.
  EXPECT_EQ(::waitpid(stranger, &status, WNOHANG), 0)
      << "a child we did not register was signalled";
  ::kill(stranger, SIGKILL);
  ::waitpid(stranger, &status, 0);
  // The child has been reaped and its pid may be reused; left registered, a later exit in this
  // process could signal a stranger.
  unregister_child(registered);

  EXPECT_EQ(usage_count("oturum.dk.lt60"), lt60 + 1);
  EXPECT_EQ(usage_count("bellek.tepe_mb.lt4096"), mem + 1);
  // An empty optional does not equal false either, so this also proves that the hook was called.
  EXPECT_EQ(consent, false);  // "1 " is not consent
  EXPECT_FALSE(fs::exists(app_support_dir() / app::kRunningMarkerName));
  const std::string log = read_file(log_file_path());
  EXPECT_NE(log.find("[bilgi] 2 çalışan indirme sonlandırıldı"), std::string::npos);
  EXPECT_NE(log.find("[uyarı] alfa ölçümü çıkışta yazılamadı: disk dolu"), std::string::npos);
  // The closing line comes last: anything logged after it would break this check.
  EXPECT_TRUE(log.ends_with("[bilgi] düzgün kapatıldı\n"));
}

// The lock is taken here and the exit runs on a thread of its own. The join returns while the lock
// is still held, which shows that the exit gives up on the catalogue and still reaches its closing
// line.
TEST_F(ExitTest, ABusyCatalogueSkipsTheUsageStepWithoutWaiting) {
  f_.manage_state();
  bool called = false;
  ExitHooks hooks;
  hooks.persist_usage_measurements = [&](db::Connection&, bool,
                                         std::int64_t) -> std::optional<std::string> {
    called = true;
    return std::nullopt;
  };
  auto held = f_.app->state()->catalogue.lock();
  // Another thread holds the lock, as a writer would.
  std::thread exit_thread([&] { run_orderly_exit(*f_.app, hooks, f_.readings()); });
  exit_thread.join();
  EXPECT_FALSE(called);
  EXPECT_NE(read_file(log_file_path()).find("düzgün kapatıldı"), std::string::npos);
}

// The running count is raised before the thread starts; otherwise the exit could read zero and go
// on before the pass had begun.
TEST_F(ExitTest, BackgroundPassesAreStoppedAndAwaitedWithinALimit) {
  f_.manage_state();
  auto& state = *f_.app->state();
  // A pass that ends at its next check once the flag is up.
  state.catalogue_passes_running.fetch_add(1);
  std::atomic<bool> ended{false};
  std::thread pass([&] {
    while (!state.stop_passes.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The gap between seeing the flag and ending catches an exit that raises the flag but does not
    // wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Set before the count drops, so whoever sees the count fall also finds ended true.
    ended = true;
    state.catalogue_passes_running.fetch_sub(1);
  });
  run_orderly_exit(*f_.app, {}, f_.readings());
  EXPECT_TRUE(ended.load()) << "the exit went on before the pass had ended";
  pass.join();

  // A pass that never stops holds the exit only for the limit.
  state.catalogue_passes_running.fetch_add(1);
  // Real time is measured here; two seconds leaves a slow machine ample room over the 100 ms
  // limit.
  const auto start = std::chrono::steady_clock::now();
  stop_background_passes(state, std::chrono::milliseconds(100));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  state.catalogue_passes_running.fetch_sub(1);
}

// The exit's fold of the log against a reader on another connection that
// holds an old snapshot, as a background pass's reader does until it sees
// the stop flag; the exit hands the catalogue back still locked.
TEST_F(ExitTest, TheLogIsFoldedOnceAReaderLetsGoAndLeftWhereItNeverDoes) {
  struct Case {
    const char* name;
    int writer_lets_go_after;  // pauses of the fold's retries; -1: no writer holds the lock
    int reader_lets_go_after;  // pauses after the writer let go; 0: never
    bool folded;
    const char* log;
  };
  // The attempt number is the reader's pauses plus one: after 10 pauses the 11th attempt folds.
  // Pauses spent waiting for the writer's lock are not attempts, so with 5 for the writer and 1
  // for the reader the message still names the 2nd.
  const std::vector<Case> cases = {
      {"reader lets go at once", -1, 1, true,
       "katalog günlüğü çıkışta 2. denemede dosyaya aktarıldı"},
      {"reader lets go late", -1, 10, true,
       "katalog günlüğü çıkışta 11. denemede dosyaya aktarıldı"},
      {"reader never lets go", -1, 0, false, "deneme): bir okuma sürüyor"},
      // A writer's last commit still under way when the exit comes to the fold.
      {"writer then reader let go", 5, 1, true,
       "katalog günlüğü çıkışta 2. denemede dosyaya aktarıldı"},
      {"writer never lets go", 1000, 1, false,
       "katalog günlüğü çıkışta dosyaya aktarılmadı: katalog meşgul"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file each round, so no log or open snapshot is carried over from the case before.
    const fs::path file = home_.path() / ("corvak-" + std::to_string(++round) + ".db");
    auto writer = db::Connection::open(file, db::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(writer.has_value());
    // With automatic checkpoints off, commits do not fold the log by themselves, and an empty log
    // later is the exit's work.
    ASSERT_TRUE(writer
                    ->exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; "
                           "CREATE TABLE t (x); INSERT INTO t VALUES (1);")
                    .has_value());
    auto reader = db::Connection::open(file, db::OpenMode::ReadWrite);
    ASSERT_TRUE(reader.has_value());
    // A plain BEGIN takes no snapshot in SQLite; the SELECT does, and the open transaction then
    // keeps it.
    ASSERT_TRUE(reader->exec("BEGIN; SELECT count(*) FROM t;").has_value());
    // Written after the reader's snapshot, so the log holds a row the reader cannot see yet and
    // cannot be fully folded and reset while that reader stays.
    ASSERT_TRUE(writer->exec("INSERT INTO t VALUES (2);").has_value());

    Fixture f;
    auto [tx, rx] = app::IncomingMediaChannel::make();
    f.app->manage(std::make_shared<app::AppState>(std::move(tx), "thumbs", std::move(*writer)));
    // The writer holds the catalogue on a thread of its own until told to let go.
    std::atomic<bool> writer_holds{false}, writer_may_go{false};
    std::thread writer_thread;
    if (c.writer_lets_go_after >= 0) {
      writer_thread = std::thread([&] {
        auto held = f.app->state()->catalogue.lock();
        // Raised once the lock is held; the loop below waits for it, so the exit is certain to
        // find the catalogue taken.
        writer_holds = true;
        while (!writer_may_go) std::this_thread::sleep_for(1ms);
      });
      while (!writer_holds) std::this_thread::sleep_for(1ms);
    }
    // Called from the fake sleep and again at the end of the round; joinable turns the second call
    // into a no-op. After the join the writer's guard is gone and the lock is free.
    auto let_writer_go = [&] {
      writer_may_go = true;
      if (writer_thread.joinable()) writer_thread.join();
    };
    auto readings = f.readings();
    int pauses = 0;
    // Turns -1 into 0, so that without a writer the reader's pauses count from the start.
    const int writer_pauses = std::max(c.writer_lets_go_after, 0);
    // The retries call this for each pause, and it plays the other parties: it moves the clock and
    // lets the writer or reader go at the chosen count. The count is at least 1 here, so a target
    // of 0 is never met and that reader stays.
    readings.sleep = [&](std::chrono::milliseconds d) {
      f.mono += d;
      ++pauses;
      if (pauses == c.writer_lets_go_after) let_writer_go();
      if (pauses == writer_pauses + c.reader_lets_go_after)
        ASSERT_TRUE(reader->exec("COMMIT").has_value());
    };
    const auto began = f.mono;
    auto hold = run_orderly_exit(*f.app, {}, readings);
    // Held until dropped: a pass that missed the stop cannot write into the log after it.
    bool held = false;
    // Asked from another thread, because this one may own the lock through hold.
    std::thread([&] { held = !f.app->state()->catalogue.try_lock(); }).join();
    EXPECT_TRUE(held);
    // When the writer never lets go the exit has no guard to hand back; the check above is then
    // true because of the writer thread's own lock.
    EXPECT_EQ(hold.guard.has_value(), c.writer_lets_go_after < 1000);
    hold.guard.reset();
    // Also needed for the writer that never let go: destroying a thread that is still joinable
    // ends the program.
    let_writer_go();
    std::thread([&] { held = !f.app->state()->catalogue.try_lock(); }).join();
    EXPECT_FALSE(held);

    const std::string wal = file.string() + "-wal";
    // A folded log is still there but cut to zero bytes, so a missing file does not count as
    // folded.
    EXPECT_EQ(fs::exists(wal) && fs::file_size(wal) == 0, c.folded) << fs::file_size(wal);
    // Retries stop at their limit, not at the reader.
    EXPECT_LE(f.mono - began, kFoldRetryLimit + kFoldRetryStep);
    EXPECT_NE(read_file(log_file_path()).find(c.log), std::string::npos)
        << read_file(log_file_path());
    // Ends the reader where the exit gave up before its turn, as with the writer that keeps the
    // lock. The reader that never lets go has a target of 0 and is passed over.
    if (!c.folded && pauses < writer_pauses + c.reader_lets_go_after)
      ASSERT_TRUE(reader->exec("COMMIT").has_value());
    // The copy of the file alone holds both rows once folded.
    if (c.folded) {
      // Copied without its -wal file, so the second row can be found only if it reached the
      // database file itself. The old copy is removed first because copy_file refuses to
      // overwrite.
      const fs::path copy = home_.path() / "copy.db";
      fs::remove(copy);
      fs::copy_file(file, copy);
      auto alone = db::Connection::open(copy, db::OpenMode::ReadWrite);
      ASSERT_TRUE(alone.has_value());
      EXPECT_EQ(alone->query_int64("SELECT count(*) FROM t"), 2);
    }
  }
}

// A threshold is an exclusive upper bound: 45 is below 60 and gives lt60, while 60 is not and
// moves on to lt240. From 720 upward the last threshold gives the ge key.
TEST(BucketMeasureKey, PicksTheFirstThresholdAboveOrTheLast) {
  const std::uint64_t minutes[] = {10, 60, 240, 720};
  struct Row {
    std::uint64_t value;
    const char* key;
  };
  for (const Row& row :
       {Row{0, "oturum.dk.lt10"}, Row{45, "oturum.dk.lt60"}, Row{60, "oturum.dk.lt240"},
        Row{720, "oturum.dk.ge720"}, Row{12 * 60, "oturum.dk.ge720"}}) {
    const auto before = usage_count(row.key);
    bucket_measure_key("oturum.dk", row.value, minutes);
    EXPECT_EQ(usage_count(row.key), before + 1) << row.value;
  }
}

// A new state starts out focused, so the first change has to be a loss of focus to show anything.
TEST(WindowFocus, TheFlagFollowsTheWindow) {
  Fixture f;
  f.manage_state();
  EXPECT_TRUE(f.app->state()->window_focused);
  on_focus_changed(*f.app, false);
  EXPECT_FALSE(f.app->state()->window_focused);
  on_focus_changed(*f.app, true);
  EXPECT_TRUE(f.app->state()->window_focused);
}

}  // namespace
}  // namespace corvak::lib
