// One speech cycle through corvak-driver (__konusma_turu) with a stand-in
// whisper-cli in the helpers folder and no voice-activity model, so the clip
// takes the whole-audio way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "support/driver_run.h"
#include "support/driver_session.h"
#include "support/lavfi.h"
#include "support/perf_rows.h"
#include "support/temp_dir.h"
#include "transcribe/fake_whisper.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kSentenceJson =
    R"({"result":{"language":"tr"},"transcription":[{"offsets":{"from":0,"to":900},)"
    R"("text":" deniz kenarında yürüyoruz","tokens":[{"text":" deniz","p":0.9,"t_dtw":0},)"
    R"({"text":" kenarında","p":0.9,"t_dtw":30},{"text":" yürüyoruz","p":0.9,"t_dtw":60}]}]})";

class SpeechRoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    helpers_ = home_.path() / "helpers";
    fs::create_directories(helpers_);
    testing::write_file(helpers_ / "whisper-cli", testing::kFakeWhisper);
    fs::permissions(helpers_ / "whisper-cli", fs::perms::owner_all);
    testing::write_file(helpers_ / "json.auto", kSentenceJson);
    testing::write_file(
        helpers_ / "stderr",
        "whisper_full: processing 'x' (16000 samples)\nauto-detected language: tr (p = 0.95)\n");
  }

  void start() {
    fs::create_directories(home_.path() / "kart");
    ASSERT_TRUE(testing::make_pcm24_mov(home_.path() / "kart" / "A001_C001.MOV"))
        << "ffmpeg could not make the clip";
    session_.emplace(home_.path(),
                     "CORVAK_TEST_HOOKS=1 CORVAK_DRIVER_SQL=1 CORVAK_DRIVER_HELPERS='" +
                         helpers_.string() + "'");
    ASSERT_TRUE(session_->started());
    // The stand-in needs no model file: speech is switched on by hand, through
    // the switch itself, so no worker's earlier reading of it stands in.
    const json switched =
        session_->call(89, "set_plugin_enabled", {{"id", "speech"}, {"on", true}});
    ASSERT_TRUE(switched.contains("ok")) << switched.dump();
    const json imported = session_->import_folder(1, home_.path() / "kart");
    ASSERT_TRUE(imported.contains("ok")) << imported.dump();
    // The clip's pictures count as analysed, so speech does not wait for them.
    session_->send({{"id", 90},
                    {"sql",
                     "INSERT INTO embeddings (file_id, model, dim, vec) SELECT id, "
                     "'siglip2-base-p16-384@s3', 1, x'00' FROM files"}});
    ASSERT_TRUE(session_->answer(90).contains("ok"));
  }

  std::string log() const {
    return testing::read_file(home_.path() / "state" / "Corvak" / "corvak.log");
  }
  fs::path data() const { return testing::driver_data_dir(home_.path()); }

  testing::TempDir home_;
  fs::path helpers_;
  std::optional<testing::DriverSession> session_;
};

TEST_F(SpeechRoundTest, TheWholeAudioIsTranscribedAndStored) {
  start();
  const json answer = session_->call(2, "__konusma_turu", json::object());
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"], 1) << log();

  auto db = db::Connection::open(data() / "corvak.db", db::OpenMode::ReadOnly);
  ASSERT_TRUE(db);
  const auto id = db->query_int64("SELECT id FROM files WHERE file_name = 'A001_C001.MOV'");
  ASSERT_TRUE(id);

  const std::string runs = testing::read_file(helpers_ / "runs");
  const std::string base = (data() / "work" / ("tam-" + std::to_string(*id))).string();
  EXPECT_NE(runs.find("-m " + (data() / "models" / "ggml-large-v3-turbo-q5_0.bin").string() +
                      " -l auto -ojf -bs 3 -bo 3 -mc 0 --suppress-nst -t "),
            std::string::npos)
      << runs;
  EXPECT_NE(runs.find(" --dtw large.v3.turbo -nfa -f " + base + ".wav -of " + base + "\n"),
            std::string::npos)
      << runs;
  EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1);
  EXPECT_EQ(std::stoi(testing::read_file(helpers_ / "nice")), std::min(::nice(0) + 10, 19));

  const std::string clip = std::to_string(*id);
  auto rows = db->query_optional_text(
      "SELECT group_concat(text || '|' || model || '|' || hex(vec), ';') FROM moments WHERE kind = "
      "'transcript' "
      "AND file_id = " +
      clip);
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, "deniz kenarında yürüyoruz|whisper-base:auto:tr@turbo-b3-s4|5A5A5A");
  auto raw = db->query_optional_text(
      "SELECT group_concat(model || '|' || bolutler, ';') FROM ham_desifre WHERE file_id = " +
      clip);
  ASSERT_TRUE(raw && *raw);
  EXPECT_TRUE(raw->value().starts_with("whisper-base:auto:tr@turbo-b3-s4|")) << **raw;
  EXPECT_NE(raw->value().find("\"dtw\""), std::string::npos) << **raw;
  // The speech round leaves none of its audio behind (the text worker may be
  // scanning frames in the same folder meanwhile).
  std::string left;
  for (const auto& e : fs::directory_iterator(data() / "work"))
    if (e.path().filename().string().starts_with("tam-"))
      left += e.path().filename().string() + " ";
  EXPECT_EQ(left, "");
  auto version =
      db->query_optional_text("SELECT value FROM settings WHERE key = 'speech.filter_version'");
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, "1");
  // The round's span is in the ledger, and it holds the clip's transcription.
  const json speech = testing::perf_stage_row(session_->call(4, "perf_report"), "speech");
  EXPECT_GT(speech.value("duvar_ms", 0), 0) << speech.dump();
  EXPECT_GE(speech.value("duvar_ms", 0), speech.value("total_ms", 0)) << speech.dump();
}

