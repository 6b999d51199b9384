// Preview copies through corvak-driver on real clips: the head copy first and
// the full copy announced, a copy handed out again, a cancel during the head
// render, two requests rendering once, unreachable sources, path repair after
// the data folder moved, and repair without ffmpeg.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "db/sqlite.h"
#include "derived_media_key/derived_media_key.h"
#include "runtime/error_text.h"
#include "support/driver_run.h"
#include "support/driver_session.h"
#include "support/file_column.h"
#include "support/temp_dir.h"
#include "uretim/copy_fixtures.h"

namespace corvak::komut {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace corvak::uretim::testing_copies;

// The installed ffmpeg behind a recorder: every run's output goes into
// "runs.txt"; while "hold" exists a head render writes its file and hangs.
fs::path recording_helpers(const fs::path& home) {
  const fs::path helpers = testing::helpers_without_sheets(home);
  // The output name is logged before the hold check, so a render that hangs and is then cancelled
  // still counts as a run. `exec` puts sleep or the real ffmpeg in the place of the shell under
  // the same process id, so a signal sent to the script reaches the program doing the work. A full
  // copy's name ends in "-v3.mp4.yarim" and misses the case pattern, so only head renders can be
  // held.
  write_script(
      helpers, "ffmpeg",
      std::string(kLastArgument) + "echo \"$out\" >> '" + (home / "runs.txt").string() +
          "'\ncase \"$out\" in *.bas.mp4.yarim) if [ -e '" + (home / "hold").string() +
          "' ]; then : > \"$out\"; exec sleep 60; fi;; esac\nexec /usr/bin/ffmpeg \"$@\"\n");
  return helpers;
}

// Counts the recorded outputs with this ending; each comparison adds 0 or 1. The two endings the
// tests use do not overlap: "K-v3.bas.mp4.yarim" ends with ".bas.mp4.yarim" but not with
// "-v3.mp4.yarim", so head and full renders are counted apart.
std::int64_t runs_ending(const fs::path& home, const std::string& ending) {
  std::int64_t n = 0;
  std::istringstream lines(corvak::testing::read_file(home / "runs.txt"));
  for (std::string line; std::getline(lines, line);) n += line.ends_with(ending);
  return n;
}

// Whether the file shows up within two minutes.
bool appears(const fs::path& file) {
  // The file is looked for before the clock is read, so one that is already there costs no sleep.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       !fs::exists(file) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The loop ends both on success and on timeout; this last look tells them apart.
  return fs::exists(file);
}

// Opens its own read-only connection for each call, so it can be used while a driver is running on
// the same database. A database that cannot be opened gives "NULL", the same text imported_id
// takes to mean that the clip has no row.
std::string column(const fs::path& db_file, const fs::path& clip, const std::string& name) {
  auto db = db::Connection::open(db_file, db::OpenMode::ReadOnly);
  if (!db) return "NULL";
  return testing::file_column_text(*db, clip, name);
}

// Each test gets a fresh home, with the clips in "footage" and the driver's database and copies
// under "data". The tests start the driver themselves, because the helpers variable has to be set
// before the session is constructed.
class PreviewCopiesThroughTheDriver : public ::testing::Test {
 protected:
  testing::DriverHome home;
  fs::path footage() {
    const fs::path f = home.path() / "footage";
    fs::create_directories(f);
    return f;
  }
  // The heavy-clip job stays out of a test's way: it does not start while
  // all three analysis channels are paused.
  void hold_heavy_copies(testing::DriverSession& driver) {
    // The number is raised before its first use, so the three requests go out as 101, 102 and 103,
    // clear of the low ids the tests give their own requests.
    int id = 100;
    for (const char* channel : {"gorsel", "konusma", "ocr"}) {
      ++id;
      EXPECT_EQ(driver.call(id, "set_background_job_paused", {{"job", channel}, {"paused", true}}),
                (json{{"id", id}, {"ok", nullptr}}));
    }
  }
  // Imports the footage folder; the clip's file id, -1 when it is not there.
  std::int64_t imported_id(testing::DriverSession& driver, const fs::path& clip) {
    // The import takes request id 1, so a test that calls this numbers its own requests from 2.
    const json imported = driver.import_folder(1, footage());
    EXPECT_TRUE(imported.contains("ok")) << imported.dump() << driver.log();
    const std::string id = column(home.data() / "corvak.db", clip, "id");
    return id == "NULL" ? -1 : std::stoll(id);
  }
};

TEST_F(PreviewCopiesThroughTheDriver, AHeadCopyFirstThenTheFullCopyWhichIsHandedOutAfterwards) {
  const fs::path clip = footage() / "A001.mts";
  ASSERT_TRUE(make_mpeg2_ts(clip, "640x360"));
  testing::ScopedEnv helpers("CORVAK_DRIVER_HELPERS", recording_helpers(home.path()).string());
  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  const fs::path db_file = home.data() / "corvak.db";
  hold_heavy_copies(driver);
  const std::int64_t id = imported_id(driver, clip);
  ASSERT_GT(id, 0);

  // The answer carries the head copy's path; the full copy is reported later by an event, not by a
  // second answer.
  const json head = driver.call(2, "ensure_proxy", {{"id", id}});
  ASSERT_TRUE(head.contains("ok")) << head.dump() << driver.log();
  const fs::path head_path = head["ok"].get<std::string>();
  // regex_match has to cover the whole name, so "0123456789abcdef-v3.bas.mp4" passes, while the
  // same name with ".yarim" after it, as ffmpeg writes it, does not.
  EXPECT_TRUE(
      std::regex_match(head_path.filename().string(), std::regex("[0-9a-f]{16}-v3\\.bas\\.mp4")))
      << head_path;
  EXPECT_TRUE(fs::is_regular_file(head_path));

  // The full copy is finished some time after the head answer, so its file and its proxy_path are
  // looked at only once this event has arrived.
  const auto ready =
      driver.wait_for([](const json& l) { return l.value("event", "") == "proxy-ready"; });
  ASSERT_TRUE(ready) << driver.log();
  const fs::path full =
      home.data() / "proxies" / (derived_media_key::derived_media_key(clip) + "-v3.mp4");
  // Comparing the text is stricter than comparing the values: json holds 1 and 1.0 equal, but they
  // print differently. Key order does not matter, since json keeps its keys sorted.
  EXPECT_EQ((*ready)["payload"].dump(), json({{"id", id}, {"path", full.string()}}).dump());
  EXPECT_TRUE(fs::is_regular_file(full));
  EXPECT_EQ(column(db_file, clip, "proxy_path"), full.string());

  // With the full copy in place the same request answers its path at once, not the head copy's.
  // The run counts at the end confirm that nothing was rendered again.
  EXPECT_EQ(driver.call(3, "ensure_proxy", {{"id", id}}), (json{{"id", 3}, {"ok", full.string()}}));
  EXPECT_EQ(driver.call(4, "cancel_proxy", {{"id", id}}), (json{{"id", 4}, {"ok", false}}))
      << "nothing renders now";
  // The driver is closed before its log and the recorded runs are read, so neither can still grow.
  EXPECT_EQ(driver.close(), 0);
  EXPECT_NE(driver.log().find("önizleme kopyası zaten var: id=" + std::to_string(id)),
            std::string::npos);
  EXPECT_EQ(runs_ending(home.path(), ".bas.mp4.yarim"), 1);
  EXPECT_EQ(runs_ending(home.path(), "-v3.mp4.yarim"), 1);
}

TEST_F(PreviewCopiesThroughTheDriver,
       ACancelDuringTheHeadRenderStopsBothRequestsAndNoFullCopyStarts) {
  const fs::path clip = footage() / "A002.mts";
  ASSERT_TRUE(make_mpeg2_ts(clip, "640x360"));
  testing::ScopedEnv helpers("CORVAK_DRIVER_HELPERS", recording_helpers(home.path()).string());
  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  hold_heavy_copies(driver);
  const std::int64_t id = imported_id(driver, clip);
  ASSERT_GT(id, 0);

  // Created before the requests go out; without it the short head render could finish before the
  // cancel arrives.
  corvak::testing::write_file(home.path() / "hold", "");
  // send does not wait for an answer as call does, so both requests are still open when the cancel
  // comes.
  driver.send({{"id", 2}, {"cmd", "ensure_proxy"}, {"args", {{"id", id}}}});
  driver.send({{"id", 3}, {"cmd", "ensure_proxy"}, {"args", {{"id", id}}}});
  // The recorder creates this partial file just before it hangs, so its presence shows that the
  // head render is under way.
  const fs::path hanging =
      home.data() / "proxies" / (derived_media_key::derived_media_key(clip) + "-v3.bas.mp4.yarim");
  ASSERT_TRUE(appears(hanging)) << driver.log();
  // Let the second request reach the head render too.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // One cancel for the file id ends both requests: it answers true, and then requests 2 and 3 each
  // fail with the same message.
  EXPECT_EQ(driver.call(4, "cancel_proxy", {{"id", id}}), (json{{"id", 4}, {"ok", true}}));
  const std::string failed = error_key_message("error.backend.preview_failed");
  EXPECT_EQ(driver.answer(2), (json{{"id", 2}, {"err", failed}}));
  EXPECT_EQ(driver.answer(3), (json{{"id", 3}, {"err", failed}}));
  EXPECT_EQ(driver.close(), 0);
  EXPECT_NE(driver.log().find("önizleme kopyası iptal edildi, tam kopya başlatılmıyor: id=" +
                              std::to_string(id)),
            std::string::npos);
  // The failure is told in the answers alone; a cancel in the head stage sends neither event about
  // the full copy.
  EXPECT_TRUE(driver.events("proxy-ready").empty());
  EXPECT_TRUE(driver.events("proxy-failed").empty());
  EXPECT_EQ(runs_ending(home.path(), ".bas.mp4.yarim"), 1) << "two requests, one head render";
  EXPECT_EQ(runs_ending(home.path(), "-v3.mp4.yarim"), 0) << "no full copy";
  // The cancelled render's partial file has to be gone as well, although the recorder had already
  // created it.
  EXPECT_FALSE(fs::exists(hanging));
}

TEST_F(PreviewCopiesThroughTheDriver,
       ARequestHoldsBothWorkCountersUntilItAnswersWhateverTheOutcome) {
  const fs::path clip = footage() / "A004.mts";
  const fs::path gone = footage() / "gone.mts";
  ASSERT_TRUE(make_mpeg2_ts(clip, "320x180"));
  ASSERT_TRUE(make_mpeg2_ts(gone, "320x180"));
  testing::ScopedEnv helpers("CORVAK_DRIVER_HELPERS", recording_helpers(home.path()).string());
  // The hooks variable is passed in the tests that ask for "__etkilesim_sayaclari".
  testing::DriverSession driver(home.path(), "CORVAK_TEST_HOOKS=1");
  ASSERT_TRUE(driver.started());
  hold_heavy_copies(driver);
  const std::int64_t id = imported_id(driver, clip);
  ASSERT_GT(id, 0);
  // The id is read after the import, which needs the file on disk; only then is the file removed,
  // leaving a row without a source.
  const std::int64_t gone_id = std::stoll(column(home.data() / "corvak.db", gone, "id"));
  fs::remove(gone);
  int next = 10;
  // Each reading uses a fresh id from 11 upwards, so it cannot be mistaken for the answer to
  // another request. A failed reading returns the whole answer, which puts its error into the
  // comparison's message.
  const auto counters = [&] {
    ++next;
    const json answer = driver.call(next, "__etkilesim_sayaclari", json::object());
    return answer.contains("ok") ? answer["ok"] : answer;
  };
  // Reading the counters does not count as a request itself: an idle driver shows 0 and 0, and one
  // held preview shows exactly 1 and 1.
  const json idle = {{"user_jobs_running", 0}, {"foreground_requests", 0}};
  EXPECT_EQ(counters(), idle);

  // While the head copy renders the request holds one unit of each.
  corvak::testing::write_file(home.path() / "hold", "");
  driver.send({{"id", 2}, {"cmd", "ensure_proxy"}, {"args", {{"id", id}}}});
  const fs::path hanging =
      home.data() / "proxies" / (derived_media_key::derived_media_key(clip) + "-v3.bas.mp4.yarim");
  ASSERT_TRUE(appears(hanging)) << driver.log();
  EXPECT_EQ(counters(), (json{{"user_jobs_running", 1}, {"foreground_requests", 1}}));
  // A cancelled request fails and gives both back.
  EXPECT_EQ(driver.call(3, "cancel_proxy", {{"id", id}}), (json{{"id", 3}, {"ok", true}}));
  // The cancelled request's own answer is awaited before the next reading, because the counters
  // are held until that answer.
  EXPECT_EQ(driver.answer(2),
            (json{{"id", 2}, {"err", error_key_message("error.backend.preview_failed")}}));
  EXPECT_EQ(counters(), idle);

  // A source that is gone fails early and gives both back.
  EXPECT_EQ(driver.call(4, "ensure_proxy", {{"id", gone_id}}),
            (json{{"id", 4}, {"err", error_key_message("error.backend.dosya_bulunamadi")}}));
  EXPECT_EQ(counters(), idle);

  // A request that succeeds gives both back when it answers; the full copy
  // that goes on afterwards holds neither.
  fs::remove(home.path() / "hold");
  const json head = driver.call(5, "ensure_proxy", {{"id", id}});
  ASSERT_TRUE(head.contains("ok")) << head.dump() << driver.log();
  // Read straight after the head answer, when the full copy may still be rendering, and once more
  // after its event.
  EXPECT_EQ(counters(), idle);
  ASSERT_TRUE(driver.wait_for([](const json& l) { return l.value("event", "") == "proxy-ready"; }))
      << driver.log();
  EXPECT_EQ(counters(), idle);
  EXPECT_EQ(driver.close(), 0);
}

TEST_F(PreviewCopiesThroughTheDriver, UnreachableSourcesAnswerTheirKeys) {
  const fs::path gone = footage() / "gone.mts";
  const fs::path carded = footage() / "card.mts";
  // Both clips have to exist while the folder is imported, so that they get rows; they are made
  // unreachable afterwards.
  ASSERT_TRUE(make_mpeg2_ts(gone, "320x180"));
  ASSERT_TRUE(make_mpeg2_ts(carded, "320x180"));
  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  hold_heavy_copies(driver);
  ASSERT_TRUE(driver.import_folder(1, footage()).contains("ok")) << driver.log();
  const fs::path db_file = home.data() / "corvak.db";
  const std::int64_t gone_id = std::stoll(column(db_file, gone, "id"));
  const std::int64_t card_id = std::stoll(column(db_file, carded, "id"));
  fs::remove(gone);
  // The clip's card is not mounted: its folder under /media/<user>/ is absent.
  const passwd* user = ::getpwuid(::geteuid());
  ASSERT_TRUE(user);
  // The process id in the folder name keeps it from matching a card that happens to be mounted.
  const fs::path unplugged = fs::path("/media") / user->pw_name /
                             ("corvak-absent-" + std::to_string(::getpid())) / "card.mts";
  {
    // The row is changed directly in the database while the driver runs. The block closes this
    // connection before the next request is sent. The parameters are numbered, so the id is bound
    // first although the path comes first in the statement.
    auto db = db::Connection::open(db_file, db::OpenMode::ReadWrite);
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->execute("UPDATE files SET path = ?2 WHERE id = ?1", card_id, unplugged.string()));
  }
  // The two cases differ in their key: a file missing from a folder that is still there gives
  // dosya_bulunamadi, a path below an absent mount gives file_missing.
  EXPECT_EQ(driver.call(3, "ensure_proxy", {{"id", gone_id}}),
            (json{{"id", 3}, {"err", error_key_message("error.backend.dosya_bulunamadi")}}));
  EXPECT_EQ(driver.call(4, "ensure_proxy", {{"id", card_id}}),
            (json{{"id", 4}, {"err", error_key_message("error.backend.file_missing")}}));
  // A fractional id and an id without a row are both refused; only the presence of an error is
  // checked, not its text.
  const json refused = driver.call(5, "ensure_proxy", {{"id", 1.5}});
  EXPECT_TRUE(refused.contains("err")) << refused.dump();
  const json no_row = driver.call(6, "ensure_proxy", {{"id", -1}});
  EXPECT_TRUE(no_row.contains("err")) << no_row.dump();
  EXPECT_EQ(driver.close(), 0);
  EXPECT_NE(driver.log().find("önizleme kopyası üretilemedi — kaynak dosyaya ulaşılamıyor: id=" +
                              std::to_string(gone_id)),
            std::string::npos);
}

