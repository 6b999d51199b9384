// corvak-driver as later tests use it: a fresh home, requests on stdin,
// answers and events on stdout, the orderly exit at the end of input.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/catalogue_open.h"
#include "db/sqlite.h"
#include "lib/catalogue_events.h"
#include "platform/file_lock.h"
#include "support/driver_ordered.h"
#include "support/driver_run.h"
#include "support/driver_session.h"
#include "support/mounts.h"
#include "support/temp_dir.h"

namespace {
namespace fs = std::filesystem;
using corvak::testing::answer_for;
using corvak::testing::DriverHome;
using corvak::testing::DriverRun;
using corvak::testing::events_named;
using corvak::testing::ordered_answer;
using corvak::testing::read_file;
using corvak::testing::write_file;

// Each test gets a fixture of its own, so its home and media root are new and nothing carries over
// between tests. Within one test the home stays the same: files placed in data() before run() are
// what the driver finds at its start, and what it leaves there can be checked afterwards. That is
// how the tests below stage a leftover marker, a broken journal or a damaged catalogue.
class DriverTest : public ::testing::Test {
 protected:
  // Tests that place files here before a run call create_directories first, instead of relying on
  // the folder being there.
  fs::path data() const { return home_.data(); }
  DriverRun run(const std::vector<nlohmann::json>& requests) { return home_.run(requests); }
  DriverRun run_paced(const std::vector<std::pair<nlohmann::json, int>>& requests) {
    return home_.run_paced(requests);
  }

