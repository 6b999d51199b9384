// The voice-activity gate over a migrated catalogue, real clips and ffmpeg,
// with shell helpers for the voice-activity answers.
#include "transcribe/vad_gate.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "makine/gates.h"
#include "makine/pause_bits.h"
#include "sense/front_of_queue.h"
#include "speech_support.h"
#include "support/catalogue_state.h"

namespace corvak::transcribe {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Clips go through the voice-activity gate on a second thread while the test reads the jobs it
// sends. A test makes tone clips and catalogue rows, starts a shell helper with scripted replies,
// runs the gate, then checks the jobs, the stored moments and the log. The helper's folder carries
// signals too: its requests file shows that a request has arrived, and a WAIT reply holds the
// answer until a file named go appears. Pause bits and the front-of-queue list are shared across
// tests and are therefore reset.
class VadGateTest : public testing::CatalogueStateTest {
 protected:
  // The base setup runs first because the lines after it use the catalogue and the root folder.
  void SetUp() override {
    testing::CatalogueStateTest::SetUp();
    // Speech is switched on here: without a row it follows the model file, which these tests lack.
    must(db().execute("INSERT INTO settings (key, value) VALUES ('plugin.speech.enabled', '1')"));
    testing::speech_helper_folder();
    makine::reset_pause_bits();
    work_ = root() / "work";
    fs::create_directories(work_);
  }
  void TearDown() override {
    makine::reset_pause_bits();
    if (auto list = sense::front_of_queue().lock()) (*list)->clear();
  }

  // Clips given the same content id are twins and share findings; without one the column is NULL
  // and the clip stands alone. The tone check is an EXPECT because an ASSERT cannot be used in a
  // function that returns a value.
  std::int64_t clip(const std::string& name, std::optional<std::string> content = std::nullopt) {
    const fs::path file = root() / name;
    EXPECT_TRUE(testing::make_tone_clip(file, 4));
    const std::int64_t id = add_file(file.string(), 10);
    must(db().execute("UPDATE files SET content_id = ?2 WHERE id = ?1", id, content));
    testing::hide_from_visual_work(db(), id);
    return id;
  }

  struct Outcome {
    std::expected<void, std::string> result;
    std::vector<SpeechJob> jobs;
  };
  // Jobs must be drained before the result is fetched. The channel has limited room, so waiting
  // for the gate first would hang as soon as it had more jobs than fit.
  Outcome run_gate(std::vector<GateClip> clips, std::optional<VadProcess> helper) {
    auto [tx, rx] = SpeechJobChannel::make(kSpeechJobQueue);
    // The sender moves into the input and on into the gate, so the channel closes when the gate is
    // done and the receive loop ends. A copy kept here would leave that loop waiting.
    VadGateInput input{.jobs = std::move(tx),
                       .helper = std::move(helper),
                       .clips = std::move(clips),
                       .stop = std::make_shared<std::atomic<bool>>(false),
                       .state = state_,
                       .work = work_,
                       .generation = state_->catalogue_generation.load()};
    auto done = std::async(std::launch::async,
                           [in = std::move(input)]() mutable { return vad_gate(std::move(in)); });
    Outcome out;
    while (auto job = rx.recv()) out.jobs.push_back(std::move(*job));
    out.result = done.get();
    return out;
  }
  // Replies are handed out in request order. The helper is moved out because a single handle owns
  // the process.
  std::optional<VadProcess> fake(const std::vector<std::string>& replies) {
    auto helper = run_vad_with(testing::scripted_vad(root() / "vad", replies));
    EXPECT_TRUE(helper.has_value()) << helper.error();
    return std::move(*helper);
  }
  // Each row becomes one line such as "transcript 0-0 ai model". COALESCE is needed because
  // joining a NULL model would turn the whole line into NULL; such rows end in a space instead.
  std::vector<std::string> moments(std::int64_t id) {
    auto stmt = db().prepare(
        "SELECT kind || ' ' || start_ms || '-' || end_ms || ' ' || source || ' ' || "
        "COALESCE(model, '') FROM "
        "moments WHERE file_id = ?1 ORDER BY kind, start_ms");
    EXPECT_TRUE(stmt->bind_all(id).has_value());
    std::vector<std::string> out;
    while (stmt->step().value_or(false)) out.push_back(stmt->column_text(0));
    return out;
  }
  // Progress ticks are passed over, so the ids show the order of clips alone.
  static std::vector<std::int64_t> clip_ids(const std::vector<SpeechJob>& jobs) {
    std::vector<std::int64_t> ids;
    for (const auto& job : jobs)
      if (const auto* c = std::get_if<SpeechClipJob>(&job)) ids.push_back(c->file_id);
    return ids;
  }
  static std::size_t ticks(const std::vector<SpeechJob>& jobs) {
    return std::count_if(jobs.begin(), jobs.end(), [](const SpeechJob& j) {
      return std::holds_alternative<SpeechProgressTick>(j);
    });
  }

