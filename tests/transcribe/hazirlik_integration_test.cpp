// Speech audio made with the real ffmpeg from a clip with sound: the joined
// file's length follows the span map, and every way out leaves only the file
// its result names.
#include "transcribe/wav_files.h"

#include <gtest/gtest.h>

#include <variant>

#include "speech_support.h"
#include "support/temp_home.h"

namespace corvak::transcribe {
namespace {

namespace fs = std::filesystem;

// Gives each test a five second clip with sound and an empty work folder. The marker file
// cut-fails lies in a helper folder outside the test's own root, so it is removed both before and
// after a test and cannot make a later cut fail.
class SpeechPreparationTest : public testing::HomeTest {
 protected:
  void SetUp() override {
    testing::speech_helper_folder();
    fs::remove(testing::speech_helper_folder() / "cut-fails");
    clip_ = root() / "klip.mp4";
    ASSERT_TRUE(testing::make_tone_clip(clip_, 5));
    work_ = root() / "work";
    fs::create_directories(work_);
  }
  void TearDown() override { fs::remove(testing::speech_helper_folder() / "cut-fails"); }

  // Each call starts a new helper with its own scripted replies. The number 7 returns in the file
  // names, such as vad-7-full.wav and vad-7-speech.wav. The check is an EXPECT because gtest's
  // ASSERT macros need a function that returns void.
  std::expected<std::variant<PreparedSpeechAudio, NoSpeech>, std::string> prepare(
      const std::vector<std::string>& replies) {
    auto helper = run_vad_with(testing::scripted_vad(root() / "vad", replies));
    EXPECT_TRUE(helper.has_value()) << helper.error();
    return extract_speech_audio(7, clip_, work_, *helper);
  }
  std::vector<std::string> work_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work_))
      names.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path clip_;
  fs::path work_;
};

TEST_F(SpeechPreparationTest, WholeAudioIsSixteenKilohertzMono) {
  const fs::path out = work_ / "tam.wav";
  ASSERT_TRUE(extract_audio_wav(clip_, out));
  const std::string bytes = testing::read_file(out);
  ASSERT_GT(bytes.size(), 44u);
  // The lengths are given explicitly because a plain literal would end at its first zero byte. WAV
  // numbers are little-endian, so 80 3e 00 00 reads as 0x3e80, which is 16000.
  EXPECT_EQ(bytes.substr(22, 2), std::string("\x01\x00", 2));          // one channel
  EXPECT_EQ(bytes.substr(24, 4), std::string("\x80\x3e\x00\x00", 4));  // 16000 Hz
  EXPECT_NEAR(testing::wav_duration_ms(out), 5000, 60);
  EXPECT_FALSE(extract_audio_wav(root() / "yok.mp4", work_ / "yok.wav"));
  EXPECT_FALSE(fs::exists(work_ / "yok.wav"));
}

TEST_F(SpeechPreparationTest, TheJoinedFileFollowsTheSpanMap) {
  struct Row {
    std::vector<std::pair<std::int64_t, std::int64_t>> segments;
    std::vector<SpeechSpan> spans;
    std::int64_t joined_ms;
  };
  // Speech gets 400 ms on each side, and spans that then touch are merged. 1000-2000 becomes
  // 600-2400 and 2600-3000 becomes 2200-3400, giving one span of 2800 ms. With 2900 the spans stay
  // apart and 600 ms are put between them: 1800 + 600 + 900 = 3300. In the last row the start
  // stops at 0, and the 700 ms span is filled up to 1500 ms.
  const Row rows[] = {
      {{{1000, 2000}, {2600, 3000}}, {{600, 3400}}, 2800},
      {{{1000, 2000}, {2900, 3000}}, {{600, 2400}, {2500, 3400}}, 1800 + 600 + 900},
      {{{300, 300}}, {{0, 700}}, 1500},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.joined_ms);
    auto prepared = prepare({testing::vad_reply(5000, row.segments, 0.25)});
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    ASSERT_TRUE(std::holds_alternative<PreparedSpeechAudio>(*prepared));
    const auto& audio = std::get<PreparedSpeechAudio>(*prepared);
    EXPECT_EQ(audio.audio_path, work_ / "vad-7-speech.wav");
    EXPECT_EQ(audio.span_map, row.spans);
    EXPECT_EQ(audio.segments.size(), row.segments.size());
    EXPECT_FLOAT_EQ(audio.density, 0.25F);
    EXPECT_FALSE(audio.windows.has_value());  // no sound classifier here
    EXPECT_NEAR(testing::wav_duration_ms(audio.audio_path), row.joined_ms, 30);
    // The full WAV was needed for the analysis and must be gone once the joined file exists.
    EXPECT_EQ(work_files(), std::vector<std::string>{"vad-7-speech.wav"});
    // The next row uses the same file name and expects a folder with nothing else in it.
    fs::remove(audio.audio_path);
  }
  // The analysis has to be asked about the full audio, because the span map refers to its times.
  const std::string requests = testing::read_file(root() / "vad" / "requests");
  EXPECT_NE(
      requests.find("{\"op\":\"vad\",\"path\":\"" + (work_ / "vad-7-full.wav").string() + "\"}"),
      std::string::npos)
      << requests;
}

TEST_F(SpeechPreparationTest, NoSpeechAFailedAnalysisAndAFailedCut) {
  // A successful answer without segments means no speech, and then neither WAV may remain. This
  // differs from a failed analysis, which says nothing about the audio.
  auto silent = prepare({testing::vad_reply(5000, {})});
  ASSERT_TRUE(silent.has_value());
  EXPECT_TRUE(std::holds_alternative<NoSpeech>(*silent));
  EXPECT_TRUE(work_files().empty());

  // A helper that answers an error but keeps running: the whole audio goes on.
  auto failed = prepare({R"({"ok":false,"error":"WAV ses verisi yok"})"});
  ASSERT_TRUE(failed.has_value());
  ASSERT_TRUE(std::holds_alternative<PreparedSpeechAudio>(*failed));
  const auto& whole = std::get<PreparedSpeechAudio>(*failed);
  EXPECT_EQ(whole.audio_path, work_ / "vad-7-full.wav");
  // The value -1 marks a density that was not measured, which keeps it apart from a real one.
  EXPECT_EQ(whole.density, -1.0F);
  EXPECT_TRUE(whole.span_map.empty());
  EXPECT_TRUE(whole.segments.empty());
  EXPECT_NEAR(testing::wav_duration_ms(whole.audio_path), 5000, 60);
  // Has to go now, or the check for an empty folder after the failed cut would find it.
  fs::remove(whole.audio_path);

  testing::write_file(testing::speech_helper_folder() / "cut-fails", "");
  // A failed cut is an error and does not fall back to the whole audio, as a failed analysis does.
  // The full WAV has to be removed as well as the part-written one.
  auto cut = prepare({testing::vad_reply(5000, {{1000, 2000}})});
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(), kSpeechNotCut);
  EXPECT_TRUE(work_files().empty()) << "a failed cut leaves its part-written file";

  // The helper has no replies, since the missing clip must fail at the extraction, before any
  // analysis is asked for.
  auto unused = run_vad_with(testing::scripted_vad(root() / "v2", {}));
  ASSERT_TRUE(unused.has_value());
  auto missing = extract_speech_audio(8, root() / "yok.mp4", work_, *unused);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), kAudioNotExtracted);
  EXPECT_TRUE(work_files().empty());
}

TEST_F(SpeechPreparationTest, CommandsWithADeadline) {
  // Only an exit code of 0 within the limit counts as success. A failing program, one that cannot
  // be started and one that runs too long all give false, and the last of these is also logged
  // with its limit in seconds.
  EXPECT_TRUE(run_command_with_deadline(Command{"/bin/true", {}}, std::chrono::seconds(5)));
  EXPECT_FALSE(run_command_with_deadline(Command{"/bin/false", {}}, std::chrono::seconds(5)));
  EXPECT_FALSE(run_command_with_deadline(Command{"/no/such/program", {}}, std::chrono::seconds(5)));
  EXPECT_FALSE(run_command_with_deadline(Command{"/bin/sleep", {"30"}}, std::chrono::seconds(1)));
  EXPECT_NE(log_text().find("konuşma çözümlemesi 1 saniyeyi aştı"), std::string::npos);
}

}  // namespace
}  // namespace corvak::transcribe
