// The speech worker's measuring passes with real ffmpeg on lavfi clips: the
// audio levels and sound traces through corvak-driver, as the worker runs
// them, and the trace pass's events over a catalogue in memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "sense/front_of_queue.h"
#include "support/catalogue_rows.h"
#include "support/catalogue_state.h"
#include "support/driver_run.h"
#include "support/driver_session.h"
#include "support/perf_rows.h"
#include "support/temp_dir.h"
#include "transcribe/passes.h"

namespace corvak::komut {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A small picture and the sound `audio` (a lavfi source, or none) for `seconds`.
bool make_clip(const fs::path& file, int seconds, const std::optional<std::string>& audio) {
  std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=5:duration=" +
      std::to_string(seconds);
  if (audio) command += " -f lavfi -i \"" + *audio + "\" -c:a aac -shortest";
  command += " -c:v mpeg4 '" + file.string() + "'";
  return std::system(command.c_str()) == 0;
}

// A 440 Hz tone at amplitude `a` until `switch_at` seconds and `b` after.
std::string tone(double a, double b, int switch_at, int seconds) {
  return "aevalsrc=exprs=if(lt(t\\," + std::to_string(switch_at) + ")\\," + std::to_string(a) +
         "\\," + std::to_string(b) + ")*sin(2*PI*440*t):s=16000:d=" + std::to_string(seconds);
}

class SpeechMeasuringDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    media_ = home_.path() / "media";
    fs::create_directories(media_);
  }
  fs::path data() const { return testing::driver_data_dir(home_.path()); }
  std::vector<std::vector<std::string>> rows(const std::string& sql) const {
    return testing::catalogue_rows(data() / "corvak.db", sql);
  }
  std::string one(const std::string& sql) const {
    const auto r = rows(sql);
    return r.empty() || r[0].empty() ? "" : r[0][0];
  }
  json sql(int id, const std::string& statement) {
    session_->send({{"id", id}, {"sql", statement}});
    return session_->answer(id);
  }

  testing::TempDir home_;
  fs::path media_;
  std::optional<testing::DriverSession> session_;
};

TEST_F(SpeechMeasuringDriver, LevelsAndTracesOfClipsWithKnownSound) {
  // -43 dB for the first minute and -23 dB after: only the later windows hear it.
  ASSERT_TRUE(make_clip(media_ / "a_uzun.mov", 100, tone(0.01, 0.1, 60, 100)));
  // 80 s, loud only after its first minute: too short for the later windows.
  ASSERT_TRUE(make_clip(media_ / "b_seksen.mov", 80, tone(0.01, 0.1, 60, 80)));
  ASSERT_TRUE(make_clip(media_ / "c_sessiz.mov", 3, std::nullopt));
  ASSERT_TRUE(make_clip(media_ / "d_yuksek.mov", 4, tone(0.3, 0.3, 1, 4)));
  fs::copy_file(media_ / "d_yuksek.mov", media_ / "e_arac_yok.mov");
  fs::copy_file(media_ / "d_yuksek.mov", media_ / "f_kapali.mov");
  testing::write_file(home_.path() / "bozuk.mov", "");  // nothing ffmpeg can open

  session_.emplace(home_.path(), "CORVAK_TEST_HOOKS=1 CORVAK_DRIVER_SQL=1");
  ASSERT_TRUE(session_->started());
  ASSERT_TRUE(session_->import_folder(1, media_).contains("ok")) << session_->log();
  ASSERT_EQ(one("SELECT COUNT(*) FROM files"), "6");
  // The covers made after the import record each clip's preview capability:
  // let them finish before it is set by hand.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (one("SELECT COUNT(*) FROM files WHERE yetenek_onizleme IS NULL") != "0" &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // What the pass starts from: nothing measured, one clip ffmpeg cannot
  // open, and two whose preview capability was refused for a reason.
  ASSERT_TRUE(sql(2,
                  "UPDATE files SET audio_db = NULL, audio_peak = NULL;"
                  "UPDATE files SET yetenek_onizleme = 0, yetenek_onizleme_neden = 'arac_yok' "
                  "WHERE file_name = 'e_arac_yok.mov';"
                  "UPDATE files SET yetenek_onizleme = 0, yetenek_onizleme_neden = 'bozuk' "
                  "WHERE file_name = 'f_kapali.mov';"
                  "INSERT INTO files (path, file_name, size, mtime, created_at) VALUES ('" +
                      (home_.path() / "bozuk.mov").string() + "', 'bozuk.mov', 0, 1, 0)")
                  .contains("ok"));
  std::map<std::string, std::string> ids;
  for (const auto& r : rows("SELECT file_name, id FROM files")) ids[r[0]] = r[1];
  const auto level_of = [&](const std::string& name) {
    const auto r = rows("SELECT audio_db, audio_peak FROM files WHERE file_name = '" + name + "'");
    return r.empty() ? std::vector<std::string>{} : r[0];
  };

  // Warm-up: the two lowest ids only.
  const auto lowest =
      rows("SELECT file_name FROM files WHERE file_name <> 'f_kapali.mov' ORDER BY id LIMIT 2");
  json answer = session_->call(3, "__ses_duzeyleri", {{"sinir", 2}});
  ASSERT_EQ(answer["ok"], 2) << answer.dump() << session_->log();
  EXPECT_EQ(rows("SELECT file_name FROM files WHERE audio_db IS NOT NULL ORDER BY id"), lowest);

  const auto audio_wall = [&](int id) {
    return testing::perf_stage_row(session_->call(id, "perf_report"), "audio")
        .value("duvar_ms", std::uint64_t{0});
  };
  const std::uint64_t wall_before = audio_wall(40);
  const auto called = std::chrono::steady_clock::now();
  answer = session_->call(4, "__ses_duzeyleri", json::object());
  const auto call_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - called);
  ASSERT_EQ(answer["ok"], 3) << answer.dump() << session_->log();
  // The pass adds its own span to the ledger, never more than the call took.
  const std::uint64_t pass_wall = audio_wall(41) - wall_before;
  EXPECT_GT(pass_wall, 0u);
  EXPECT_LE(pass_wall, static_cast<std::uint64_t>(call_ms.count()));
  const double long_mean = std::stod(level_of("a_uzun.mov").at(0));
  EXPECT_GT(long_mean, -32.0) << "a later window heard the loud part";
  EXPECT_LT(long_mean, -18.0);
  const double eighty_mean = std::stod(level_of("b_seksen.mov").at(0));
  EXPECT_LT(eighty_mean, -38.0) << "judged by its first minute alone";
  EXPECT_GT(eighty_mean, -50.0);
  EXPECT_EQ(level_of("c_sessiz.mov"), (std::vector<std::string>{"-99.0", "-99.0"}));
  EXPECT_GT(std::stod(level_of("d_yuksek.mov").at(0)), -32.0);
  EXPECT_EQ(level_of("e_arac_yok.mov"), level_of("d_yuksek.mov"))
      << "a missing tool does not stop the measure";
  EXPECT_EQ(level_of("f_kapali.mov"), (std::vector<std::string>{"NULL", "NULL"}));
  EXPECT_EQ(level_of("bozuk.mov"), (std::vector<std::string>{"NULL", "NULL"}));
  // The unreadable file stays a candidate and is tried again; nothing else is.
  EXPECT_EQ(session_->call(5, "__ses_duzeyleri", json::object())["ok"], 0);

  // Traces: every measured clip with sound, never the one without.
  std::size_t seen = 0;
  answer = session_->call(6, "__ses_izleri", json::object());
  ASSERT_EQ(answer["ok"], 4) << answer.dump() << session_->log();
  EXPECT_EQ(rows("SELECT f.file_name, s.surum FROM ses_izi s JOIN files f ON f.id = s.file_id "
                 "ORDER BY f.file_name"),
            (std::vector<std::vector<std::string>>{{"a_uzun.mov", "4"},
                                                   {"b_seksen.mov", "4"},
                                                   {"d_yuksek.mov", "4"},
                                                   {"e_arac_yok.mov", "4"}}));
  // The ids announced since the last look, sorted.
  auto ready_ids = [&](std::size_t& from) {
    const auto all = session_->events("ses-izi-hazir");
    std::vector<std::string> got;
    for (std::size_t i = from; i < all.size(); ++i)
      got.push_back(std::to_string(all[i]["id"].get<std::int64_t>()));
    from = all.size();
    std::sort(got.begin(), got.end());
    return got;
  };
  std::vector<std::string> expected{ids["a_uzun.mov"], ids["b_seksen.mov"], ids["d_yuksek.mov"],
                                    ids["e_arac_yok.mov"]};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ready_ids(seen), expected);

  // A row of an older version is drawn again and replaced.
  ASSERT_TRUE(
      sql(7, "UPDATE ses_izi SET surum = 3, zarf = x'00' WHERE file_id = " + ids["d_yuksek.mov"])
          .contains("ok"));
  answer = session_->call(8, "__ses_izleri", json::object());
  ASSERT_EQ(answer["ok"], 1) << answer.dump();
  EXPECT_EQ(one("SELECT surum || ':' || (length(zarf) > 1) FROM ses_izi WHERE file_id = " +
                ids["d_yuksek.mov"]),
            "4:1");
  EXPECT_EQ(ready_ids(seen), (std::vector<std::string>{ids["d_yuksek.mov"]}));
  EXPECT_TRUE(fs::exists(data() / "proxies" / "ses" / (ids["d_yuksek.mov"] + ".m4a")));
  session_->close();
}

TEST_F(SpeechMeasuringDriver, UnfinishedDownloadsListsWhatThePageMayResume) {
  session_.emplace(home_.path());
  ASSERT_TRUE(session_->started());
  json answer = session_->call(1, "unfinished_downloads", json::object());
  ASSERT_EQ(answer["ok"], json::array()) << answer.dump();
  // Written after the start, whose housekeeping sweeps records of unknown addresses.
  const fs::path models = data() / "models";
  fs::create_directories(models);
  testing::write_file(
      models / "a.onnx.durum",
      R"({"toplam":5000,"url":"https://ornek.test/a","ad":"Ses ortamı","id":"plugin:ses:a"})");
  testing::write_file(models / "a.onnx.indiriliyor", std::string(1234, 'a'));
  testing::write_file(models / "b.onnx.durum",
                      R"({"id":"plugin:ses:b","ad":"B","url":"u","toplam":9})");
  testing::write_file(models / "b.onnx.indiriliyor", "");
  answer = session_->call(2, "unfinished_downloads", json::object());
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  session_->close();
  // Members in the page's order, as the driver wrote them.
  std::istringstream out(testing::read_file(home_.path() / "session-out.jsonl"));
  std::string raw;
  for (std::string line; std::getline(out, line);)
    if (line.starts_with(R"({"id":2,)")) raw = line;
  EXPECT_EQ(raw,
            R"({"id":2,"ok":[{"id":"plugin:ses:a","ad":"Ses ortamı","inen":1234,"toplam":5000}]})");
}

// The trace pass over a catalogue in memory: its events and what it skips.
class SoundTracePass : public testing::CatalogueStateTest {};

TEST_F(SoundTracePass, EachStoredTraceIsAnnouncedAndAFailedWriteIsNot) {
  const fs::path clip = root() / "ton.mov";
  ASSERT_TRUE(make_clip(clip, 2, tone(0.2, 0.2, 1, 2)));
  const auto quiet_but_there = add_file(clip.string(), 1);
  const auto refused = add_file(clip.string() + ".kopya", 1);
  fs::copy_file(clip, clip.string() + ".kopya");
  const auto no_sound = add_file(clip.string() + ".sessiz", 1);
  must(db().execute("UPDATE files SET audio_db = -97.9, audio_peak = -90 WHERE id = ?1",
                    quiet_but_there));
  must(db().execute("UPDATE files SET audio_db = -20, audio_peak = -10 WHERE id = ?1", refused));
  must(db().execute("UPDATE files SET audio_db = -99, audio_peak = -99 WHERE id = ?1", no_sound));
  must(
      db().execute("CREATE TEMP TRIGGER refuse_trace BEFORE INSERT ON ses_izi WHEN NEW.file_id = " +
                   std::to_string(refused) + " BEGIN SELECT RAISE(ABORT, 'refused'); END"));

  const auto written = transcribe::build_sound_traces(app_, *state_, std::nullopt);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, 1u);
  std::vector<nlohmann::json> ready;
  for (const auto& [name, payload] : events())
    if (name == "ses-izi-hazir") ready.push_back(payload);
  EXPECT_EQ(ready, (std::vector<nlohmann::json>{{{"id", quiet_but_there}}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM ses_izi"), 1);
  EXPECT_EQ(state_->catalogue_passes_running.load(), 0u);

  // A warm-up limit of 0 draws nothing; the refused clip is still a candidate.
  EXPECT_EQ(transcribe::build_sound_traces(app_, *state_, 0).value_or(99), 0u);
  must(db().execute("DROP TRIGGER refuse_trace"));
  EXPECT_EQ(transcribe::build_sound_traces(app_, *state_, std::nullopt).value_or(99), 1u);
}

TEST_F(SoundTracePass, TheClipsTheUserAskedForAreDrawnFirst) {
  const fs::path clip = root() / "ton.mov";
  ASSERT_TRUE(make_clip(clip, 1, tone(0.2, 0.2, 1, 1)));
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i) {
    const fs::path copy = root() / ("ton" + std::to_string(i) + ".mov");
    fs::copy_file(clip, copy);
    ids.push_back(add_file(copy.string(), 1));
  }
  must(db().execute("UPDATE files SET audio_db = -20, audio_peak = -10"));
  if (auto front = sense::front_of_queue().lock()) **front = {ids[2], 999};
  // A warm-up of one clip takes the first in the user's order, not the oldest.
  EXPECT_EQ(transcribe::build_sound_traces(app_, *state_, 1).value_or(0), 1u);
  if (auto front = sense::front_of_queue().lock()) (*front)->clear();
  EXPECT_EQ(count("SELECT group_concat(file_id) FROM ses_izi"), ids[2]);
}

TEST_F(SoundTracePass, APoisonedCatalogueIsTheError) {
  poison_catalogue_lock();
  for (auto pass : {&transcribe::measure_audio_levels, &transcribe::build_sound_traces}) {
    const auto answer = pass(app_, *state_, std::nullopt);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "poisoned lock: another task failed inside");
  }
  EXPECT_EQ(state_->catalogue_passes_running.load(), 0u);
}

}  // namespace
}  // namespace corvak::komut
