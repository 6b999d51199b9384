// Which prepared clips share one whisper-cli run.
#include "transcribe/toplu.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/temp_dir.h"

namespace corvak::transcribe {
namespace {

// These tests decide which queued speech clips ride along with a current clip and what happens to
// prepared files nobody will use. This helper builds a prepared job from speech lengths in
// seconds, laying the spans out with five-second gaps, and ids turns a batch back into file ids
// for comparison. The batching tests pass a current clip and a queue to form_batch, while the
// leftovers test fills a queue and a channel with jobs that own real files and drains both.
SpeechClipJob clip(std::int64_t id, std::vector<std::int64_t> span_seconds, float density = 0.5F) {
  PreparedSpeechAudio audio;
  std::int64_t at = 0;
  for (auto s : span_seconds) {
    audio.span_map.push_back({at, at + s * 1000});
    at += s * 1000 + 5000;
  }
  audio.density = density;
  return SpeechClipJob{.path = "/c/" + std::to_string(id), .file_id = id, .prepared = audio};
}

std::vector<std::int64_t> ids(const std::vector<const SpeechClipJob*>& batch) {
  std::vector<std::int64_t> out;
  for (const auto* j : batch) out.push_back(j->file_id);
  return out;
}

TEST(BatchForming, TakesClipsWhileEightAndNinetySecondsAllow) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::int64_t>> clips;  // speech seconds per clip; the first is current
    std::vector<std::int64_t> batch;
  };
  // The limits are eight clips and ninety seconds of speech, gaps not counted. In the misfit row
  // 40 + 40 makes 80, the 20 would reach 100, and the 5 behind it stays out although 85 would fit.
  const std::vector<Case> cases{
      {"long speech alone", {{60, 40}}, {0}},
      {"long first still leads", {{100}, {5}}, {0}},
      {"nine short clips", {{5}, {5}, {5}, {5}, {5}, {5}, {5}, {5}, {5}}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"the first misfit ends it", {{40}, {40}, {20}, {5}}, {0, 1}},
      {"exactly ninety fits", {{40}, {50}}, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SpeechClipJob current = clip(0, c.clips[0]);
    std::deque<SpeechJob> queue;
    for (std::size_t i = 1; i < c.clips.size(); ++i)
      queue.emplace_back(clip(static_cast<std::int64_t>(i), c.clips[i]));
    EXPECT_EQ(ids(form_batch(current, queue)), c.batch);
  }
}

TEST(BatchForming, PassesOverTicksWholeAudioAndSilentClips) {
  const SpeechClipJob current = clip(0, {10});
  std::deque<SpeechJob> queue;
  queue.emplace_back(SpeechProgressTick{});
  queue.emplace_back(SpeechClipJob{.path = "/c/1", .file_id = 1});  // whole audio
  queue.emplace_back(clip(2, {}, 0.0F));                            // silent
  queue.emplace_back(clip(3, {10}));
  EXPECT_EQ(ids(form_batch(current, queue)), (std::vector<std::int64_t>{0, 3}));
  // Index 2 still holds the silent clip here, so forming a batch leaves the queue's entries in
  // place.
  EXPECT_TRUE(silent_by_voice_activity(std::get<SpeechClipJob>(queue[2])));
  EXPECT_FALSE(silent_by_voice_activity(clip(4, {}, -1.0F)));  // failed analysis: whole audio file
}

TEST(BatchLeftovers, QueuedAndChannelJobsLoseTheirAudio) {
  testing::TempDir dir;
  auto prepared = [&](std::int64_t id) {
    SpeechClipJob job = clip(id, {5});
    job.prepared->audio_path = dir.path() / ("vad-" + std::to_string(id) + "-speech.wav");
    testing::write_file(job.prepared->audio_path, "RIFF");
    return job;
  };
  std::deque<SpeechJob> queue;
  queue.emplace_back(prepared(1));
  // Room for two jobs means the next two sends return at once and the one from the thread has to
  // wait.
  auto [tx, rx] = SpeechJobChannel::make(2);
  ASSERT_TRUE(tx.send(prepared(2)));
  ASSERT_TRUE(tx.send(SpeechProgressTick{}));
  // A third job waits for room, as the preparation side does on a full channel.
  std::thread preparation([&, sender = std::move(tx)]() mutable {
    sender.send(prepared(3));
    sender.close();
  });
  // The drain must come before the join: the thread may be blocked on the full channel, and
  // joining first would wait forever.
  discard_prepared_jobs(queue, rx);
  preparation.join();
  EXPECT_TRUE(queue.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace corvak::transcribe