  DriverHome home_;
  // The driver sees only this empty media root, so volumes other work mounts
  // meanwhile never reach its tables or its events.
  corvak::testing::TempDir media_;
  // Must stay declared after media_: members are initialised in declaration order and this one
  // reads media_.path(). Destruction runs the other way, so the variable is dropped before the
  // directory it names.
  corvak::testing::ScopedEnv media_root_{"CORVAK_TEST_MEDIA_ROOT", media_.path().string()};
};

TEST_F(DriverTest, AnswersCommandsAndExitsInOrder) {
  // The local variable hides the member function of the same name, even inside its own
  // initialiser, hence this->run.
  const auto run = this->run({
      {{"id", 1}, {"cmd", "on_yuz_olcumu"}, {"args", {{"satir", "sayfa hazır"}}}},
      {{"id", 2}, {"cmd", "Set_state"}},
      {{"id", 3}, {"cmd", "plugin_history"}, {"args", nlohmann::json::object()}},
      {{"id", 4}, {"cmd", "read_log"}, {"args", {{"lines", 1.5}}}},
      {{"id", 5}, {"cmd", "forget_heard_speech_languages"}},
  });
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(answer_for(run, 1), (nlohmann::json{{"id", 1}, {"ok", nullptr}}));
  // An unknown command gets an error answer under its own id and does not end the run; ids 3 to 5
  // are still answered.
  EXPECT_EQ(answer_for(run, 2),
            (nlohmann::json{{"id", 2}, {"err", "Command Set_state not found"}}));
  EXPECT_EQ(answer_for(run, 3), (nlohmann::json{{"id", 3}, {"ok", nlohmann::json::array()}}));
  EXPECT_EQ(answer_for(run, 4)["err"],
            "invalid args `lines` for command `read_log`: invalid type: floating point `1.5`, "
            "expected u64");
  EXPECT_EQ(answer_for(run, 5), (nlohmann::json{{"id", 5}, {"ok", nullptr}}));
  // One answer per request; events of the background work may come between them.
  std::string all;
  std::size_t answers = 0;
  for (const auto& line : run.lines) {
    all += line.dump() + "\n";
    // Events carry no id, so counting the lines that have one counts the answers alone.
    if (line.contains("id")) ++answers;
  }
  EXPECT_EQ(answers, 5u) << all;

  EXPECT_NE(run.log.find("açılış "), std::string::npos);
  EXPECT_NE(run.log.find("sayfa hazır"), std::string::npos);
  EXPECT_NE(run.log.find("düzgün kapatıldı"), std::string::npos);
  // The marker must be gone after an orderly end, since one left behind makes the next start
  // report an unclean end.
  EXPECT_FALSE(fs::exists(data() / "calisiyor.isaret"));
  EXPECT_TRUE(fs::exists(data() / "corvak.db"));
  EXPECT_TRUE(fs::exists(data() / "thumbs" / "CACHEDIR.TAG"));
}

TEST_F(DriverTest, AnswersKeepTheMemberOrderTheHandlerWrote) {
  // Neither answer is in alphabetical order, so a re-sorting hop shows.
  const auto run =
      this->run({{{"id", 1}, {"cmd", "backup_state"}}, {{"id", 2}, {"cmd", "recall_ani_tahmini"}}});
  ASSERT_EQ(run.status, 0) << run.log;
  // nlohmann::json sorts object keys by default, so comparing through answer_for could not show
  // the order. Sorted, this answer would start with arsiv_adet instead of son, and the next one
  // would have k1080 ahead of k540.
  EXPECT_EQ(ordered_answer(home_.path(), 1).dump(),
            R"({"son":null,"arsiv_adet":0,"arsiv_bayt":0})");
  EXPECT_EQ(ordered_answer(home_.path(), 2).dump(), R"({"adet":0,"k540":0,"k720":0,"k1080":0})");
}

TEST_F(DriverTest, EveryStartUpWorkerIsBuiltAndStarts) {
  // With no requests the input ends at once, so the log holds just what the start and the exit
  // wrote.
  const auto run = this->run({});
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(run.log.find("işçi bu sürümde yok, başlatılmadı"), std::string::npos) << run.log;
}

// The media programs load slowly; a command that needs neither must not wait
// for their probe. Here they answer only when the test lets them.
TEST_F(DriverTest, ACommandThatNeedsNoMediaProgramIsAnsweredBeforeTheirProbeEnds) {
  corvak::testing::TempDir helpers;
  const fs::path release = helpers.path() / "release";
  for (const char* name : {"ffmpeg", "ffprobe"}) {
    const fs::path program = helpers.path() / name;
    write_file(program, "#!/bin/sh\nfor i in $(seq 1200); do [ -e '" + release.string() +
                            "' ] && exit 0; sleep 0.05; done\nexit 1\n");
    fs::permissions(program, fs::perms::owner_all);
  }
  corvak::testing::TempDir folder;
  corvak::testing::DriverSession driver(home_.path(),
                                        "CORVAK_DRIVER_HELPERS='" + helpers.path().string() + "'");
  ASSERT_TRUE(driver.started());
  // This call is made while the release file does not exist, so both programs are still polling.
  // An answer here, even an error one, shows that the command did not wait for them.
  EXPECT_EQ(driver.call(1, "mhl_dogrula", {{"yol", folder.path().string()}})["err"],
            "mhl.kayit_yok");
  // The log is copied before the release. The opening line must already be in it and the ffmpeg=
  // result must not, which shows the probe was still pending when the answer came.
  const std::string before = driver.log();
  EXPECT_NE(before.find("açılış "), std::string::npos) << before;
  EXPECT_EQ(before.find("ffmpeg="), std::string::npos) << before;

  // An empty file is enough, as the scripts test only for its existence.
  write_file(release, "");
  // The probe ends in the background at no fixed moment, so the log is polled up to 600 times at
  // 50 ms, roughly 30 s. The check after the loop decides the result, whichever way the loop
  // ended.
  for (int i = 0; i < 600 && driver.log().find("ffmpeg=true ffprobe=true") == std::string::npos;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(driver.log().find("ffmpeg=true ffprobe=true"), std::string::npos) << driver.log();
  EXPECT_EQ(driver.close(), 0);
}

TEST_F(DriverTest, ConfirmingTheQuitWarningEndsTheRunInOrder) {
  const auto run = this->run({
      {{"id", 1}, {"cmd", "aktarima_ragmen_kapat"}},
      {{"id", 2}, {"cmd", "read_log"}, {"args", {{"lines", 5}}}},
  });
  ASSERT_EQ(run.status, 0);
  // The second request was already on stdin, yet it must get no answer: the run ends with the
  // first. The size is asserted because lines[0] is read next.
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], (nlohmann::json{{"id", 1}, {"ok", nullptr}}));
  EXPECT_NE(run.log.find("düzgün kapatıldı"), std::string::npos);
}