TEST_F(PreviewCopiesThroughTheDriver, CopyPathsFollowAMovedDataFolder) {
  const fs::path clip = footage() / "A003.mts";
  ASSERT_TRUE(make_mpeg2_ts(clip, "320x180"));
  {
    // This session sits in its own block and is closed there, so the first driver has ended before
    // its data folder is moved.
    testing::DriverSession driver(home.path());
    ASSERT_TRUE(driver.started());
    hold_heavy_copies(driver);
    const std::int64_t id = imported_id(driver, clip);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(driver.call(2, "ensure_proxy", {{"id", id}}).contains("ok")) << driver.log();
    ASSERT_TRUE(driver.wait_for([](const json& l) {
      return l.value("event", "") == "proxy-ready";
    })) << driver.log();
    EXPECT_EQ(driver.close(), 0);
  }
  testing::DriverHome moved;
  // Only the data folder moves. The clip stays in the first home's footage, so its row and its key
  // remain the same and just the front part of proxy_path is out of date.
  fs::rename(home.path() / "data", moved.path() / "data");
  testing::DriverSession driver(moved.path());
  ASSERT_TRUE(driver.started());
  // A cancel without an id is accepted and answers false, as nothing renders. No preview is
  // requested in this session, so the repaired path cannot come from a new render.
  EXPECT_EQ(driver.call(1, "cancel_proxy", json::object()), (json{{"id", 1}, {"ok", false}}));
  EXPECT_EQ(driver.close(), 0);
  EXPECT_NE(driver.log().find("1 kopya yolu taşınmış veri klasörüne göre düzeltildi"),
            std::string::npos)
      << driver.log();
  // For a key K, the stored "<old home>/data/proxies/K-v3.mp4" has to read "<new
  // home>/data/proxies/K-v3.mp4".
  EXPECT_EQ(column(moved.data() / "corvak.db", clip, "proxy_path"),
            (moved.data() / "proxies" / (derived_media_key::derived_media_key(clip) + "-v3.mp4"))
                .string());
}

