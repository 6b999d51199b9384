// The sound-trace workers over one shared list: each clip once, progress,
// the speech pause, clips without sound, listening copies, interactive
// renders that hold new clips back, and clips on a card that stops answering.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "makine/pause_bits.h"
#include "makine/progress.h"
#include "platform/volume_call.h"
#include "ses_olcumu/clip_trace.h"
#include "ses_olcumu/sound_fixtures.h"
#include "ses_olcumu/worker.h"
#include "support/catalogue_state.h"
#include "support/fuse_view.h"
#include "support/stall_limit.h"

namespace corvak::ses_olcumu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs sound-trace workers over one shared job and checks which clips they take, what they send
// and what they report. Most tests replace the job's measure, and some its probe, with lambdas, so
// order and counts can be checked without decoding; small_trace is the fixed result they return.
// These lambdas run on several threads, so what they share is atomic or behind a mutex. Results
// arrive through a channel that stays open while anyone holds the job, so a test has to move its
// job pointer into run. Pause bits and stop flags outlive a single job and have to be put back.
SoundTrace small_trace() {
  SoundTrace t;
  t.zarf = {1};
  t.dalga = {1, 1};
  t.sure_ms = 20;
  t.dalga_ms = 10;
  return t;
}

class SoundTraceWorkers : public testing::CatalogueStateTest {
 protected:
  // The bits are cleared before each test as well as after it, because a speech pause left over
  // from elsewhere would keep the workers from taking any clip.
  void SetUp() override {
    CatalogueStateTest::SetUp();
    makine::reset_pause_bits();
    makine::reset_progress_routing();
  }
  void TearDown() override { makine::reset_pause_bits(); }

  // Ids run from 1 to n and each path carries its id, so 7 goes with /clips/7.mov. No such files
  // are made, so the list only suits tests that replace the measurement.
  std::vector<SoundTraceCandidate> candidates(int n) {
    std::vector<SoundTraceCandidate> list;
    for (int i = 1; i <= n; ++i) list.push_back({i, "/clips/" + std::to_string(i) + ".mov"});
    return list;
  }

  // Runs `workers` threads over the job and collects what the pass receives.
  std::vector<SoundTraceMessage> run(std::shared_ptr<SoundTraceJob> job,
                                     SoundTraceChannel::Receiver& rx, int workers) {
    std::vector<std::thread> threads;
    // Each thread gets its own copy of the shared pointer, so the job lives until the last worker
    // returns.
    for (int i = 0; i < workers; ++i) threads.emplace_back(sound_trace_worker, job);
    // This function must give up its own reference before it reads. Kept, it would hold the
    // sending side open, and the loop below would wait forever after the last worker had ended.
    job.reset();
    std::vector<SoundTraceMessage> got;
    while (auto m = rx.recv()) got.push_back(std::move(*m));  // ends when every worker let go
    for (auto& t : threads) t.join();
    return got;
  }

  // Collects the finished counts of the audio phase in the order they were sent. The expected
  // total is fixed, so it suits only jobs of 20 clips.
  std::vector<std::uint64_t> audio_progress() {
    std::vector<std::uint64_t> done;
    for (const auto& [name, payload] : events())
      if (name == "progress" && payload.value("phase", "") == "audio") {
        EXPECT_EQ(payload["total"], 20);
        EXPECT_EQ(payload["current"], "");
        done.push_back(payload["done"].get<std::uint64_t>());
      }
    return done;
  }
};

