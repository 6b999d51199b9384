// Batch transcription over prepared clips fed through the pass's channel,
// with the stand-in whisper-cli found through the helper lookup.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fake_whisper.h"
#include "makine/gates.h"
#include "makine/pause_bits.h"
#include "support/catalogue_state.h"
#include "surec/helper_folder.h"
#include "surec/programs.h"
#include "transcribe/speech_children.h"
#include "transcribe/toplu.h"

namespace corvak::transcribe {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Its words run from 0 to 800 ms of the joined audio. The tests rely on these numbers when they
// look for the stored times.
constexpr const char* kSentence =
    R"({"result":{"language":"de"},"transcription":[{"offsets":{"from":0,"to":800},"text":" am Strand entlang",)"
    R"("tokens":[{"text":" am","p":0.9},{"text":" Strand","p":0.9},{"text":" entlang","p":0.9}]}]})";

class BatchDriverTest : public testing::CatalogueStateTest {
 protected:
  void SetUp() override {
    CatalogueStateTest::SetUp();
    write_file("bin/whisper-cli", testing::kFakeWhisper, true);
    // The same answer serves a run forced to "de" and one with "auto", so the tests can tell the
    // two apart only by the arguments and the stored tag.
    write_file("bin/json.de", kSentence);
    write_file("bin/json.auto", kSentence);
    set_test_helper_folder(root() / "bin");
    programs_detail::clear_helper_path_cache();
    // The enabled channel and the pause bits are state of the whole process. They are set here so
    // that a test does not depend on what ran before it, and the bits are cleared again
    // afterwards.
    makine::cache_channel_enabled("konusma", true);
    makine::reset_pause_bits();
    work_ = root() / "work";
    fs::create_directories(work_);
  }
  void TearDown() override {
    set_test_helper_folder({});
    programs_detail::clear_helper_path_cache();
    makine::reset_pause_bits();
  }

  // Clips with one second of prepared speech each, queued in the channel.
  void queue_clips(int n) {
    for (int i = 0; i < n; ++i) {
      // A clip that can be reached: a failure of it counts.
      const auto clip = write_file("clips/c" + std::to_string(i) + ".mov", "clip");
      const auto id = add_file(clip.string(), 4);
      // Their pictures count as analysed, so speech does not wait for them.
      must(
          db().execute("INSERT INTO embeddings (file_id, model, dim, vec) VALUES (?1, "
                       "'siglip2-base-p16-384@s3', 1, x'00')",
                       id));
      // The span 2000-3000 matches the 32000 bytes of sound, one second, so times in the WAV and
      // in the clip differ by 2000 ms.
      PreparedSpeechAudio audio;
      audio.audio_path = write_file("work/vad-" + std::to_string(id) + "-speech.wav",
                                    std::string(44 + 32000, '\0'));
      audio.span_map = {{2000, 3000}};
      audio.segments = {{2000, 3000}};
      audio.density = 0.5F;
      ids_.push_back(id);
      ASSERT_TRUE(sender_.send(SpeechClipJob{.path = clip, .file_id = id, .prepared = audio}));
    }
    // Closing tells the pass that no more clips are coming; without it the pass would go on
    // waiting for the next one. It also means that a test can queue its clips only once.
    sender_.close();
  }