TEST_F(DriverTest, ASecondInstanceLeavesQuietlyAndTheFirstKeepsItsLock) {
  fs::create_directories(data());
  // The test process plays the first instance. The lock is held in this variable, which has to
  // outlive both the run and the second locking attempt below.
  auto first = corvak::platform::lock_file_exclusive(data() / ".corvak-kilit");
  ASSERT_TRUE(first.has_value());
  write_file(data() / "calisiyor.isaret", "acilis");

  const auto run = this->run({{{"id", 1}, {"cmd", "read_log"}, {"args", {{"lines", 5}}}}});
  // Leaving because another instance is open counts as an orderly exit, status 0, although the
  // request on stdin stays unanswered.
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.lines.empty());
  EXPECT_NE(run.log.find("[hata] Corvak zaten açık — ikinci örnek kapatıldı"), std::string::npos);
  // The first instance's marker is untouched and its lock still holds.
  EXPECT_EQ(read_file(data() / "calisiyor.isaret"), "acilis");
  // This attempt comes from the very process that holds the lock and must still be told Busy.
  auto again = corvak::platform::lock_file_exclusive(data() / ".corvak-kilit");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, corvak::platform::FileLockError::Kind::Busy);
}

TEST_F(DriverTest, AnUncleanEndIsReportedWithItsLastActivity) {
  fs::create_directories(data());
  // The marker's text names the last activity; the driver must repeat it in the log and then,
  // after its own orderly end, leave no marker.
  write_file(data() / "calisiyor.isaret", "import\n");
  const auto run = this->run({});
  ASSERT_EQ(run.status, 0);
  EXPECT_NE(run.log.find("[hata] önceki oturum düzgün kapanmadı — son durum: import\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(data() / "calisiyor.isaret"));
}

TEST_F(DriverTest, AJournalWithoutAReadableStartIsSetAsideNotDeleted) {
  fs::create_directories(data() / "aktarim-isleri");
  // The line is cut off after an opening brace, so it does not parse as JSON. The file must keep
  // its bytes and only gain a suffix, which takes it out of the .jsonl names without losing it.
  write_file(data() / "aktarim-isleri" / "1700000000-1-1.jsonl", "{bozuk\n");
  const auto run = this->run({});
  ASSERT_EQ(run.status, 0);
  EXPECT_FALSE(fs::exists(data() / "aktarim-isleri" / "1700000000-1-1.jsonl"));
  EXPECT_EQ(read_file(data() / "aktarim-isleri" / "1700000000-1-1.jsonl.bozuk"), "{bozuk\n");
}

TEST_F(DriverTest, ACatalogueOfANewerBuildIsRefusedAndLeftUnchanged) {
  fs::create_directories(data());
  {
    // The inner block closes this connection before the file is read below, so the copy in before
    // is the finished database and no handle of the test is open during the run.
    auto db =
        corvak::db::Connection::open(data() / "corvak.db", corvak::db::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(db.has_value());
    // user_version is an integer SQLite keeps in the database header for the application's use.
    // Here it is set to a number the driver must take as newer than its own.
    ASSERT_TRUE(db->exec("CREATE TABLE t(x); INSERT INTO t VALUES (1); PRAGMA user_version = 91;")
                    .has_value());
  }
  const std::string before = read_file(data() / "corvak.db");
  const auto run = this->run({{{"id", 1}, {"cmd", "read_log"}, {"args", {{"lines", 5}}}}});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.lines.empty());
  EXPECT_NE(run.log.find("[hata] katalog açılamadı: "), std::string::npos);
  EXPECT_NE(run.log.find("daha yeni"), std::string::npos);
  // Comparing whole files catches even a header change. Switching the database to WAL mode, for
  // instance, would rewrite header bytes, and the check for a -wal file covers the other trace of
  // it.
  EXPECT_EQ(read_file(data() / "corvak.db"), before);
  EXPECT_FALSE(fs::exists(data() / "corvak.db-wal"));
}

TEST_F(DriverTest, CommitsCloseTogetherReachThePageAsOneTableEvent) {
  {
    // A clip with one decision, written before the run so that the run's own
    // commits are plain updates.
    fs::create_directories(data());
    // The enclosing block closes this connection before the driver starts. The literal ids of 1,
    // here and in the requests below, rely on both tables being empty when these rows go in.
    auto db = corvak::db::open_catalogue(data() / "corvak.db");
    ASSERT_TRUE(db.has_value()) << db.error().text();
    ASSERT_TRUE(db->exec("INSERT INTO files (path, file_name, size, mtime, created_at) VALUES "
                         "('/m/a.mov', 'a.mov', 1, "
                         "1, 1); INSERT INTO decisions (file_id, kind, value, created_at) VALUES "
                         "(1, 'state', 'pick', 1)")
                    .has_value());
  }
  // The notifier's waits pass only when the test steps them, so however slow
  // the machine, the first two commits land inside the gathering delay, and a
  // commit after the quiet period is an event of its own.
  auto stepped = [](int id) {
    // The pause is 0 here as in the other requests: the order of the steps decides the result, not
    // elapsed time.
    return std::pair<nlohmann::json, int>{{{"id", id}, {"cmd", "__degisim_saati"}}, 0};
  };
  corvak::testing::ScopedEnv hooks("CORVAK_TEST_HOOKS", "1");  // the driver inherits it
  // Ids 1 and 2 commit to files and decisions before step 5 ends the first wait, so they share one
  // event. Step 6 ends the quiet period, so the commit of id 7 makes a second event, with files
  // alone. Without step 9 the input could end before that event was printed.
  const auto run = this->run_paced({
      {{{"id", 1}, {"sql", "UPDATE files SET note = 'bir' WHERE id = 1"}}, 0},
      {{{"id", 2}, {"sql", "UPDATE decisions SET value = 'reject' WHERE id = 1"}}, 0},
      // Neither of these reaches the page: settings are unlisted, a rollback commits nothing.
      {{{"id", 3}, {"sql", "INSERT INTO settings (key, value) VALUES ('ui.x', '1')"}}, 0},
      {{{"id", 4}, {"sql", "BEGIN; UPDATE files SET note = 'iki'; ROLLBACK;"}}, 0},
      stepped(5),  // the gathering delay ends: one event for both tables
      stepped(6),  // the quiet period after it
      {{{"id", 7}, {"sql", "UPDATE files SET note = 'uc' WHERE id = 1"}}, 0},
      stepped(8),
      // Waits until the event of id 7 went out (its quiet period began).
      stepped(9),
  });
  ASSERT_EQ(run.status, 0) << run.log;
  // The stepping requests are left out because they answer with the length of the wait they ended,
  // in milliseconds, instead of null.
  for (int id : {1, 2, 3, 4, 7})
    EXPECT_EQ(answer_for(run, id), (nlohmann::json{{"id", id}, {"ok", nullptr}}));
  EXPECT_EQ(answer_for(run, 5)["ok"], corvak::lib::kTableChangeFirstDelayMs);
  EXPECT_EQ(answer_for(run, 6)["ok"], corvak::lib::kTableChangeRepeatDelayMs);
  EXPECT_TRUE(answer_for(run, 8)["ok"].is_number()) << answer_for(run, 8);
  const auto events = events_named(run, "katalog-tablolar-degisti");
  ASSERT_EQ(events.size(), 2u) << nlohmann::json(events).dump();
  // Array comparison depends on order: the names come alphabetically, decisions first, although
  // files was the first to change.
  EXPECT_EQ(events[0], (nlohmann::json{{"tablolar", {"decisions", "files"}}}));
  EXPECT_EQ(events[1], (nlohmann::json{{"tablolar", {"files"}}}));
}

TEST_F(DriverTest, AVolumeMountedOutsideTheTestMediaRootIsNotSeen) {
  // The process id in the path keeps test runs going on at the same time from using the same mount
  // point.
  const fs::path point =
      fs::path("/media") / ("corvak-test-" + std::to_string(::getpid())) / "LOOP";
  corvak::testing::ImageMount loop("ext4", "-q", point);
  // Not every machine lets the test mount an image; there it is skipped with the reason instead of
  // failing.
  if (!loop.mounted()) GTEST_SKIP() << loop.why_not();
  const auto run = this->run({{{"id", 1}, {"cmd", "mounted_volumes"}}});
  ASSERT_EQ(run.status, 0) << run.log;
  const auto listed = answer_for(run, 1);
  // Asserted before the loop, since iterating over a null value would run no checks and pass.
  ASSERT_TRUE(listed["ok"].is_array()) << listed;
  for (const auto& volume : listed["ok"])
    EXPECT_NE(volume.value("yol", ""), point.string()) << listed;
}

// A repeated key in the arguments these commands read strictly is refused
// before they run; other commands read their arguments as before.
TEST_F(DriverTest, ARepeatedKeyInCevapOrSozlukIsRefused) {
  // The requests are written as raw text because a nlohmann::json object cannot hold the same key
  // twice. Adjacent literals are joined, so the second request is still one line; only the "\n"
  // pieces end a request.
  home_.write_input(
      R"({"id":1,"cmd":"sense_olcum_kaydet","args":{"file_id":1,"cevap":{"mekan":"ic","mekan":"dis"}}})"
      "\n"
      R"({"id":2,"cmd":"link_hazirla","args":{"ids":[],"hedef":"/tmp/x","proje":"p","bicim":"fcpxml",)"
      R"("sozluk":{"secmeler":"S","tumu":"T","tumu":"U"}}})"
      "\n"
      R"({"id":3,"cmd":"read_log","args":{"lines":1,"lines":2}})"
      "\n");
  const auto run = home_.run_input();
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(answer_for(run, 1)["err"],
            "invalid args `cevap` for command `sense_olcum_kaydet`: duplicate field `mekan`");
  EXPECT_EQ(answer_for(run, 2)["err"],
            "invalid args `sozluk` for command `link_hazirla`: duplicate field `tumu`");
  // Its lines key is repeated too, but read_log is not among the strictly read arguments and must
  // still succeed.
  EXPECT_TRUE(answer_for(run, 3).contains("ok")) << answer_for(run, 3);
}

TEST_F(DriverTest, ADamagedCatalogueIsSetAsideAndANewOneOpened) {
  fs::create_directories(data());
  std::string junk(8192, '\0');
  // Fills the file with a fixed pattern, starting 7, 138, 18, which does not match the text every
  // SQLite database begins with. Being computed, not random, it is the same on each run.
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 131 + 7) % 251);
  write_file(data() / "corvak.db", junk);
  // SQLite finds a rollback journal by the database's name, so an old one left here would be taken
  // as belonging to the new catalogue. It has to move along with the damaged file.
  write_file(data() / "corvak.db-journal", "eski günlük");
  const auto run = this->run({{{"id", 1}, {"cmd", "forget_heard_speech_languages"}}});
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(answer_for(run, 1), (nlohmann::json{{"id", 1}, {"ok", nullptr}}));
  fs::path set_aside;
  for (const auto& entry : fs::directory_iterator(data())) {
    const std::string name = entry.path().filename().string();
    // The middle part of the name is not known beforehand, hence the match on both ends. The .db
    // ending also keeps the journal set aside next to it from being picked.
    if (name.starts_with("Corvak-bozuk-") && name.ends_with(".db")) set_aside = entry.path();
  }
  ASSERT_FALSE(set_aside.empty());
  EXPECT_EQ(read_file(set_aside), junk);
  EXPECT_EQ(read_file(fs::path(set_aside.string() + "-journal")), "eski günlük");
  // Opened read-only after the run, so the check cannot itself create the catalogue it looks for.
  auto db = corvak::db::Connection::open(data() / "corvak.db", corvak::db::OpenMode::ReadOnly);
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(
      db->query_optional_text("SELECT value FROM settings WHERE key = ?1", "speech.heard_unlisted")
          .value(),
      std::optional<std::string>(""));
}

}  // namespace

