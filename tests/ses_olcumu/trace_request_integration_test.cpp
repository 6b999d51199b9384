// The page's trace reading and the on-request build: the answer's members,
// which clips may be built, the one-at-a-time rule, the stored result, and a
// build on a card that stops answering.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/volume_call.h"
#include "ses_olcumu/clip_trace.h"
#include "ses_olcumu/sound_fixtures.h"
#include "ses_olcumu/trace_request.h"
#include "support/catalogue_state.h"
#include "support/fuse_view.h"
#include "support/stall_limit.h"

namespace corvak::ses_olcumu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads stored traces as the page's JSON and builds new ones on request against a test catalogue.
// A build goes on after request_sound_trace returns, so the tests wait for the shared busy flag to
// clear before they look at rows, listening copies and events. TearDown waits on the same flag,
// which keeps a build from running on into the next test. A test that sets the busy flag or
// stop_passes by hand has to put it back.
class SoundTraceRequests : public testing::CatalogueStateTest {
 protected:
  void TearDown() override { wait_until_idle(); }

  std::int64_t clip_row(const std::string& path) { return add_file(path, 1); }

  // Polls every 20 ms and gives up after five minutes, so a stuck build becomes a failure and not
  // a hang. The ASSERT leaves only this helper; the calling test goes on after it.
  void wait_until_idle() {
    const auto until = std::chrono::steady_clock::now() + 5min;
    while (sound_trace_request_busy().load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(sound_trace_request_busy().load());
  }

  // A clip without a trace gives "none", which no JSON object can be mistaken for. A failed read
  // gives the same text but has already failed the test.
  std::string answer_text(std::int64_t id) {
    auto answer = read_sound_trace(db(), id);
    EXPECT_TRUE(answer) << answer.error().message;
    return answer && *answer ? (*answer)->dump() : "none";
  }
};

TEST_F(SoundTraceRequests, TheStoredTraceInThePagesMemberOrder) {
  struct Row {
    const char* name;
    std::string values;  // after file_id and surum
    std::string answer;
  };
  // SQLite reads 1e999 as infinity, which JSON cannot hold, so such levels are answered as null.
  // Stored events that are not JSON become an empty list and do not fail the read. "dinlenebilir"
  // follows the stored path: the test makes no file at /d/1.m4a, yet the answer is true. A NULL
  // dalga_ms is answered as 0, while an empty waveform with 10 beside it keeps the 10.
  const std::vector<Row> rows = {
      {"complete",
       "1000, -20.5, -3.0, x'00FF', '[{\"tur\":\"sessiz\",\"bas_ms\":0,\"son_ms\":900}]', "
       "'/d/1.m4a', x'0102', 10, '{}'",
       R"({"sure_ms":1000,"adim_ms":40,"ort_db":-20.5,"tepe_db":-3.0,"zarf":[0,255],)"
       R"("olaylar":[{"tur":"sessiz","bas_ms":0,"son_ms":900}],"dinlenebilir":true,"dalga":[1,2],"dalga_ms":10})"},
      {"invalid events, no waveform",
       "40, -20.0, -3.0, x'01', 'nicht json', NULL, NULL, NULL, NULL",
       R"({"sure_ms":40,"adim_ms":40,"ort_db":-20.0,"tepe_db":-3.0,"zarf":[1],)"
       R"("olaylar":[],"dinlenebilir":false,"dalga":[],"dalga_ms":0})"},
      {"a level that is not finite", "40, -1e999, 1e999, x'', '[]', NULL, x'', 10, '{}'",
       R"({"sure_ms":40,"adim_ms":40,"ort_db":null,"tepe_db":null,"zarf":[],)"
       R"("olaylar":[],"dinlenebilir":false,"dalga":[],"dalga_ms":10})"},
  };
  for (const auto& row : rows) {
    const auto id = clip_row(std::string("/c/") + row.name);
    // The rows carry version 3 although builds write 4: a trace of an older version is still shown
    // to the page.
    must(
        db().exec("INSERT INTO ses_izi (file_id, surum, sure_ms, ort_db, tepe_db, zarf, olaylar, "
                  "dinleme, dalga, dalga_ms, sahne) VALUES (" +
                  std::to_string(id) + ", 3, " + row.values + ")"));
    EXPECT_EQ(answer_text(id), row.answer) << row.name;
  }
  EXPECT_EQ(answer_text(clip_row("/c/without a row")), "none");
}

TEST_F(SoundTraceRequests, OnlyLiveAudibleClipsWithoutACurrentTraceAreBuilt) {
  const auto clip = root() / "tone.mov";
  ASSERT_TRUE(fixtures::make_clip(clip, "sine=f=440:r=16000:d=1", 1));
  struct Row {
    const char* name;
    std::string setup;  // run with ?ID replaced
    bool started;
  };
  // A clip at -98 dB counts as silent and one at -97 dB as audible, while a clip with no measured
  // level is still built. A version 4 row blocks the build and a version 3 row does not, which is
  // how old traces get renewed.
  const std::vector<Row> rows = {
      {"silent at -98 dB", "UPDATE files SET audio_db = -98.0 WHERE id = ?ID", false},
      {"deleted", "UPDATE files SET deleted_at = 5 WHERE id = ?ID", false},
      {"with a current trace",
       "INSERT INTO ses_izi (file_id, surum, sure_ms, ort_db, tepe_db, zarf, olaylar) "
       "VALUES (?ID, 4, 20, -20, -3, x'00', '[]')",
       false},
      {"file gone", "UPDATE files SET path = path || '.gone' WHERE id = ?ID", false},
      {"no level measured", "", true},
      {"audible, with an older trace",
       "UPDATE files SET audio_db = -97.0 WHERE id = ?ID; INSERT INTO ses_izi (file_id, surum, "
       "sure_ms, ort_db, tepe_db, zarf, olaylar) VALUES (?ID, 3, 20, -20, -3, x'00', '[]')",
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from empty tables, so a trace built for the row before cannot be counted for
    // this one.
    must(db().exec("DELETE FROM ses_izi; DELETE FROM files"));
    const auto id = add_file(clip.string(), 1);
    std::string sql = row.setup;
    // One setup holds the mark twice, so the search repeats until none is left. It ends because
    // the inserted number never contains the mark.
    for (auto at = sql.find("?ID"); at != std::string::npos; at = sql.find("?ID"))
      sql.replace(at, 3, std::to_string(id));
    must(db().exec(sql));
    // Events pile up over the table's rows, so the count taken here shows that a new one arrived.
    const auto events_before = events().size();
    // The refused rows must answer a plain false and not an error, even when the clip's file is
    // gone.
    EXPECT_EQ(request_sound_trace(app_, id), row.started);
    // Everything below is read as soon as the flag clears, so a build has to store its row, send
    // its event and give back its analysis round before it clears the flag.
    wait_until_idle();
    if (!row.started) continue;
    EXPECT_EQ(
        count("SELECT count(*) FROM ses_izi WHERE surum = 4 AND file_id = " + std::to_string(id)),
        1);
    const auto copy = root() / "proxies" / "ses" / (std::to_string(id) + ".m4a");
    EXPECT_TRUE(fs::exists(copy));
    // The path in the row must be the path of the copy just found on disk, as text.
    EXPECT_EQ(count("SELECT count(*) FROM ses_izi WHERE dinleme = '" + copy.string() + "'"), 1);
    auto after = events();
    ASSERT_GT(after.size(), events_before);
    EXPECT_EQ(after.back().first, "ses-izi-hazir");
    EXPECT_EQ(after.back().second, (nlohmann::json{{"id", id}}));
    EXPECT_EQ(state_->analysis_rounds_running.load(), 0u);
  }
}

TEST_F(SoundTraceRequests, ASecondRequestWhileOneRunsStartsNothing) {
  const auto clip = root() / "tone.mov";
  ASSERT_TRUE(fixtures::make_clip(clip, "sine=f=440:r=16000:d=1", 1));
  const auto id = add_file(clip.string(), 1);
  // The flag is set by hand in place of a running build, so the refusal does not depend on timing.
  // Left set, it would make TearDown wait its full five minutes and fail.
  sound_trace_request_busy().store(true);
  EXPECT_EQ(request_sound_trace(app_, id), false);
  sound_trace_request_busy().store(false);
  state_->stop_passes = true;
  EXPECT_EQ(request_sound_trace(app_, id), false);
  state_->stop_passes = false;
  // The same clip is accepted once both flags are back, which shows that the two refusals came
  // from the flags and not from the clip.
  EXPECT_EQ(request_sound_trace(app_, id), true);
}

// The build's reads wait on the card: the build is left there, stores
// nothing and leaves no listening copy once it comes back, and frees the
// one-at-a-time rule meanwhile.
TEST_F(SoundTraceRequests, ABuildOnACardThatStopsAnsweringStoresNothingAndFreesTheRule) {
  fs::create_directories(root() / "agac");
  ASSERT_TRUE(fixtures::make_clip(root() / "agac" / "tone.mov", "sine=f=440:r=16000:d=1", 1));
  // The two timeouts let the kernel answer names and status from its cache for 60 seconds. With
  // shorter ones the request's own look at the clip could wait on the stopped card too, and the
  // build would never start.
  testing::FuseView card(root() / "agac", root() / "KART", {"attr_timeout=60", "entry_timeout=60"});
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  const fs::path clip = card / "tone.mov";
  const auto id = add_file(clip.string(), 1);
  const std::string stored = "SELECT count(*) FROM ses_izi WHERE file_id = " + std::to_string(id);
  testing::ShortStallLimit limit(500ms);

  // The clip's status is still in the kernel's cache: the request's look
  // answers, the build's open of the clip waits on the card.
  struct ::stat st {};
  ASSERT_EQ(::stat(clip.c_str(), &st), 0);
  ASSERT_TRUE(card.stop());
  const auto started = request_sound_trace(app_, id);
  ASSERT_EQ(started, true) << (started ? "" : started.error());
  // The flag has to clear within the stall limit of 500 ms plus 5 s for a slow machine, while the
  // card is still stopped.
  const auto freed_by = std::chrono::steady_clock::now() + 500ms + 5s;
  while (sound_trace_request_busy().load() && std::chrono::steady_clock::now() < freed_by)
    std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sound_trace_request_busy().load());
  // The card with the build still stuck on it is not asked again.
  const auto again = request_sound_trace(app_, id);
  // This refusal is an error, unlike the plain false for a clip that may not be built or a build
  // already running.
  EXPECT_FALSE(again.has_value());

  card.resume();
  const fs::path volume = volume_of_call(clip);
  const auto back_by = std::chrono::steady_clock::now() + 60s;
  // The checks for missing results mean something only after the abandoned build has come back;
  // made earlier, they would pass before it had a chance to write.
  while (volume_has_call_left(volume) && std::chrono::steady_clock::now() < back_by)
    std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(volume_has_call_left(volume));
  EXPECT_EQ(count(stored), 0);
  // Nor does it leave its listening copy, though it came back with one.
  const fs::path copy = root() / "proxies" / "ses" / (std::to_string(id) + ".m4a");
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(listening_temp_name(copy)));

  // The abandoned build must leave nothing behind that blocks its clip: the same request now runs
  // to the end and stores its one row.
  ASSERT_EQ(request_sound_trace(app_, id), true);
  wait_until_idle();
  EXPECT_EQ(count(stored), 1);
  EXPECT_TRUE(fs::exists(copy));
}

}  // namespace
}  // namespace corvak::ses_olcumu