  std::expected<void, std::string> run(const SpeechLanguageChoice& choice) {
    // The number of clips is taken from ids_ here, so queue_clips has to come before run.
    // with_text_ is filled in by the pass and read by the tests afterwards.
    BatchPass pass{*state_, receiver_,   queue_, state_->catalogue_generation.load(),
                   "",      ids_.size(), work_,  current_,
                   choice,  with_text_};
    return transcribe_batch(pass);
  }

  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    std::istringstream in(testing::read_file(root() / "bin" / "runs"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  std::int64_t stored(const std::string& tag) {
    return count("SELECT count(*) FROM moments WHERE kind = 'transcript' AND model = '" + tag +
                 "'");
  }

  // The two references below point into this pair, and members are initialised in the order they
  // are declared, so it has to stay above them.
  std::pair<SpeechJobChannel::Sender, SpeechJobChannel::Receiver> channel_ =
      SpeechJobChannel::make(kSpeechJobQueue);
  SpeechJobChannel::Sender& sender_ = channel_.first;
  SpeechJobChannel::Receiver& receiver_ = channel_.second;
  std::deque<SpeechJob> queue_;
  fs::path work_, current_;
  std::uint64_t with_text_ = 0;
  std::vector<std::int64_t> ids_;
};

TEST_F(BatchDriverTest, ClipsLeftWithoutOutputAreRetriedAlone) {
  // The batch run gets all three clips but leaves output for just one. The other two are then run
  // one by one, which makes three runs in all.
  write_file("bin/mode", "first");
  queue_clips(3);
  ASSERT_TRUE(run({{"de"}, false}));
  const auto r = runs();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(testing::HomeTest::count_of(r[0], " -f "), 3u);
  EXPECT_EQ(testing::HomeTest::count_of(r[1], " -f "), 1u);
  EXPECT_NE(r[0].find(" -l de "), std::string::npos);
  EXPECT_EQ(count_of(log_text(), "toplu çözümde çıktısı gelmeyen klip tek başına deneniyor"), 2u);
  EXPECT_EQ(stored("whisper-base:de@turbo-b3-s4"), 3);
  EXPECT_EQ(with_text_, 3u);
  // Clip time: the joined WAV's 0..800 ms lie in the span from 2000 ms.
  EXPECT_EQ(count("SELECT count(*) FROM moments WHERE kind = 'transcript' AND start_ms = 2000 AND "
                  "end_ms = 2800"),
            3);
  // After the pass neither the prepared WAVs nor whisper's outputs may remain in the work folder.
  for (const auto& entry : fs::directory_iterator(work_))
    ADD_FAILURE() << "left behind: " << entry.path();
}

TEST_F(BatchDriverTest, AutoDetectionOnRunsTheBatchWithAuto) {
  // No detection line is given. "de" is in the list, so it is accepted without a probability, and
  // one run is enough for both clips.
  write_file("bin/stderr", "");
  queue_clips(2);
  ASSERT_TRUE(run({{"de"}, true}));
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_NE(runs()[0].find(" -l auto "), std::string::npos);
  EXPECT_EQ(stored("whisper-base:auto:de@turbo-b3-s4"), 2);
}

TEST_F(BatchDriverTest, PausingMidBatchStoresNothingMore) {
  write_file("bin/mode", "wait");
  queue_clips(2);
  // The batch runs on its own thread and holds at its first run until "go" exists. Waiting for
  // "runs" makes sure that the pause falls inside a started run and not before it.
  auto batch = std::async(std::launch::async, [&] { return run({{"de"}, false}); });
  while (!fs::exists(root() / "bin" / "runs")) std::this_thread::sleep_for(10ms);
  makine::set_pause_bits(makine::kPauseKonusma);
  // The run may now finish with complete output. Its result must still be thrown away, because the
  // pause was set before anything was stored.
  write_file("bin/go", "");
  ASSERT_TRUE(batch.get());
  EXPECT_NE(log_text().find("konuşma: iş kesildi, yarım sonuç yazılmadı"), std::string::npos);
  EXPECT_EQ(count("SELECT count(*) FROM moments"), 0);
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(BatchDriverTest, ARunKilledToFreeTheMachineCountsNoFailure) {
  write_file("bin/mode", "sleep");
  queue_clips(2);
  auto batch = std::async(std::launch::async, [&] { return run({{"de"}, false}); });
  while (speech_children().empty() || !fs::exists(root() / "bin" / "runs"))
    std::this_thread::sleep_for(10ms);
  kill_transcription_child(false);
  ASSERT_TRUE(batch.get());
  EXPECT_EQ(runs().size(), 1u);  // no clip retried alone
  // A clip whose run was killed from inside the program is not to blame, so it gets no failure
  // row, in contrast to the failing clip in the next test.
  EXPECT_EQ(count("SELECT count(*) FROM cozum_hatasi"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM moments"), 0);
}

TEST_F(BatchDriverTest, AFailedClipIsCounted) {
  // The run itself fails here, and nothing paused or killed it. The clip's file exists, so the
  // failure is counted against the clip under the speech channel.
  write_file("bin/mode", "fail");
  queue_clips(1);
  ASSERT_TRUE(run({{"de"}, false}));
  EXPECT_NE(log_text().find("konuşma çözümlenemedi (klip " + std::to_string(ids_[0]) +
                            "): klip kuyrukta bırakıldı"),
            std::string::npos);
  EXPECT_EQ(count("SELECT count(*) FROM cozum_hatasi WHERE kanal = 'konusma'"), 1);
}

}  // namespace
}  // namespace corvak::transcribe