  fs::path work_;
};

TEST_F(VadGateTest, WithoutAHelperEveryClipGoesOnWholeInFrontOfQueueOrder) {
  // The listed files come first in list order, 7 then 3, and the remaining 5 follows.
  if (auto list = sense::front_of_queue().lock()) **list = {7, 3};
  auto out = run_gate({{3, "/v/3.mov"}, {5, "/v/5.mov"}, {7, "/v/7.mov"}}, std::nullopt);
  ASSERT_TRUE(out.result.has_value()) << out.result.error();
  EXPECT_EQ(clip_ids(out.jobs), (std::vector<std::int64_t>{7, 3, 5}));
  // std::get throws on a tick, so this loop also proves that each job is a clip.
  for (const auto& job : out.jobs) {
    const auto& c = std::get<SpeechClipJob>(job);
    EXPECT_EQ(c.preparation_ms, 0u);
    EXPECT_FALSE(c.prepared.has_value());
    EXPECT_EQ(c.path, "/v/" + std::to_string(c.file_id) + ".mov");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM moments"), 0);
}

TEST_F(VadGateTest, AClipKnownSilentGetsATranscriptMarkerWithoutAsking) {
  const std::int64_t id = clip("a.mp4", "c1");
  const std::int64_t twin = clip("b.mp4", "c1");
  // An activity row from 0 to 0 with the model's name records an earlier finding of no speech.
  must(db().execute(
      "INSERT INTO moments (file_id, start_ms, end_ms, kind, text, model) VALUES (?1, 0, 0, "
      "'speech_activity', '', 'silero-vad-v5.1.2')",
      id));
  // The helper starts but has no replies to give, as no request should reach it.
  auto out = run_gate({{id, root() / "a.mp4"}}, fake({}));
  ASSERT_TRUE(out.result.has_value());
  // The clip needs no transcription, so a tick takes its place and progress still moves on.
  EXPECT_EQ(out.jobs.size(), 1u);
  EXPECT_EQ(ticks(out.jobs), 1u);
  EXPECT_EQ(testing::read_file(root() / "vad" / "requests").find("\"op\":\"vad\""),
            std::string::npos)
      << "the helper was asked";
  EXPECT_EQ(moments(id), (std::vector<std::string>{"speech_activity 0-0 ai silero-vad-v5.1.2",
                                                   "transcript 0-0 ai silero-vad-v5.1.2"}));
  // The twin gets the transcript marker but no copy of the activity marker, which already existed
  // on the other file.
  EXPECT_EQ(moments(twin), (std::vector<std::string>{"transcript 0-0 ai silero-vad-v5.1.2"}));
}

TEST_F(VadGateTest, NoSegmentsWritesTwoMarkersOnTheClipAndItsTwins) {
  const std::int64_t id = clip("a.mp4", "c1");
  const std::int64_t twin = clip("b.mp4", "c1");
  // This row is the user's own. The markers written for the twin must land beside it, not replace
  // it.
  must(db().execute(
      "INSERT INTO moments (file_id, start_ms, end_ms, kind, text, source) VALUES (?1, 500, "
      "900, 'speech_activity', NULL, 'kullanici')",
      twin));
  auto out = run_gate({{id, root() / "a.mp4"}}, fake({testing::vad_reply(4000, {})}));
  ASSERT_TRUE(out.result.has_value());
  EXPECT_EQ(out.jobs.size(), 1u);
  EXPECT_EQ(ticks(out.jobs), 1u);
  const std::vector<std::string> markers = {"speech_activity 0-0 ai silero-vad-v5.1.2",
                                            "transcript 0-0 ai silero-vad-v5.1.2"};
  EXPECT_EQ(moments(id), markers);
  EXPECT_EQ(moments(twin), (std::vector<std::string>{"speech_activity 0-0 ai silero-vad-v5.1.2",
                                                     "speech_activity 500-900 kullanici ",
                                                     "transcript 0-0 ai silero-vad-v5.1.2"}));
  // No speech means no job to hand the temporary audio to, so the gate has to clear it away
  // itself.
  EXPECT_TRUE(fs::is_empty(work_));
}

TEST_F(VadGateTest, SpeechIsStoredBesideTheUsersAndTheClipGoesOnPrepared) {
  const std::int64_t id = clip("a.mp4");
  // The user's range overlaps the second detected segment, 2900 to 3000, so that segment is not
  // stored as a moment. It still counts as speech in the prepared audio.
  must(db().execute(
      "INSERT INTO moments (file_id, start_ms, end_ms, kind, source) VALUES (?1, 2800, 3100, "
      "'speech_activity', 'kullanici')",
      id));
  const std::int64_t failing = clip("c.mp4");
  auto out = run_gate({{id, root() / "a.mp4"}, {failing, root() / "c.mp4"}},
                      fake({testing::vad_reply(4000, {{1000, 2000}, {2900, 3000}}),
                            R"({"ok":false,"error":"bozuk"})"}));
  ASSERT_TRUE(out.result.has_value());
  ASSERT_EQ(out.jobs.size(), 2u);
  const auto& job = std::get<SpeechClipJob>(out.jobs[0]);
  EXPECT_EQ(job.file_id, id);
  ASSERT_TRUE(job.prepared.has_value());
  // Each segment is widened by 400 ms on both sides: 1000-2000 becomes 600-2400 and 2900-3000
  // becomes 2500-3400. The two stay apart because 100 ms remain between them.
  EXPECT_EQ(job.prepared->span_map, (std::vector<SpeechSpan>{{600, 2400}, {2500, 3400}}));
  // The file must still exist, since the job's receiver is the one to read it.
  EXPECT_TRUE(fs::exists(job.prepared->audio_path));
  EXPECT_EQ(moments(id), (std::vector<std::string>{"speech_activity 1000-2000 ai silero-vad-v5.1.2",
                                                   "speech_activity 2800-3100 kullanici "}));
  // A failed analysis hands the whole audio on and stores nothing.
  const auto& whole = std::get<SpeechClipJob>(out.jobs[1]);
  ASSERT_TRUE(whole.prepared.has_value());
  EXPECT_EQ(whole.prepared->density, -1.0F);
  EXPECT_TRUE(moments(failing).empty());
}

TEST_F(VadGateTest, PausingDuringANoSpeechAnalysisWritesNothingAndEnds) {
  const std::int64_t id = clip("a.mp4");
  const std::int64_t next = clip("b.mp4");
  std::promise<void> asked;
  // The thread waits up to 30 seconds for the first request, so the pause falls inside the
  // analysis. The bits are set before go is written; the other way round, the reply could arrive
  // and be stored before the pause.
  std::thread pauser([&] {
    const fs::path requests = root() / "vad" / "requests";
    for (int i = 0; i < 600 && !fs::exists(requests); ++i) std::this_thread::sleep_for(50ms);
    makine::set_pause_bits(makine::kPauseKonusma);
    testing::write_file(root() / "vad" / "go", "");
  });
  auto out = run_gate({{id, root() / "a.mp4"}, {next, root() / "b.mp4"}},
                      fake({"WAIT", testing::vad_reply(4000, {}), testing::vad_reply(4000, {})}));
  pauser.join();
  ASSERT_TRUE(out.result.has_value());
  EXPECT_TRUE(out.jobs.empty());
  EXPECT_TRUE(moments(id).empty());
  EXPECT_TRUE(moments(next).empty());
  EXPECT_EQ(count_of(log_text(), "konuşma: VAD kesildi, 'konuşma yok' yazılmadı"), 1u)
      << log_text();
}

TEST_F(VadGateTest, ACatalogueResetDuringAnAnalysisEndsItWithoutWriting) {
  const std::int64_t id = clip("a.mp4");
  std::thread resetter([&] {
    const fs::path requests = root() / "vad" / "requests";
    for (int i = 0; i < 600 && !fs::exists(requests); ++i) std::this_thread::sleep_for(50ms);
    // The generation changes while the reply is held back, so it no longer matches the number the
    // gate was given at its start.
    state_->catalogue_generation.fetch_add(1);
    testing::write_file(root() / "vad" / "go", "");
  });
  auto out =
      run_gate({{id, root() / "a.mp4"}}, fake({"WAIT", testing::vad_reply(4000, {{1000, 2000}})}));
  resetter.join();
  ASSERT_TRUE(out.result.has_value());
  EXPECT_TRUE(out.jobs.empty());
  EXPECT_TRUE(moments(id).empty());
  EXPECT_EQ(count_of(log_text(), "konuşma: katalog sıfırlandı, VAD bulgusu yazılmadı"), 1u)
      << log_text();
  EXPECT_TRUE(fs::is_empty(work_)) << "the dropped speech file stayed behind";
}

TEST_F(VadGateTest, TheStopFlagEndsTheGateBeforeTheNextClip) {
  auto [tx, rx] = SpeechJobChannel::make(kSpeechJobQueue);
  auto stop = std::make_shared<std::atomic<bool>>(true);
  // No helper is set. The gate can run on this thread because the raised flag keeps it from
  // sending, and so from blocking.
  VadGateInput input{.jobs = std::move(tx),
                     .clips = {{1, "/v/1"}},
                     .stop = stop,
                     .state = state_,
                     .work = work_,
                     .generation = state_->catalogue_generation.load()};
  EXPECT_TRUE(vad_gate(std::move(input)).has_value());
  // The sender went away with the gate's input, so this returns without a job instead of waiting.
  EXPECT_FALSE(rx.recv().has_value());
}

TEST_F(VadGateTest, TheSeventeenthSendWaitsForTheConsumer) {
  std::vector<GateClip> clips;
  // One clip more than the channel holds; without a helper each becomes a job at once.
  for (std::int64_t id = 1; id <= 17; ++id) clips.push_back({id, "/v/" + std::to_string(id)});
  auto [tx, rx] = SpeechJobChannel::make(kSpeechJobQueue);
  VadGateInput input{.jobs = std::move(tx),
                     .clips = std::move(clips),
                     .state = state_,
                     .work = work_,
                     .generation = state_->catalogue_generation.load()};
  auto done = std::async(std::launch::async,
                         [in = std::move(input)]() mutable { return vad_gate(std::move(in)); });
  // Polls for up to four seconds until the channel is full.
  for (int i = 0; i < 200 && rx.waiting() < 16; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(rx.waiting(), 16u);
  // With 16 jobs waiting, the gate must still be running because its last send has no room.
  EXPECT_EQ(done.wait_for(300ms), std::future_status::timeout) << "the gate did not wait for room";
  // Taking one job makes room for the seventeenth, leaving 16 for the loop below.
  ASSERT_TRUE(rx.recv().has_value());
  std::size_t rest = 0;
  while (rx.recv()) ++rest;
  EXPECT_EQ(rest, 16u);
  EXPECT_TRUE(done.get().has_value());
}

TEST_F(VadGateTest, APoisonedLockEndsTheGate) {
  // The worker has read the speech switch before it starts a gate.
  ASSERT_TRUE(makine::channel_enabled(*state_, "konusma"));
  // The poisoning has to follow the check above, which itself needs the catalogue state.
  poison_catalogue_lock();
  auto out = run_gate({{1, "/v/1"}}, std::nullopt);
  ASSERT_FALSE(out.result.has_value());
  // The failure comes back as the gate's result, and the channel still closes, or run_gate would
  // never return.
  EXPECT_EQ(out.result.error(), "poisoned lock: another task failed inside");
  EXPECT_TRUE(out.jobs.empty());
}

}  // namespace
}  // namespace corvak::transcribe