TEST_F(SoundTraceWorkers, EachClipIsMeasuredOnceAndProgressGoesBy16) {
  auto [tx, rx] = SoundTraceChannel::make();
  auto job = std::make_shared<SoundTraceJob>(app_, candidates(20), std::move(tx));
  std::mutex m;
  std::map<std::string, int> measured;
  job->measure = [&](const std::optional<fs::path>& listening, const std::string& clip,
                     ProbeTurn&) {
    // The job was given no listening folder, so a measurement must not be asked for a copy.
    EXPECT_FALSE(listening);
    std::lock_guard l(m);
    ++measured[clip];
    return std::optional(small_trace());
  };
  auto got = run(std::move(job), rx, 3);
  // Twenty different names, each measured once, rule out both a skipped clip and one taken by two
  // workers.
  ASSERT_EQ(measured.size(), 20u);
  for (const auto& [clip, times] : measured) EXPECT_EQ(times, 1) << clip;
  std::vector<std::int64_t> ids;
  for (const auto& [id, trace] : got) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  ASSERT_EQ(ids.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(ids[i], i + 1);
  // With 20 clips a report is due at 16 and one more at the end. Three workers finish in any
  // order, yet the counts must arrive rising and without repeats.
  EXPECT_EQ(audio_progress(), (std::vector<std::uint64_t>{16, 20}));
}

TEST_F(SoundTraceWorkers, APauseLetsRunningClipsFinishAndStartsNoOther) {
  auto [tx, rx] = SoundTraceChannel::make();
  auto job = std::make_shared<SoundTraceJob>(app_, candidates(20), std::move(tx));
  std::mutex m;
  std::condition_variable cv;
  int entered = 0;
  job->measure = [&](const std::optional<fs::path>&, const std::string&, ProbeTurn&) {
    std::unique_lock l(m);
    // The bit is set under this same mutex, so a clip that enters after the third one is sure to
    // see it.
    EXPECT_EQ(makine::pause_bits() & makine::kPauseKonusma, 0) << "a clip started after the pause";
    // The third worker in pauses the speech channel while all three measure.
    if (++entered == 3) {
      makine::set_pause_bits(makine::kPauseKonusma);
      cv.notify_all();
    }
    // The first two workers are held here until the third is in, so each has exactly one clip when
    // the pause begins. Without the wait, a quick worker could finish and take a second clip
    // before the pause. The time limit turns a missing worker into a failure instead of a hang.
    cv.wait_for(l, 5min, [&] { return entered >= 3; });
    return std::optional(small_trace());
  };
  auto got = run(std::move(job), rx, 3);
  EXPECT_EQ(entered, 3);
  // A pause does not throw away work under way: all three running clips still send their traces.
  EXPECT_EQ(got.size(), 3u);
}

TEST_F(SoundTraceWorkers, AClipWithoutATraceStillCountsAsFinished) {
  auto [tx, rx] = SoundTraceChannel::make();
  auto job = std::make_shared<SoundTraceJob>(app_, candidates(20), std::move(tx));
  job->measure = [](const std::optional<fs::path>&, const std::string& clip,
                    ProbeTurn&) -> std::optional<SoundTrace> {
    if (clip == "/clips/20.mov") return std::nullopt;
    return small_trace();
  };
  auto got = run(std::move(job), rx, 3);
  EXPECT_EQ(got.size(), 19u);
  // The last report counts the clip that sent nothing.
  EXPECT_EQ(audio_progress(), (std::vector<std::uint64_t>{16, 20}));
}

TEST_F(SoundTraceWorkers, ListeningCopiesGoIntoTheFolderByFileId) {
  auto [tx, rx] = SoundTraceChannel::make();
  auto job = std::make_shared<SoundTraceJob>(app_, candidates(2), std::move(tx));
  // The copy's name comes from the file id and not from the clip's name, so equal names in
  // different folders cannot collide.
  job->listening_folder = root() / "ses";
  job->listening_copies = true;
  std::mutex m;
  std::vector<fs::path> asked;
  job->measure = [&](const std::optional<fs::path>& listening, const std::string&, ProbeTurn&) {
    std::lock_guard l(m);
    if (listening) asked.push_back(*listening);
    return std::optional(small_trace());
  };
  run(std::move(job), rx, 2);
  // Two workers ask in either order, so the list is sorted before it is compared.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<fs::path>{root() / "ses" / "1.m4a", root() / "ses" / "2.m4a"}));
}

TEST_F(SoundTraceWorkers, NoClipStartsWhileAnInteractiveRenderRuns) {
  auto [tx, rx] = SoundTraceChannel::make();
  auto job = std::make_shared<SoundTraceJob>(app_, candidates(20), std::move(tx));
  std::atomic<int> started{0};
  std::atomic<bool> render_running{true};
  job->measure = [&](const std::optional<fs::path>&, const std::string&, ProbeTurn&) {
    EXPECT_FALSE(render_running.load()) << "a clip started during a render";
    ++started;
    return std::optional(small_trace());
  };
  // The request is counted before any worker starts, so no clip can slip in ahead of the render.
  state_->foreground_requests.fetch_add(1);
  std::thread render([&] {
    std::this_thread::sleep_for(500ms);
    // The flag drops before the count does. The other way round, a worker could start rightly
    // between the two steps and still find render_running true.
    render_running = false;
    state_->foreground_requests.fetch_sub(1);
  });
  auto got = run(std::move(job), rx, 3);
  render.join();
  // The render only delays the clips: all 20 are measured once it has ended.
  EXPECT_EQ(started.load(), 20);
  EXPECT_EQ(got.size(), 20u);
}

// Clips on a card that stops answering hold the pass no longer than the
// stall limit and the fresh look after it, while a clip on another volume is
// measured meanwhile. The measures left on the card send nothing and leave
// no listening copy once it answers again, and the next pass measures them.
TEST_F(SoundTraceWorkers, ClipsOnACardThatStopsAnsweringAreLeftForALaterPass) {
  fs::create_directories(root() / "agac");
  for (const char* name : {"a.mov", "b.mov"})
    ASSERT_TRUE(fixtures::make_clip(root() / "agac" / name, "sine=f=440:r=16000:d=1", 1));
  const auto healthy = root() / "healthy.mov";
  ASSERT_TRUE(fixtures::make_clip(healthy, "sine=f=440:r=16000:d=1", 1));
  testing::FuseView card(root() / "agac", root() / "KART");
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  const fs::path folder = root() / "ses";
  fs::create_directories(folder);
  const auto copy_of = [&](int id) { return folder / (std::to_string(id) + ".m4a"); };
  // Every pass gets a fresh channel and job and uses the real measurement, so the same clips can
  // be offered again later. The ids are sorted because two workers send in no fixed order.
  const auto pass = [&](std::vector<SoundTraceCandidate> list) {
    auto [tx, rx] = SoundTraceChannel::make();
    auto job = std::make_shared<SoundTraceJob>(app_, std::move(list), std::move(tx));
    job->listening_folder = folder;
    job->listening_copies = true;
    std::vector<std::int64_t> ids;
    for (const auto& [id, trace] : run(std::move(job), rx, 2)) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  const std::vector<SoundTraceCandidate> on_card = {{1, (card / "a.mov").string()},
                                                    {3, (card / "b.mov").string()}};
  testing::ShortStallLimit limit(500ms);

  ASSERT_TRUE(card.stop());
  const auto started = std::chrono::steady_clock::now();
  // The healthy clip stands between the two on the card, so it is reached only if a stuck clip
  // does not hold up the rest of the list.
  EXPECT_EQ(pass({on_card[0], {2, healthy.string()}, on_card[1]}), std::vector<std::int64_t>{2});
  // The limit covers the whole pass, including the real measurement of the healthy clip, with 3 s
  // to spare beyond the stall limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms + 3s);
  EXPECT_TRUE(fs::exists(copy_of(2)));

  card.resume();
  const fs::path volume = volume_of_call(card.path());
  const auto back_by = std::chrono::steady_clock::now() + 60s;
  // The copies can be looked for only after the abandoned calls have returned; before that, a copy
  // written late would go unseen.
  while (volume_has_call_left(volume) && std::chrono::steady_clock::now() < back_by)
    std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(volume_has_call_left(volume));
  for (const int id : {1, 3}) {
    EXPECT_FALSE(fs::exists(copy_of(id))) << id;
    EXPECT_FALSE(fs::exists(listening_temp_name(copy_of(id)))) << id;
  }

  // Both clips are measured now, so the first pass has not marked them as done or as unusable.
  EXPECT_EQ(pass(on_card), (std::vector<std::int64_t>{1, 3}));
  EXPECT_TRUE(fs::exists(copy_of(1)));
  EXPECT_TRUE(fs::exists(copy_of(3)));
}

// The probe a measurement is handed is its own clip's, made once per clip
// however the workers race for it; with one worker every clip after the
// first was probed before its turn came, beside the clip before it.
TEST_F(SoundTraceWorkers, EachClipGetsItsOwnProbeMadeOnceAndLaterOnesAhead) {
  // Three workers test that a probe is shared when several threads want it. One worker makes the
  // number of probes made ahead exact.
  for (const int workers : {1, 3}) {
    SCOPED_TRACE(workers);
    auto [tx, rx] = SoundTraceChannel::make();
    auto job = std::make_shared<SoundTraceJob>(app_, candidates(20), std::move(tx));
    std::mutex m;
    std::map<std::string, int> probed;
    // The pause of 5 ms lies outside the lock, so probes can overlap and a clip probed twice by
    // racing workers has time to show up.
    job->probe = [&](const std::string& clip) {
      std::this_thread::sleep_for(5ms);
      std::lock_guard l(m);
      ++probed[clip];
      // The clip's number stands for its length, so the answer names its clip.
      return scan::AudioStreamsAndLength{.streams = {}, .seconds = std::stod(clip.substr(7))};
    };
    int probed_before_its_turn = 0;
    job->measure = [&](const std::optional<fs::path>&, const std::string& clip, ProbeTurn& turn) {
      {
        std::lock_guard l(m);
        // This is looked up before the measurement asks for its own probe, so a name already
        // present can only have been probed ahead.
        if (probed.contains(clip)) ++probed_before_its_turn;
      }
      const auto answer = turn.probed();
      // Dropping the seven characters of "/clips/" leaves "12.mov" for clip 12, and std::stod
      // reads the number up to the first letter, giving 12. An answer meant for another clip would
      // show a different number.
      EXPECT_EQ(answer.seconds, std::stod(clip.substr(7))) << clip;
      EXPECT_EQ(turn.probed().seconds, answer.seconds) << clip << ": asked again";
      // The stay of 20 ms is longer than the 5 ms probe, so the next clip's probe has ended before
      // its turn. If this were the shorter one, the count of 19 would depend on timing. The first
      // clip has none before it, hence 19 and not 20.
      std::this_thread::sleep_for(20ms);  // the decode
      return std::optional(small_trace());
    };
    auto got = run(std::move(job), rx, workers);
    EXPECT_EQ(got.size(), 20u);
    EXPECT_EQ(probed.size(), 20u);
    for (const auto& [clip, times] : probed) EXPECT_EQ(times, 1) << clip;
    if (workers == 1) EXPECT_EQ(probed_before_its_turn, 19);
  }
}

// A pause stops the pass with probes made ahead for clips nobody takes: the
// workers end only once those probes have ended too.
TEST_F(SoundTraceWorkers, AProbeMadeAheadEndsBeforeItsWorker) {
  auto [tx, rx] = SoundTraceChannel::make();
  auto job = std::make_shared<SoundTraceJob>(app_, candidates(20), std::move(tx));
  // Two counters tell a probe that was begun from one that has ended; the 200 ms between them is
  // where a worker that did not wait would leave the second behind.
  std::atomic<int> started{0}, ended{0};
  job->probe = [&](const std::string&) {
    ++started;
    std::this_thread::sleep_for(200ms);
    ++ended;
    return scan::AudioStreamsAndLength{};
  };
  job->measure = [&](const std::optional<fs::path>&, const std::string&, ProbeTurn& turn) {
    (void)turn.probed();
    // The clip's own probe has ended by now while the next clip's may still be running, so the
    // pause leaves that probe without a taker.
    makine::set_pause_bits(makine::kPauseKonusma);
    return std::optional(small_trace());
  };
  auto got = run(std::move(job), rx, 1);
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(started.load(), 2);  // its own and the next clip's
  // The check comes right after the worker was joined. A probe still running then would also be
  // using counters that vanish with this test.
  EXPECT_EQ(ended.load(), started.load());
}

// A measurement that never asks for its probe starts none ahead.
TEST_F(SoundTraceWorkers, AMeasurementThatAsksNoProbeCausesNone) {
  auto [tx, rx] = SoundTraceChannel::make();
  auto job = std::make_shared<SoundTraceJob>(app_, candidates(5), std::move(tx));
  std::atomic<int> probes{0};
  job->probe = [&](const std::string&) {
    ++probes;
    return scan::AudioStreamsAndLength{};
  };
  job->measure = [](const std::optional<fs::path>&, const std::string&, ProbeTurn&) {
    return std::optional(small_trace());
  };
  EXPECT_EQ(run(std::move(job), rx, 2).size(), 5u);
  EXPECT_EQ(probes.load(), 0);
}

TEST_F(SoundTraceWorkers, TheRealMeasurementIsTheDefault) {
  const auto tone = root() / "tone.mov";
  const auto mute = root() / "mute.mov";
  ASSERT_TRUE(fixtures::make_clip(tone, "sine=f=440:r=16000:d=1", 1));
  // This clip has a picture but no sound, so it must give no message and no listening copy, while
  // the tone beside it gives both.
  ASSERT_TRUE(fixtures::make_silent_movie(mute));
  auto [tx, rx] = SoundTraceChannel::make();
  auto job = std::make_shared<SoundTraceJob>(
      app_, std::vector<SoundTraceCandidate>{{1, tone.string()}, {2, mute.string()}},
      std::move(tx));
  job->listening_folder = root() / "ses";
  job->listening_copies = true;
  fs::create_directories(job->listening_folder);
  auto got = run(std::move(job), rx, 2);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, 1);
  EXPECT_EQ(got[0].second.sure_ms, 1000u);
  // The trace itself carries the path of its copy, so the receiver does not have to work it out
  // from the id.
  EXPECT_EQ(got[0].second.dinleme, root() / "ses" / "1.m4a");
  EXPECT_FALSE(fs::exists(root() / "ses" / "2.m4a"));
}

TEST_F(SoundTraceWorkers, StoppedWritersTakeNoClip) {
  auto [tx, rx] = SoundTraceChannel::make();
  auto job = std::make_shared<SoundTraceJob>(app_, candidates(5), std::move(tx));
  std::atomic<int> started{0};
  job->measure = [&](const std::optional<fs::path>&, const std::string&, ProbeTurn&) {
    ++started;
    return std::optional(small_trace());
  };
  // The flag is set before the workers start. They must still return and let go of the job, or the
  // receiving loop in run would never end.
  state_->stop_passes = true;
  auto got = run(std::move(job), rx, 3);
  state_->stop_passes = false;
  EXPECT_EQ(started.load(), 0);
  EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace corvak::ses_olcumu