TEST_F(SpeechRoundTest, NoCandidateMakesNoWorkFolderAndRunsNothing) {
  start();
  session_->send({{"id", 2}, {"cmd", "__konusma_turu"}, {"args", json::object()}});
  ASSERT_TRUE(session_->answer(2).contains("ok"));
  fs::remove_all(data() / "work");
  fs::remove(helpers_ / "runs");
  const json again = session_->call(3, "__konusma_turu", json::object());
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(again["ok"], 0);
  // No speech file was made (the screen-text worker may have made the folder).
  if (fs::exists(data() / "work"))
    for (const auto& e : fs::directory_iterator(data() / "work"))
      EXPECT_FALSE(e.path().filename().string().starts_with("tam-")) << e.path();
  EXPECT_FALSE(fs::exists(helpers_ / "runs"));
}

// The ways into the cycle: how the voice-activity side fails and whether the
// stored filter version asks for the stored transcripts to be filtered again.
struct RoundCase {
  const char* name;
  bool vad_model;                      // with a helper that cannot start
  std::optional<std::string> version;  // speech.filter_version before the start
  bool refilter;
  const char* vad_line;
};

class SpeechRoundWays : public SpeechRoundTest, public ::testing::WithParamInterface<RoundCase> {};

TEST_P(SpeechRoundWays, EveryClipStillTakesTheWholeAudioWay) {
  const RoundCase& c = GetParam();
  if (c.vad_model) {
    testing::write_file(helpers_ / "corvak-embedder", "#!/bin/sh\nexit 1\n");
    fs::permissions(helpers_ / "corvak-embedder", fs::perms::owner_all);
  }
  start();
  // Placed after the start, whose model check would remove a model this small.
  if (c.vad_model) {
    fs::create_directories(data() / "models");
    testing::write_file(data() / "models" / "silero-vad-v5.1.2.onnx", "model");
  }
  if (c.version) {
    session_->send(
        {{"id", 91},
         {"sql", "INSERT OR REPLACE INTO settings (key, value) VALUES ('speech.filter_version', '" +
                     *c.version + "')"}});
    ASSERT_TRUE(session_->answer(91).contains("ok"));
  }
  const json answer = session_->call(2, "__konusma_turu", json::object());
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"], 1) << log();
  EXPECT_NE(log().find(c.vad_line), std::string::npos) << log();
  EXPECT_EQ(log().find("konuşma süzgeci ") != std::string::npos, c.refilter) << log();
  EXPECT_NE(testing::read_file(helpers_ / "runs").find("/work/tam-"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpeechRoundWays,
    ::testing::Values(RoundCase{"no_model_version_1", false, "1", false,
                                "VAD modeli yok, güvenli tam ses yoluna dönüldü"},
                      RoundCase{"helper_fails_version_0", true, "0", true,
                                "VAD açılamadı, güvenli tam ses yoluna dönüldü: "},
                      RoundCase{"no_model_version_x", false, "x", true,
                                "VAD modeli yok, güvenli tam ses yoluna dönüldü"},
                      RoundCase{"helper_fails_version_7", true, "7", false,
                                "VAD açılamadı, güvenli tam ses yoluna dönüldü: "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvak
