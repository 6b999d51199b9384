// The real corvak-embedder with the Silero voice-activity model on a sentence
// espeak-ng speaks between three-second silences: its speech is found, cut
// out, stored, and a helper killed between clips is opened again.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <future>
#include <variant>

#include "makine/models.h"
#include "speech_support.h"
#include "support/catalogue_state.h"
#include "transcribe/vad_gate.h"
#include "transcribe/wav_files.h"

namespace corvak::transcribe {
namespace {

namespace fs = std::filesystem;

class SileroTest : public testing::CatalogueStateTest {
 protected:
  void SetUp() override {
    testing::CatalogueStateTest::SetUp();
    // Speech is switched on here: without a row it follows the model file, which these tests lack.
    must(db().execute("INSERT INTO settings (key, value) VALUES ('plugin.speech.enabled', '1')"));
    // Called for its effect, not its result: the first call builds the folder and makes it the one
    // where helpers are looked up. It has to come before run_vad, which needs the real embedder.
    testing::speech_helper_folder();
    fs::create_directories(makine::vad_model_path().parent_path());
    fs::copy_file(testing::silero_model(), makine::vad_model_path());
    work_ = root() / "work";
    fs::create_directories(work_);
    const std::string d = root().string();
    // The silent input is used twice, so clip.wav is 3 s of silence, the sentence, and 3 s of
    // silence again. The sentence's length depends on the installed espeak-ng, so ffprobe measures
    // it instead of the test fixing a number.
    const std::string command =
        "cd '" + d +
        "' && espeak-ng -w speech.wav 'Hello, this is a test of the voice activity detector.' && "
        "ffmpeg -nostdin -v error -y -f lavfi -i aevalsrc=0:s=22050:d=3 -i speech.wav "
        "-filter_complex "
        "'[0:a][1:a][0:a]concat=n=3:v=0:a=1' clip.wav && "
        "ffprobe -v error -show_entries format=duration -of csv=p=0 speech.wav > speech_seconds";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // stod stops at the line break after the number; "3.25" becomes 3250 ms.
    speech_ms_ =
        static_cast<std::int64_t>(std::stod(testing::read_file(root() / "speech_seconds")) * 1000);
  }

  // The speech lies between 3000 ms and 3000 ms + its length (espeak leaves a little quiet at its
  // ends).
  void expect_the_sentence(const std::vector<SpeechSegment>& segments) {
    // front() and back() on an empty list would be undefined, so the check comes first.
    ASSERT_FALSE(segments.empty());
    // The bounds are loose on purpose: the detector decides where speech begins, and the quiet at
    // the sentence's ends moves that point. Only the first start and the last end are checked,
    // since a pause may split the sentence into several segments.
    EXPECT_GT(segments.front().start_ms, 2700);
    EXPECT_LT(segments.front().start_ms, 3600);
    EXPECT_GT(segments.back().end_ms, 3000 + speech_ms_ - 800);
    EXPECT_LT(segments.back().end_ms, 3000 + speech_ms_ + 400);
  }

  fs::path work_;
  std::int64_t speech_ms_ = 0;
};

TEST_F(SileroTest, FindsTheSentenceAndReopensAKilledHelperOnce) {
  auto helper = run_vad();
  ASSERT_TRUE(helper.has_value()) << helper.error();
  const fs::path clip = root() / "clip.wav";
  auto first = extract_speech_audio(1, clip, work_, *helper);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(std::holds_alternative<PreparedSpeechAudio>(*first));
  const auto& audio = std::get<PreparedSpeechAudio>(*first);
  expect_the_sentence(audio.segments);
  EXPECT_GT(audio.density, 0.2F);
  // The loop adds a gap after each span, but the joined audio has gaps only between spans, so one
  // gap is taken off again. Three spans thus count two gaps. Audio that would be shorter than
  // kShortestJoinedMs is padded up to it.
  std::int64_t expected_ms = 0;
  for (const auto& span : audio.span_map) expected_ms += span.end_ms - span.start_ms + kSpanGapMs;
  expected_ms = std::max(expected_ms - kSpanGapMs, kShortestJoinedMs);
  EXPECT_NEAR(testing::wav_duration_ms(audio.audio_path), expected_ms, 30);

  const pid_t old_pid = helper->pid();
  // The kill happens while no request is running, so the loss shows up only when the next clip is
  // sent.
  ASSERT_EQ(::kill(old_pid, SIGKILL), 0);
  auto second = extract_speech_audio(2, clip, work_, *helper);
  ASSERT_TRUE(second.has_value()) << second.error();
  ASSERT_TRUE(std::holds_alternative<PreparedSpeechAudio>(*second));
  expect_the_sentence(std::get<PreparedSpeechAudio>(*second).segments);
  // The same helper object now holds a new process: extract_speech_audio replaced it in place, and
  // the second clip was still answered.
  EXPECT_NE(helper->pid(), old_pid);
  EXPECT_EQ(process_state(old_pid), '?');
  // One stop and one reopening are logged, which shows that the second clip needed a single
  // restart.
  EXPECT_EQ(count_of(log_text(), "VAD durdu ("), 1u) << log_text();
  EXPECT_EQ(count_of(log_text(), "), yeniden açılıyor"), 1u);
  stop_vad_process(*helper);
}

TEST_F(SileroTest, TheGateStoresTheSpeechActivity) {
  const std::int64_t id = add_file((root() / "clip.wav").string(), 10);
  testing::hide_from_visual_work(db(), id);
  auto helper = run_vad();
  ASSERT_TRUE(helper.has_value()) << helper.error();
  // The pid is read now because the helper is moved into the input below and can't be asked
  // afterwards.
  const pid_t pid = helper->pid();
  auto [tx, rx] = SpeechJobChannel::make(kSpeechJobQueue);
  // The gate takes over both the sending end and the helper. Its sender is the only one, so the
  // channel closes when the gate is done with it.
  VadGateInput input{.jobs = std::move(tx),
                     .helper = std::move(*helper),
                     .clips = {{id, root() / "clip.wav"}},
                     .state = state_,
                     .work = work_,
                     .generation = state_->catalogue_generation.load()};
  // The lambda is mutable because it moves its captured input on into the gate; a const capture
  // could not give up the sender and the helper.
  auto done = std::async(std::launch::async,
                         [in = std::move(input)]() mutable { return vad_gate(std::move(in)); });
  auto job = rx.recv();
  // This waits until the gate lets go of its sender. An empty answer then proves that one clip
  // produced exactly one job.
  EXPECT_FALSE(rx.recv().has_value());
  ASSERT_TRUE(done.get().has_value());
  ASSERT_TRUE(job.has_value());
  const auto& clip_job = std::get<SpeechClipJob>(*job);
  ASSERT_TRUE(clip_job.prepared.has_value());
  EXPECT_EQ(process_state(pid), '?') << "the gate left its helper running";
  std::vector<SpeechSegment> stored;
  auto stmt = db().prepare(
      "SELECT start_ms, end_ms FROM moments WHERE file_id = ?1 AND kind = 'speech_activity' "
      "AND model = 'silero-vad-v5.1.2' ORDER BY start_ms");
  ASSERT_TRUE(stmt->bind_all(id).has_value());
  while (stmt->step().value_or(false))
    stored.push_back({stmt->column_int64(0), stmt->column_int64(1)});
  // The rows are in clip time, like the job's segments, and not in the time of the shortened audio
  // that was cut from them.
  EXPECT_EQ(stored, clip_job.prepared->segments);
  expect_the_sentence(stored);
  auto total = speech_activity_total(db(), id);
  ASSERT_TRUE(total.has_value());
  EXPECT_GT(total->value_or(0), 1000);
}

}  // namespace
}  // namespace corvak::transcribe
