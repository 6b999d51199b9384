// The real whisper-cli that the set-up builds, run with the application's
// whole command line: on a toy model of random weights (its words are noise,
// the run and its files are real), and on a real model where
// CORVAK_WHISPER_TEST_MODEL names one.
#include <gtest/gtest.h>

#include <cstdlib>

#include "makine/models.h"
#include "support/temp_home.h"
#include "support/test_paths.h"
#include "transcribe/ayristirma.h"
#include "transcribe/cozum.h"

namespace corvak::transcribe {
namespace {

namespace fs = std::filesystem;

class RealWhisperTest : public testing::HomeTest {
 protected:
  void SetUp() override {
    program_ = fs::path(CORVAK_BINARY_DIR) / "bin" / "whisper-cli";
    // The set-up always builds it (scripts/deps.d/whisper.sh); without it speech cannot work at
    // all.
    ASSERT_TRUE(fs::is_regular_file(program_)) << program_ << " is missing: run scripts/deps.sh";
  }

  // A 16 kHz mono WAV of espeak-ng speaking `text` in `voice`.
  WhisperJob spoken(const std::string& name, const std::string& voice,
                    const std::string& text) const {
    const fs::path dir = root() / "work";
    fs::create_directories(dir);
    const std::string command =
        "cd '" + dir.string() + "' && espeak-ng -v " + voice + " -w " + name + "-22k.wav '" + text +
        "' && ffmpeg -nostdin -v error -y -i " + name + "-22k.wav -ar 16000 -ac 1 " + name + ".wav";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return {dir / (name + ".wav"), dir / name};
  }

  static std::int64_t audio_ms(const WhisperJob& job) {
    return static_cast<std::int64_t>((fs::file_size(job.wav) - 44) / 32);
  }

  fs::path program_;
};

TEST_F(RealWhisperTest, TheWholeCommandLineRunsOnTheToyModel) {
  const fs::path model = makine::speech_model_path();
  fs::create_directories(model.parent_path());
  const std::string make = "/usr/bin/python3 '" + std::string(CORVAK_SOURCE_DIR) +
                           "/tests/support/make_whisper_model.py' '" + model.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;

  const auto a = spoken("a", "tr", "deniz kenarında yürüyoruz");
  const auto b = spoken("b", "en", "the tide is coming in");
  const auto result = run_whisper(program_, "auto", {a, b});
  ASSERT_EQ(result.status, WhisperStatus::Finished) << log_text();
  EXPECT_TRUE(result.dtw_used) << "the toy model has the turbo word-timing heads";
  EXPECT_FALSE(result.stopped_on_request);
  for (const auto& job : {a, b}) {
    SCOPED_TRACE(job.wav.string());
    EXPECT_TRUE(detected_language_probability(result, job.wav, false).has_value())
        << "a language for every WAV";
    const fs::path json = job.output_base.string() + ".json";
    ASSERT_TRUE(fs::is_regular_file(json));
    // Noise words may carry times beyond the audio: the parser then refuses
    // the whole file and says so, which is what it must do with them.
    const auto parsed =
        parse_whisper_json(testing::read_file(json), audio_ms(job), std::nullopt, WordTiming::Dtw);
    if (!parsed) {
      EXPECT_NE(log_text().find("whisper çıktısı geçersiz"), std::string::npos) << log_text();
    }
  }
}

TEST_F(RealWhisperTest, ARealModelHearsTheSentence) {
  const char* real = std::getenv("CORVAK_WHISPER_TEST_MODEL");
  if (!real || !*real) GTEST_SKIP() << "CORVAK_WHISPER_TEST_MODEL names no real model";
  const fs::path model = makine::speech_model_path();
  fs::create_directories(model.parent_path());
  fs::create_symlink(real, model);

  const auto job = spoken("a", "en", "the tide is coming in");
  const auto result = run_whisper(program_, "en", {job});
  ASSERT_EQ(result.status, WhisperStatus::Finished) << log_text();
  const auto parsed = parse_whisper_json(
      testing::read_file(job.output_base.string() + ".json"), audio_ms(job), std::nullopt,
      result.dtw_used ? WordTiming::Dtw : WordTiming::TokenOffsets);
  ASSERT_TRUE(parsed.has_value()) << log_text();
  std::string text;
  for (const auto& s : parsed->sentences) text += s.text.value_or("") + " ";
  EXPECT_NE(text.find("tide"), std::string::npos) << text;
}

}  // namespace
}  // namespace corvak::transcribe
