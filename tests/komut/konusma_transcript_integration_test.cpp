// A clip's transcript through corvak-driver: saved as SRT, plain text and
// WebVTT where the dialog switch says, shown for the clip view, and corrected
// so that search and the clip's content twin follow; saved to a share that
// stopped answering, it answers so in time and places nothing there later.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "runtime/error_text.h"
#include "support/driver_run.h"
#include "support/driver_session.h"
#include "support/hang_fs.h"
#include "support/lavfi.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kClip = "(SELECT id FROM files WHERE file_name = 'A001_C002.MOV')";

class TranscriptCommandsTest : public ::testing::Test {
 protected:
  // Imports one lavfi clip named like a camera file; the session is then
  // started with the given dialog answers.
  void start(const std::string& dialog_answers, const std::string& more_env = "") {
    const auto clips = testing::make_lavfi_clips(home_.path() / "lavfi", 1);
    ASSERT_EQ(clips.size(), 1u) << "ffmpeg could not make the clip";
    fs::create_directories(home_.path() / "kart");
    fs::copy_file(clips[0], home_.path() / "kart" / "A001_C002.MOV");
    fs::create_directories(out());
    std::string env = "CORVAK_DRIVER_SQL=1";
    if (!more_env.empty()) env += " " + more_env;
    if (!dialog_answers.empty()) env += " CORVAK_TEST_DIALOG='" + dialog_answers + "'";
    session_.emplace(home_.path(), env);
    ASSERT_TRUE(session_->started());
    const json imported = session_->import_folder(1, home_.path() / "kart");
    ASSERT_TRUE(imported.contains("ok")) << imported.dump();
    // Without a speech model speech follows its switch; the search of a
    // corrected word needs it on.
    sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('plugin.speech.enabled', '1')");
    auto db = db::Connection::open(testing::driver_data_dir(home_.path()) / "corvak.db",
                                   db::OpenMode::ReadOnly);
    ASSERT_TRUE(db.has_value());
    auto id = db->query_int64("SELECT id FROM files WHERE file_name = 'A001_C002.MOV'");
    ASSERT_TRUE(id.has_value());
    clip_ = *id;
  }
  json call(const std::string& cmd, const json& args) { return session_->call(++id_, cmd, args); }
  void sql(const std::string& text) {
    session_->send({{"id", ++id_}, {"sql", text}});
    const json answer = session_->answer(id_);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump() << "\n" << text;
  }
  json ok(const json& answer) {
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer.value("ok", json());
  }
  fs::path out() const { return home_.path() / "out"; }

  testing::TempDir home_;
  std::optional<testing::DriverSession> session_;
  std::int64_t clip_ = 0;
  int id_ = 10;
};

const std::string kTwoSentences =
    std::string(
        "UPDATE files SET duration_ms = 10000 WHERE file_name = 'A001_C002.MOV';"
        "INSERT INTO moments (file_id, start_ms, end_ms, kind, text, source, model) VALUES ") +
    "(" + kClip + ", 0, 1500, 'transcript', 'A', 'ai', 'whisper-base:en@turbo-b3-s4'), (" + kClip +
    ", 2000, 3000, 'transcript', '  B\r\n', 'ai', 'whisper-base:en@turbo-b3-s4');";
const std::string kRawSegments =
    std::string("INSERT INTO ham_desifre (file_id, model, bolutler) VALUES (") + kClip +
    ", 'whisper-base:en@turbo-b3-s4', '[{\"metin\":\"A\",\"baslangic\":0,\"bitis\":1500,"
    "\"kelimeler\":[]},[\" \",4000,4000,[]],{\"metin\":\"B\",\"baslangic\":2000,"
    "\"bitis\":3000,\"kelimeler\":[]}]');";

TEST_F(TranscriptCommandsTest, ExportsWriteEachFormWhereTheDialogAnswers) {
  // Folder answers keep the offered name; the fourth answer cancels.
  const std::string o = (home_.path() / "out").string();
  start(o + ";" + o + ";" + o + ";;" + o + "/kept.srt;" + o + ";" + o + "/missing/x.srt");
  sql(kTwoSentences + kRawSegments +
      "INSERT INTO files (id, path, file_name, size, mtime, created_at) VALUES "
      "(901, '/v/empty.mov', 'empty.mov', 1, 1, 0), (902, '/v/', '', 1, 1, 0);"
      "INSERT INTO ham_desifre (file_id, model, bolutler) VALUES (901, 'm', "
      "'[{\"metin\":\"X\",\"baslangic\":0,"
      "\"bitis\":900,\"kelimeler\":[]}]');"
      "INSERT INTO moments (file_id, start_ms, end_ms, kind, text, source) VALUES "
      "(902, 100, 900, 'transcript', 'only sentences', 'ai');");
  const std::int64_t id = clip_;
  EXPECT_EQ(ok(call("konusma_disa_kaydet", {{"fileId", id}, {"bicim", "srt"}})),
            json::parse(R"({"kaydedildi":true,"ham_yok":false})"));
  // The blank raw segment keeps no cue and the numbers close up.
  EXPECT_EQ(testing::read_file(out() / "A001_C002.srt"),
            "1\n00:00:00,000 --> 00:00:01,500\nA\n\n2\n00:00:02,000 --> 00:00:03,000\nB\n\n");
  EXPECT_EQ(ok(call("konusma_disa_kaydet", {{"fileId", id}, {"bicim", "TXT"}})),
            json::parse(R"({"kaydedildi":true,"ham_yok":false})"));
  EXPECT_EQ(testing::read_file(out() / "A001_C002.txt"), "A\n\nB");
  EXPECT_EQ(ok(call("konusma_disa_kaydet", {{"fileId", id}, {"bicim", "vtt"}})),
            json::parse(R"({"kaydedildi":true,"ham_yok":false})"));
  EXPECT_EQ(
      testing::read_file(out() / "A001_C002.vtt"),
      "WEBVTT\n\n1\n00:00:00.000 --> 00:00:01.500\nA\n\n2\n00:00:02.000 --> 00:00:03.000\nB\n\n");
  // Nothing to export: no panel, so the cancelling answer is still unused.
  EXPECT_EQ(ok(call("konusma_disa_kaydet", {{"fileId", 901}, {"bicim", "txt"}})),
            json::parse(R"({"kaydedildi":false,"ham_yok":false})"));
  EXPECT_EQ(ok(call("konusma_disa_kaydet", {{"fileId", 902}, {"bicim", "srt"}})),
            json::parse(R"({"kaydedildi":false,"ham_yok":true})"));
  // An existing file is replaced whole, and nothing is left beside it.
  testing::write_file(out() / "kept.srt", std::string(4096, 'x'));
  EXPECT_EQ(ok(call("konusma_disa_kaydet", {{"fileId", 902}, {"bicim", "srt"}})),
            json::parse(R"({"kaydedildi":true,"ham_yok":true})"));
  EXPECT_EQ(testing::read_file(out() / "kept.srt"),
            "1\n00:00:00,100 --> 00:00:00,900\nonly sentences\n\n");
  // A clip whose file name gives no stem is offered as "konusma".
  EXPECT_EQ(ok(call("konusma_disa_kaydet", {{"fileId", 902}, {"bicim", "txt"}})),
            json::parse(R"({"kaydedildi":true,"ham_yok":true})"));
  EXPECT_EQ(testing::read_file(out() / "konusma.txt"), "only sentences");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out())) ++files;
  EXPECT_EQ(files, 5u);
  // A write that cannot happen is the system's error, not a success.
  const json failed = call("konusma_disa_kaydet", {{"fileId", id}, {"bicim", "srt"}});
  EXPECT_NE(failed.value("err", "").find("No such file or directory"), std::string::npos)
      << failed.dump();
  // The dialog answers are used up: further panels count as cancelled.
  EXPECT_EQ(ok(call("konusma_disa_kaydet", {{"fileId", id}, {"bicim", "srt"}})),
            json::parse(R"({"kaydedildi":false,"ham_yok":false})"));
}

TEST_F(TranscriptCommandsTest, ASaveToAShareThatStoppedAnsweringAnswersSoAndPlacesNothingLater) {
  using namespace std::chrono_literals;
  const testing::TempDir shared, mounts;
  testing::HangFs share(shared.path(), mounts.path() / "share");
  if (!share.mounted()) GTEST_SKIP() << share.why_not();
  // Every panel answers the share's folder, the retries after the hang too.
  std::string answers = share.path().string();
  for (int i = 0; i < 30; ++i) answers += ";" + share.path().string();
  start(answers, "CORVAK_TEST_READER_STALL_MS=3000");
  sql(kTwoSentences);
  ASSERT_TRUE(share.hang_on("create", "*"));

  const auto sent = std::chrono::steady_clock::now();
  const int id = ++id_;
  session_->send({{"id", id},
                  {"cmd", "konusma_disa_kaydet"},
                  {"args", {{"fileId", clip_}, {"bicim", "srt"}}}});
  ASSERT_TRUE(share.wait_held(10s)) << "the save never made its file";
  const json answer = session_->answer(id, 8s);
  // The stall limit and room for the answer.
  EXPECT_LE(std::chrono::steady_clock::now() - sent, 6s) << answer.dump();
  EXPECT_EQ(
      answer.dump(),
      json({{"id", id}, {"err", error_key_message("makine.yanit_vermiyor", {{"kart", "share"}})}})
          .dump());
  EXPECT_TRUE(call("get_tema", json::object()).contains("ok"));

  // The write left behind comes back once the share answers and takes its
  // file away instead of putting it in place: the share is silent until
  // then, and a save after that finds the folder as it is.
  ASSERT_TRUE(share.release());
  json again;
  for (int i = 0; i < 30 && !again.contains("ok"); ++i) {
    if (i > 0) std::this_thread::sleep_for(500ms);
    again = call("konusma_disa_kaydet", {{"fileId", clip_}, {"bicim", "txt"}});
  }
  EXPECT_EQ(ok(again), json::parse(R"({"kaydedildi":true,"ham_yok":true})"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(shared.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"A001_C002.txt"});
}

TEST_F(TranscriptCommandsTest, TheViewShowsFittedSentencesAndACorrectionReachesSearchAndTwins) {
  start("");
  const std::string c = std::to_string(clip_);
  sql("UPDATE files SET content_id = 'ikiz' WHERE id = " + c +
      ";"
      "INSERT INTO files (id, path, file_name, size, mtime, created_at, content_id) VALUES "
      "(903, '/v/none.mov', 'none.mov', 1, 1, 0, NULL), (904, '/v/quiet.mov', 'quiet.mov', 1, 1, "
      "0, NULL),"
      "(905, '/v/twin.mov', 'twin.mov', 1, 1, 0, 'ikiz');"
      "INSERT INTO moments (file_id, start_ms, end_ms, kind, text, vec, source, model) VALUES "
      "(904, 0, 0, 'transcript', '', X'', 'ai', 'silence-gate'),"
      "(" +
      c +
      ", 12000, NULL, 'transcript', 'We roll at noon', X'5A3C28', 'ai', "
      "'whisper-base:auto:tr@turbo-b3-s4'),"
      "(" +
      c +
      ", 15000, 16000, 'transcript', 'Second line', NULL, 'ai', "
      "'whisper-base:auto:tr@turbo-b3-s4'),"
      "(" +
      c +
      ", 12400, 14100, 'speech_activity', NULL, NULL, 'ai', 'silero-vad-v5.1.2'),"
      "(905, 12000, NULL, 'transcript', 'We roll at noon', X'5A3C28', 'ai', "
      "'whisper-base:auto:tr@turbo-b3-s4');");
  EXPECT_EQ(ok(call("klip_konusmasi", {{"fileId", 903}})),
            json::parse(R"({"hal":"yok","cumleler":[],"dil":null,"dil_kipi":null})"));
  EXPECT_EQ(ok(call("klip_konusmasi", {{"fileId", 904}})),
            json::parse(R"({"hal":"bos","cumleler":[],"dil":null,"dil_kipi":null})"));
  EXPECT_EQ(
      ok(call("klip_konusmasi", {{"fileId", clip_}})),
      json::parse(R"({"hal":"var","cumleler":[[12400,"We roll at noon",[90,60,40],14250,12000],)"
                  R"([15000,"Second line",null,16000,15000]],"dil":"tr","dil_kipi":"algila"})"));

  EXPECT_EQ(ok(call("konusma_duzelt",
                    {{"fileId", clip_}, {"ms", 12000}, {"metin", "  We  roll\tat   dawn "}})),
            true);
  EXPECT_EQ(ok(call("konusma_duzelt", {{"fileId", clip_}, {"ms", 99}, {"metin", "nothing here"}})),
            false);
  const json view = ok(call("klip_konusmasi", {{"fileId", clip_}}));
  EXPECT_EQ(view["cumleler"][0], json::parse(R"([12400,"We roll at dawn",[],14250,12000])"));
  EXPECT_EQ(ok(call("klip_konusmasi", {{"fileId", 905}}))["cumleler"][0][1], "We roll at dawn");
  const json found =
      ok(call("search", {{"terimler", {"dawn"}}, {"suzgecler", json::array()}, {"istek", 1}}));
  EXPECT_NE(std::find(found["ids"].begin(), found["ids"].end(), json(clip_)), found["ids"].end())
      << found.dump();
  // A sentence corrected to nothing leaves the view.
  EXPECT_EQ(ok(call("konusma_duzelt", {{"fileId", clip_}, {"ms", 15000}, {"metin", " \n "}})),
            true);
  EXPECT_EQ(ok(call("klip_konusmasi", {{"fileId", clip_}}))["cumleler"].size(), 1u);
  session_->close();

  auto db = db::Connection::open(testing::driver_data_dir(home_.path()) / "corvak.db",
                                 db::OpenMode::ReadOnly);
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(db->query_optional_text(
                  "SELECT group_concat(file_id || ':' || source || ':' || (vec IS NULL) || ':' || "
                  "length(vec), ',') FROM (SELECT * FROM moments WHERE start_ms = 12000 AND kind = "
                  "'transcript' ORDER BY file_id)")
                .value_or(std::nullopt),
            c + ":kullanici:0:0,905:kullanici:0:0");
}

}  // namespace
}  // namespace corvak