TEST_F(PreviewCopiesThroughTheDriver, RepairMakesAMissingCoverInsteadOfWaitingForItself) {
  const fs::path clip = footage() / "A005.mts";
  ASSERT_TRUE(make_mpeg2_ts(clip, "320x180"));
  testing::ScopedEnv helpers("CORVAK_DRIVER_HELPERS",
                             testing::helpers_without_sheets(home.path()).string());
  testing::DriverSession driver(home.path(), "CORVAK_TEST_HOOKS=1");
  ASSERT_TRUE(driver.started());
  hold_heavy_copies(driver);
  const std::int64_t id = imported_id(driver, clip);
  ASSERT_GT(id, 0);
  {
    // Clearing both picture paths leaves the single imported clip for the repair to deal with,
    // hence the 1 in its answer.
    auto db = db::Connection::open(home.data() / "corvak.db", db::OpenMode::ReadWrite);
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->execute("UPDATE files SET thumb_path = NULL, atlas_path = NULL WHERE id = ?1", id));
  }
  // The cover pass yields to preview work; the repair is none, so its own
  // cover is made while it runs.
  driver.send({{"id", 2}, {"cmd", "repair_thumbnails"}, {"args", json::object()}});
  EXPECT_EQ(driver.answer(2, std::chrono::minutes(2)), (json{{"id", 2}, {"ok", 1}}))
      << driver.log();
  EXPECT_EQ(driver.call(3, "__etkilesim_sayaclari", json::object()),
            (json{{"id", 3}, {"ok", {{"user_jobs_running", 0}, {"foreground_requests", 0}}}}));
  // The count alone would not show that the result was stored, so the column is read back too.
  EXPECT_NE(column(home.data() / "corvak.db", clip, "thumb_path"), "NULL");
  EXPECT_EQ(driver.close(), 0);
}

TEST_F(PreviewCopiesThroughTheDriver, RepairWithoutFfmpegSaysTheToolIsMissing) {
  const fs::path helpers = testing::helpers_without_sheets(home.path());
  write_script(helpers, "ffmpeg", "exit 1\n");
  testing::ScopedEnv env("CORVAK_DRIVER_HELPERS", helpers.string());
  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  EXPECT_EQ(driver.call(1, "repair_thumbnails"),
            (json{{"id", 1}, {"err", error_key_message("error.backend.media_tool_missing")}}));
  // With the same failing ffmpeg this command still answers success with null, so only the repair
  // reports the tool.
  EXPECT_EQ(driver.call(2, "agir_kopyalari_hazirla"), (json{{"id", 2}, {"ok", nullptr}}));
  EXPECT_EQ(driver.close(), 0);
}

}  // namespace
}  // namespace corvak::komut