namespace {

// The first request asks for 40 messages on channel 7, which must arrive numbered 0 to 39 and
// ahead of its answer. The other three give no channel, a bare integer and a negative channel
// number; each is refused with an error of its own.
TEST(DriverChannels, MessagesArePrintedInOrderBeforeTheAnswerAndBadChannelsAreRefused) {
  DriverHome home;
  const auto run = corvak::testing::run_driver(
      home.path(),
      {
          {{"id", 1},
           {"cmd", "__deneme_kanali"},
           {"args", {{"kanal", {{"__kanal", 7}}}, {"sayi", 40}}}},
          {{"id", 2}, {"cmd", "__deneme_kanali"}, {"args", {{"sayi", 1}}}},
          {{"id", 3}, {"cmd", "__deneme_kanali"}, {"args", {{"kanal", 7}}}},
          {{"id", 4}, {"cmd", "__deneme_kanali"}, {"args", {{"kanal", {{"__kanal", -1}}}}}},
      },
      "CORVAK_TEST_HOOKS=1");
  ASSERT_EQ(run.status, 0);
  int next = 0;
  bool answered = false;
  for (const auto& line : run.lines) {
    if (line.contains("channel")) {
      EXPECT_FALSE(answered) << "a message came after the answer";
      EXPECT_EQ(line, (nlohmann::json{{"channel", 7}, {"message", {{"sira", next}}}}));
      ++next;
    }
    // Channel messages have no id; for them value() returns the null default, which never equals
    // 1.
    if (line.value("id", nlohmann::json()) == 1) answered = true;
  }
  // The loop checks only the messages that came, so a shorter but gapless series would pass it;
  // this count catches lost ones.
  EXPECT_EQ(next, 40);
  EXPECT_EQ(answer_for(run, 1)["ok"], 40);
  EXPECT_EQ(answer_for(run, 2)["err"],
            "invalid args `kanal` for command `__deneme_kanali`: command __deneme_kanali missing "
            "required key kanal");
  EXPECT_EQ(answer_for(run, 3)["err"],
            "invalid args `kanal` for command `__deneme_kanali`: invalid type: integer `7`, "
            "expected a message channel");
  // With -1 the object is not accepted as a channel at all, so the error speaks of a map, not of a
  // bad number.
  EXPECT_EQ(answer_for(run, 4)["err"],
            "invalid args `kanal` for command `__deneme_kanali`: invalid type: map, expected a "
            "message channel");
}

TEST(DriverChannels, WithoutTheTestSwitchTheHookIsAnUnknownCommand) {
  DriverHome home;
  // No environment setting is passed here, unlike above, and the well-formed channel argument
  // makes no difference: the name itself must be unknown, with the same error as any unknown
  // command.
  const auto run = corvak::testing::run_driver(
      home.path(),
      {{{"id", 1}, {"cmd", "__deneme_kanali"}, {"args", {{"kanal", {{"__kanal", 1}}}}}}});
  EXPECT_EQ(answer_for(run, 1)["err"], "Command __deneme_kanali not found");
}

}  // namespace
