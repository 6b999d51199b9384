// The trace commands through corvak-driver as the player uses them: a trace
// requested for each of four clips with known sound, then read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "ses_olcumu/sound_fixtures.h"
#include "support/driver_session.h"
#include "support/scanned_catalogue.h"
#include "support/temp_dir.h"

namespace corvak::ses_olcumu {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Builds and reads sound traces through a running driver session, from generated clips to the
// stored rows. Clips are scanned into a catalogue first, and their ids are looked up by file name
// because the commands take ids. Each build is awaited through its event before the next clip is
// requested, and the session is closed before its raw output is searched. total_of subtracts
// unsigned times, so it relies on events that do not end before they start.
std::uint64_t total_of(const json& events, const std::string& kind) {
  std::uint64_t ms = 0;
  for (const auto& e : events)
    if (e["tur"] == kind) ms += e["son_ms"].get<std::uint64_t>() - e["bas_ms"].get<std::uint64_t>();
  return ms;
}

// The kind is compared first, so the test only sees events of that kind. An empty list gives
// false.
bool has_event(const json& events, const std::string& kind, std::function<bool(const json&)> test) {
  return std::any_of(events.begin(), events.end(),
                     [&](const json& e) { return e["tur"] == kind && test(e); });
}

TEST(SoundTraceCommands, RequestedTracesOfFourClipsReadBackAsThePlayerNeedsThem) {
  testing::TempDir home;
  const auto media = home.path() / "media";
  fs::create_directories(media);
  ASSERT_TRUE(fixtures::make_clip(media / "wind.mov",
                                  "anoisesrc=color=brown:r=16000:a=0.6:d=6,lowpass=f=150", 6));
  // At 16000 samples a second, three loud samples in every 1600 make one very short pulse each 100
  // ms. The commas inside the expression are escaped because ffmpeg would otherwise take them as
  // the end of the filter.
  ASSERT_TRUE(fixtures::make_clip(
      media / "pulses.mov", "aevalsrc=exprs=if(lt(mod(n\\,1600)\\,3)\\,0.99\\,0):s=16000:d=3", 3));
  ASSERT_TRUE(fixtures::make_clip(media / "tone.mov", "sine=f=440:r=16000:d=4", 4));
  const auto words = home.path() / "words.wav";
  // The speech comes from espeak-ng, so a machine without that program fails here instead of
  // skipping the test.
  ASSERT_EQ(std::system(("espeak-ng -v en -s 150 -w '" + words.string() +
                         "' 'We are filming near the river and the light is changing fast.'")
                            .c_str()),
            0);
  // The sound gets one second of silence in front and one behind, which the silence checks at the
  // end look for. The picture source has no length of its own, so -shortest is what ends the file
  // with the sound.
  ASSERT_TRUE(fixtures::make_with_ffmpeg(
      "-f lavfi -i color=c=gray:s=64x48:r=10 -i '" + words.string() +
          "' -af aresample=16000,adelay=delays=1000:all=1,apad=pad_dur=1 -shortest -c:v mpeg4 "
          "-c:a pcm_s16le -ar 16000 -ac 1",
      media / "speech.mov"));
  testing::scan_into_home_catalogue(home.path(), media, 4, "SELECT 1");

  std::map<std::string, std::int64_t> ids;
  {
    // The connection lives in its own block, so it is closed before the driver starts working on
    // the same catalogue.
    auto db = db::Connection::open(home.path() / "data" / "com.nalvoworks.corvak" / "corvak.db",
                                   db::OpenMode::ReadOnly);
    ASSERT_TRUE(db);
    auto rows = db->prepare("SELECT id, file_name FROM files");
    ASSERT_TRUE(rows);
    while (rows->step().value_or(false)) ids[rows->column_text(1)] = rows->column_int64(0);
  }
  ASSERT_EQ(ids.size(), 4u);

  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  int request = 1;
  for (const auto& [name, id] : ids) {
    SCOPED_TRACE(name);
    // The previous build may still be ending after its event: ask again.
    json started;
    // A refusal comes back at once, so the request is repeated every 100 ms for up to five
    // minutes. The last answer stays in `started` for the failure message.
    const auto until = std::chrono::steady_clock::now() + 5min;
    do {
      started = driver.call(request++, "ses_izi_iste", {{"id", id}});
      if (started["ok"] == true) break;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < until);
    ASSERT_EQ(started["ok"], true) << started.dump() << driver.log();
    // The payload must be exactly this clip's id, so the event of another clip cannot end the
    // wait. Lines without an event name read as "" and are passed over.
    auto ready = driver.wait_for(
        [id](const json& l) {
          return l.value("event", "") == "ses-izi-hazir" && l["payload"] == json{{"id", id}};
        },
        10min);
    ASSERT_TRUE(ready) << driver.log();
    // A clip with a current trace gets no second build.
    EXPECT_EQ(driver.call(request++, "ses_izi_iste", {{"id", id}})["ok"], false);
  }

  std::map<std::string, json> traces;
  for (const auto& [name, id] : ids) {
    auto answer = driver.call(request++, "ses_izi", {{"id", id}});
    ASSERT_TRUE(answer.contains("ok") && answer["ok"].is_object()) << answer.dump();
    traces[name] = answer["ok"];
    const json& t = answer["ok"];
    const auto sure = t["sure_ms"].get<std::uint64_t>();
    // One envelope value stands for each 40 ms begun, so the division rounds up: 4000 ms gives 100
    // values and 4001 ms gives 101.
    EXPECT_EQ(t["zarf"].size(), (sure + 39) / 40) << name;
    EXPECT_EQ(t["adim_ms"], 40);
    EXPECT_EQ(t["dinlenebilir"], true) << name;
    EXPECT_EQ(t["dalga_ms"], 10);
    // Two bytes per 10 ms point; a half block after the last whole one adds one.
    EXPECT_GE(t["dalga"].size(), 2 * (sure / 10)) << name;
    // For 4005 ms the waveform may have 800 to 802 bytes, as 4005 / 10 is 400 whole points.
    EXPECT_LE(t["dalga"].size(), 2 * (sure / 10 + 1)) << name;
    EXPECT_TRUE(fs::exists(home.path() / "data" / "com.nalvoworks.corvak" / "proxies" / "ses" /
                           (std::to_string(id) + ".m4a")))
        << name;
  }
  EXPECT_EQ(driver.call(request++, "ses_izi", {{"id", 999}})["ok"], nullptr);
  driver.close();

  // The answer's members come in the player's order (checked on the raw line).
  const auto out = testing::read_file(home.path() / "session-out.jsonl");
  // nlohmann::json sorts object members by key, so the parsed answers above cannot show the order
  // in which the driver wrote them.
  EXPECT_NE(out.find(R"({"sure_ms":)" +
                     std::to_string(traces["tone.mov"]["sure_ms"].get<std::uint64_t>()) +
                     R"(,"adim_ms":40,"ort_db":)"),
            std::string::npos);
  EXPECT_NE(out.find(R"(,"dinlenebilir":true,"dalga":[)"), std::string::npos);

  const json& wind = traces["wind.mov"]["olaylar"];
  const auto wind_sure = traces["wind.mov"]["sure_ms"].get<std::uint64_t>();
  // The larger bound applies: a clip near 6000 ms has a fifth of about 1200, so 3000 ms is asked
  // for. The fifth takes over only above 15000 ms.
  EXPECT_GE(total_of(wind, "ruzgar"), std::max<std::uint64_t>(3000, wind_sure / 5)) << wind.dump();

  const json& pulses = traces["pulses.mov"]["olaylar"];
  // The pulses are 100 ms apart, so an event of 250 ms or more has to cover more than one of them;
  // a separate event for each pulse would fail.
  EXPECT_TRUE(has_event(pulses, "patlama", [](const json& e) {
    return e["son_ms"].get<int>() - e["bas_ms"].get<int>() >= 250;
  })) << pulses.dump();

  const json& speech = traces["speech.mov"]["olaylar"];
  const auto speech_sure = traces["speech.mov"]["sure_ms"].get<std::uint32_t>();
  // The added silence must be reported from exactly 0 and, in the next check, up to exactly the
  // clip's length, with no remainder left at either edge.
  EXPECT_TRUE(has_event(speech, "sessiz", [](const json& e) { return e["bas_ms"] == 0; }))
      << speech.dump();
  EXPECT_TRUE(has_event(speech, "sessiz", [&](const json& e) {
    return e["son_ms"] == speech_sure;
  })) << speech.dump();

  auto db = db::Connection::open(home.path() / "data" / "com.nalvoworks.corvak" / "corvak.db",
                                 db::OpenMode::ReadOnly);
  ASSERT_TRUE(db);
  // A failed query becomes -1, which no count can equal, so it cannot pass as a result.
  EXPECT_EQ(db->query_int64("SELECT count(*) FROM ses_izi WHERE surum = 4").value_or(-1), 4);
  // The share 1.0 means every classifier window of the tone was heard as music. A failed query and
  // a NULL column both end up as an empty optional and fail the comparison.
  EXPECT_EQ(db->query_optional_text("SELECT sahne FROM ses_izi WHERE file_id = ?1", ids["tone.mov"])
                .value_or(std::nullopt),
            std::optional<std::string>(R"({"muzik":1.0})"));
}

}  // namespace
}  // namespace corvak::ses_olcumu
