// The speech worker's cycle over a real catalogue with its passes replaced:
// the sleeps, the shared analysis turn, the warm-up, the silence gate and
// what the cycle logs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "makine/channel_state.h"
#include "makine/engines.h"
#include "makine/gates.h"
#include "makine/models.h"
#include "makine/pause_bits.h"
#include "makine/worker_gate.h"
#include "support/catalogue_state.h"
#include "support/fake_helpers.h"
#include "transcribe/languages.h"
#include "transcribe/passes.h"
#include "transcribe/worker.h"

namespace corvak::komut {
namespace {

namespace fs = std::filesystem;

// One recorded call of a replaced pass. An empty limit means the pass was told no limit. The
// defaulted comparison lets a test compare a whole vector of calls, which checks their order and
// limits together.
struct PassCall {
  std::string pass;
  std::optional<std::uint64_t> limit;
  bool operator==(const PassCall&) const = default;
};

// Sets up a catalogue in which the speech channel may run, and replaces the three passes with
// recorders. Tests change the members below, or the context's functions, before they run a cycle.
class SpeechWorkerTest : public testing::CatalogueStateTest {
 protected:
  void SetUp() override {
    CatalogueStateTest::SetUp();
    // These states live outside the fixture, so what an earlier test in the same process left
    // behind would otherwise change the limits, wake-ups and waiting reasons seen here.
    makine::reset_channel_states();
    makine::reset_worker_gate();
    makine::reset_pause_bits();
    makine::reset_gates();
    // The channel is there: whisper-cli, the speech and voice-activity models, speech on.
    helpers_.emplace(root() / "helpers");
    // The program only has to exist, because the speech pass that would use it is replaced.
    helpers_->program("whisper-cli", "exit 0\n");
    // The model paths are made relative to the root because the fixture's write_file is given a
    // path under it.
    for (const fs::path& model : {makine::speech_model_path(), makine::vad_model_path()})
      write_file(fs::relative(model, root()), "model");
    must(db().execute("INSERT INTO settings (key, value) VALUES ('plugin.speech.enabled', '1')"));
    // One clip always waits for speech, so the gate never finds the channel idle.
    loud_ = clip("/k/loud.mov", -10.0);
    // The cycle on this thread starts from a seen wake-up.
    (void)makine::sleep_unless_woken(std::chrono::milliseconds(0));
  }
  void TearDown() override {
    makine::reset_channel_states();
    makine::reset_worker_gate();
  }

  // Adds a clip whose level and peak are both set to the given value. No value stores NULL, which
  // stands for a clip not yet measured.
  std::int64_t clip(const std::string& path, std::optional<double> db_level) {
    const auto id = add_file(path, 1);
    must(db().execute("UPDATE files SET audio_db = ?2, audio_peak = ?2 WHERE id = ?1", id,
                      db_level));
    return id;
  }
  // Counts only the rows the silence gate wrote, so a transcript from another model on the same
  // clip does not show up here.
  std::int64_t markers(std::int64_t id) {
    return count(
        "SELECT COUNT(*) FROM moments WHERE kind = 'transcript' AND model = 'silence-gate' AND "
        "file_id = " +
        std::to_string(id));
  }

  // The functions capture the fixture by pointer, so a context must not outlive the test that made
  // it.
  transcribe::SpeechWorkerContext context() {
    transcribe::SpeechWorkerContext c;
    c.app = app_;
    // Records each wait without really sleeping. The return value tells the worker whether to go
    // on: with four sleeps allowed the first three return true and the fourth returns false, which
    // ends the loop.
    c.sleep = [this](std::string_view channel, std::uint64_t seconds) {
      EXPECT_EQ(channel, "konusma");
      sleeps_.push_back(seconds);
      return sleeps_.size() < sleeps_allowed_;
    };
    // Builds a recorder for a named pass. The name is copied into the inner function because the
    // outer parameter is gone by the time the pass is called.
    auto measuring = [this](std::string name) {
      return [this, name](
                 const std::shared_ptr<app::App>& app, app::AppState& state,
                 std::optional<std::uint64_t> limit) -> std::expected<std::uint64_t, std::string> {
        EXPECT_EQ(app, app_);
        EXPECT_EQ(&state, state_.get());
        EXPECT_EQ(state.analysis_rounds_running.load(), 1u)
            << "a pass runs inside the counted cycle";
        calls_.push_back({name, limit});
        // The measuring passes fail by default. The tests still expect the later passes to be
        // called, so one pass's error must not end the cycle.
        return std::unexpected("dropped");
      };
    };
    c.levels = measuring("levels");
    c.traces = measuring("traces");
    c.speech = [this](const std::shared_ptr<app::AppState>& state,
                      const transcribe::SpeechLanguageChoice&, std::optional<std::size_t> limit) {
      EXPECT_EQ(state, state_);
      // The two limit types differ, so the value is converted by hand and an absent limit stays
      // absent.
      calls_.push_back({"speech", limit ? std::optional<std::uint64_t>(*limit) : std::nullopt});
      return speech_answer_;
    };
    return c;
  }

  std::optional<testing::FakeHelpers> helpers_;
  std::int64_t loud_ = 0;
  std::vector<std::uint64_t> sleeps_;
  std::size_t sleeps_allowed_ = 1;
  std::vector<PassCall> calls_;
  // Zero stands for a speech round that did no clip; a test can put a count or an error here
  // instead.
  std::expected<std::uint64_t, std::string> speech_answer_ = 0;
};

// The fourth sleep returns false, so no cycle follows it. Both cycles get the limit 3, because the
// replaced speech pass records no duration and the warm-up therefore does not advance.
TEST_F(SpeechWorkerTest, WaitsThirtySecondsThenTwentyBetweenCycles) {
  sleeps_allowed_ = 4;
  transcribe::speech_worker(context());
  EXPECT_EQ(sleeps_, (std::vector<std::uint64_t>{30, 20, 20, 20}));
  // Two cycles ran between the three twenty-second sleeps, in pass order.
  const std::vector<PassCall> cycle{{"levels", 3}, {"traces", 3}, {"speech", 3}};
  std::vector<PassCall> two = cycle;
  two.insert(two.end(), cycle.begin(), cycle.end());
  EXPECT_EQ(calls_, two);
  // The passes saw this counter at 1 while they ran, so zero here shows that the worker lowers it
  // again after each cycle.
  EXPECT_EQ(state_->analysis_rounds_running.load(), 0u);
  EXPECT_FALSE(state_->analysis_round_lock.load()) << "the turn is given back";
}

TEST_F(SpeechWorkerTest, AnotherWorkersTurnRunsNoPassAndNamesThatWorker) {
  const auto quiet = clip("/k/quiet.mov", -40.0);
  makine::set_channel_state("ocr", "calisiyor");
  // Setting the flag by hand acts as a round of another worker that is still going on.
  state_->analysis_round_lock.store(true);
  EXPECT_EQ(transcribe::run_speech_worker_cycle(context()), transcribe::SpeechCycle::TurnTaken);
  const auto waiting = makine::channel_state_of("konusma");
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->hal, "bekliyor");
  EXPECT_EQ(waiting->neden, "sira");
  // The channel named as the reason is the one whose state was set to "calisiyor" above.
  EXPECT_EQ(waiting->neden_kanal, "ocr");
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(markers(quiet), 0) << "no clean-up either";
  // Finding the turn taken must not count as a wake-up, or the worker would try again at once
  // instead of sleeping.
  EXPECT_FALSE(makine::worker_woken_since_last_look());

  // Once the turn is free the same cycle runs and marks the quiet clip.
  state_->analysis_round_lock.store(false);
  makine::set_channel_state("ocr", "bosta");
  EXPECT_EQ(transcribe::run_speech_worker_cycle(context()), transcribe::SpeechCycle::Ran);
  // The clip at -40 is marked now, which shows that the earlier zero came from the taken turn and
  // not from the clip.
  EXPECT_EQ(markers(quiet), 1);
  EXPECT_EQ(calls_.size(), 3u);
}

// The warm-up: fewer than three recorded clip durations make short cycles
// that wake the workers, so the next one starts at once.
struct WarmUpCase {
  // How many durations are recorded before the cycle. The limit is what is left up to three: 0
  // gives 3, 2 gives 1, and from 3 on there is no limit.
  int durations;
  std::optional<std::uint64_t> limit;
  bool wakes;
};

class SpeechWarmUp : public SpeechWorkerTest, public ::testing::WithParamInterface<WarmUpCase> {};

TEST_P(SpeechWarmUp, ShortCyclesWakeTheWorkers) {
  const WarmUpCase& c = GetParam();
  for (int i = 0; i < c.durations; ++i) makine::measure_channel_run("konusma", 1000);
  // The init capture copies the recording function before ctx.speech is replaced, so the new
  // function calls the old one and not itself.
  auto ctx = context();
  // The speech round takes one clip and records its time, as transcription does.
  ctx.speech = [this, inner = ctx.speech](const std::shared_ptr<app::AppState>& state,
                                          const transcribe::SpeechLanguageChoice& languages,
                                          std::optional<std::size_t> limit) {
    makine::measure_channel_run("konusma", 1000);
    return inner(state, languages, limit);
  };
  EXPECT_EQ(transcribe::run_speech_worker_cycle(ctx), transcribe::SpeechCycle::Ran);
  EXPECT_EQ(calls_,
            (std::vector<PassCall>{{"levels", c.limit}, {"traces", c.limit}, {"speech", c.limit}}));
  // In the row with two durations the speech round records the third one during the cycle, and a
  // wake-up is still expected. What counts is that the cycle began as a warm-up.
  EXPECT_EQ(makine::worker_woken_since_last_look(), c.wakes);
}

TEST_F(SpeechWorkerTest, AWarmUpCycleThatDidNothingDoesNotWakeItself) {
  // The passes found nothing and the speech round was held back by a gate.
  auto ctx = context();
  // Both measuring passes now succeed with nothing done. Together with the speech answer of 0 and
  // a loud clip that the silence gate leaves alone, no part of the cycle has work to report.
  for (auto* pass : {&ctx.levels, &ctx.traces})
    *pass = [](const std::shared_ptr<app::App>&, app::AppState&,
               std::optional<std::uint64_t>) -> std::expected<std::uint64_t, std::string> {
      return 0;
    };
  EXPECT_EQ(transcribe::run_speech_worker_cycle(ctx), transcribe::SpeechCycle::Ran);
  EXPECT_FALSE(makine::worker_woken_since_last_look());
  // A level written is work done: the next cycle follows at once.
  ctx.levels = [](const std::shared_ptr<app::App>&, app::AppState&,
                  std::optional<std::uint64_t>) -> std::expected<std::uint64_t, std::string> {
    return 1;
  };
  EXPECT_EQ(transcribe::run_speech_worker_cycle(ctx), transcribe::SpeechCycle::Ran);
  EXPECT_TRUE(makine::worker_woken_since_last_look());
  (void)makine::sleep_unless_woken(std::chrono::milliseconds(0));
  // So is a silent clip marked.
  (void)clip("/k/quiet.mov", -40.0);
  // Levels goes back to the function that returns 0, so the newly marked clip is the only work
  // that can cause the wake-up.
  ctx.levels = ctx.traces;
  EXPECT_EQ(transcribe::run_speech_worker_cycle(ctx), transcribe::SpeechCycle::Ran);
  EXPECT_TRUE(makine::worker_woken_since_last_look());
}

INSTANTIATE_TEST_SUITE_P(Durations, SpeechWarmUp,
                         ::testing::Values(WarmUpCase{0, 3, true}, WarmUpCase{2, 1, true},
                                           WarmUpCase{3, std::nullopt, false},
                                           WarmUpCase{5, std::nullopt, false}),
                         [](const auto& info) {
                           return "after_" + std::to_string(info.param.durations);
                         });

// The answer the speech round gives and the log line it should lead to. Without a line, the log
// must not mention the speech index at all.
struct RoundLogCase {
  const char* name;
  std::expected<std::uint64_t, std::string> answer;
  std::optional<std::string> line;
};

class SpeechRoundLog : public SpeechWorkerTest,
                       public ::testing::WithParamInterface<RoundLogCase> {};

TEST_P(SpeechRoundLog, TheCycleSaysHowTheSpeechRoundEnded) {
  speech_answer_ = GetParam().answer;
  EXPECT_EQ(transcribe::run_speech_worker_cycle(context()), transcribe::SpeechCycle::Ran);
  const std::string log = log_text();
  // The line break added to the expected text makes the match reach the end of the line, so extra
  // words after it would fail the test.
  if (GetParam().line)
    EXPECT_EQ(count_of(log, *GetParam().line + "\n"), 1u) << log;
  else
    EXPECT_EQ(log.find("arka plan konuşma dizini"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SpeechRoundLog,
    ::testing::Values(
        RoundLogCase{"error",
                     std::unexpected(std::string("poisoned lock: another task failed inside")),
                     "[uyarı] arka plan konuşma dizini: poisoned lock: another task failed inside"},
        RoundLogCase{"two_clips", std::uint64_t{2}, "[bilgi] arka plan konuşma dizini: 2 klip"},
        RoundLogCase{"nothing", std::uint64_t{0}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpeechWorkerTest, ALockBrokenDuringTheCycleSkipsTheCleanUpButNotTheSpeechRound) {
  (void)clip("/k/quiet.mov", -40.0);  // would be marked by a clean-up
  // The new traces pass does not record itself, so the expected calls hold only levels and speech.
  auto c = context();
  // A pass that fails while holding the catalogue leaves its lock broken.
  c.traces = [this](const std::shared_ptr<app::App>&, app::AppState&,
                    std::optional<std::uint64_t>) -> std::expected<std::uint64_t, std::string> {
    poison_catalogue_lock();
    return 0;
  };
  // The cycle still counts as run: the broken lock costs it the clean-up, not its result.
  EXPECT_EQ(transcribe::run_speech_worker_cycle(c), transcribe::SpeechCycle::Ran);
  EXPECT_EQ(calls_, (std::vector<PassCall>{{"levels", 3}, {"speech", 3}}));
  EXPECT_EQ(log_text().find("sessizlik"), std::string::npos);
  // The gate cannot read the backlog through the broken lock: no further cycle.
  calls_.clear();
  // A refusal is a different answer from a taken turn: the cycle stops at the gate and no pass is
  // called.
  EXPECT_EQ(transcribe::run_speech_worker_cycle(c), transcribe::SpeechCycle::Refused);
  EXPECT_TRUE(calls_.empty());
}

// One clip at a time through the silence gate.
struct GateCase {
  // One clip and what the gate should do with it. The source is only used when the row also names
  // a transcript model.
  const char* name;
  std::optional<double> level;
  bool removed;
  std::optional<const char*> transcript;  // model of a transcript row it already has
  const char* source;
  bool marked;
};

class SilenceGate : public SpeechWorkerTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(SilenceGate, MarksOnlyLiveSilentClipsWithoutATranscript) {
  const GateCase& c = GetParam();
  const auto id = clip("/k/clip.mov", c.level);
  if (c.removed) must(db().execute("UPDATE files SET deleted_at = 1 WHERE id = ?1", id));
  // The row is stored with empty text, so it is the presence of a transcript row, not its words,
  // that keeps the clip from being marked.
  if (c.transcript)
    must(
        db().execute("INSERT INTO moments (file_id, start_ms, end_ms, kind, text, source, model) "
                     "VALUES (?1, 0, 900, 'transcript', '', ?2, ?3)",
                     id, c.source, *c.transcript));
  // The result counts the clips marked by this call. The fixture's own clip at -10 is above the
  // threshold and adds nothing, so 0 or 1 depends on this clip alone.
  EXPECT_EQ(transcribe::clean_up_speech_markers(db()), c.marked ? 1u : 0u);
  EXPECT_EQ(markers(id), c.marked ? 1 : 0);
  if (c.marked) {
    // A marker is an ordinary transcript row of zero length at the start, with empty text and no
    // vector.
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM moments WHERE file_id = " + std::to_string(id) +
              " AND start_ms = 0 AND end_ms = 0 AND text = '' AND source = 'ai' AND vec IS NULL"),
        1);
    EXPECT_EQ(count_of(log_text(), "[bilgi] sessizlik kapısı: 1 klip işaretlendi\n"), 1u);
  } else {
    EXPECT_EQ(log_text().find("sessizlik kapısı"), std::string::npos);
  }
  // A second pass changes nothing.
  EXPECT_EQ(transcribe::clean_up_speech_markers(db()), 0u);
  // The marker written by the first call counts as the clip's transcript row, so a repeat neither
  // adds a second one nor removes it.
  EXPECT_EQ(markers(id), c.marked ? 1 : 0);
}

// The threshold itself counts as silent: -32.0 is marked and -31.9 is not. A level of -99.0 falls
// under the same comparison, while a NULL level is left alone until it is measured.
INSTANTIATE_TEST_SUITE_P(
    Clips, SilenceGate,
    ::testing::Values(GateCase{"at_threshold", -32.0, false, std::nullopt, "ai", true},
                      GateCase{"just_above", -31.9, false, std::nullopt, "ai", false},
                      GateCase{"no_audio_stream", -99.0, false, std::nullopt, "ai", true},
                      GateCase{"not_measured", std::nullopt, false, std::nullopt, "ai", false},
                      GateCase{"removed", -40.0, true, std::nullopt, "ai", false},
                      GateCase{"whisper_transcript", -40.0, false, "whisper-base:tr@turbo-b3-s4",
                               "ai", false},
                      GateCase{"user_correction", -40.0, false, "whisper-base:tr@turbo-b3-s4",
                               "kullanici", false},
                      GateCase{"empty_whisper_marker", -40.0, false, "whisper-bos", "ai", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain test on the parameterised fixture runs once and has no parameter, so it must not call
// GetParam().
TEST_F(SilenceGate, AClipFoundLouderLosesItsMarkerAtTheNextCleanUp) {
  const auto id = clip("/k/clip.mov", -32.0);
  ASSERT_EQ(transcribe::clean_up_speech_markers(db()), 1u);
  must(db().execute("UPDATE files SET audio_db = -31.9 WHERE id = ?1", id));
  // The result counts new markers only. The removal of one shows in the log line instead, under
  // "sessizlik 1".
  EXPECT_EQ(transcribe::clean_up_speech_markers(db()), 0u);
  EXPECT_EQ(markers(id), 0);
  EXPECT_EQ(
      count_of(log_text(),
               "[bilgi] konuşma kapıları: 1 klip yeniden dinlenecek (frekans 0, sessizlik 1)\n"),
      1u);
  // An unmeasured level clears it too; a removed clip keeps its marker while still quiet.
  must(db().execute("UPDATE files SET audio_db = -40 WHERE id = ?1", id));
  ASSERT_EQ(transcribe::clean_up_speech_markers(db()), 1u);
  const auto removed = clip("/k/removed.mov", -40.0);
  // Only the second clip is new; the first already has its marker again, so the count is 1 and not
  // 2.
  ASSERT_EQ(transcribe::clean_up_speech_markers(db()), 1u);
  must(db().execute("UPDATE files SET deleted_at = 1 WHERE id = ?1", removed));
  must(db().execute("UPDATE files SET audio_db = NULL WHERE id = ?1", id));
  EXPECT_EQ(transcribe::clean_up_speech_markers(db()), 0u);
  EXPECT_EQ(markers(id), 0);
  // Both clips change before the same clean-up, yet only the live one loses its marker.
  EXPECT_EQ(markers(removed), 1);
}

// The rows are added to the loud clip, so the silence gate itself has nothing to mark or clear and
// both other counts stay at zero.
TEST_F(SilenceGate, EmptyBandFilterRowsGoAndOnlyThoseCountWithTheSilentOnes) {
  const auto id = loud_;
  // These are SQL literals with their own quotes, pasted into the statement, which lets NULL stand
  // beside real text. Empty text, spaces alone and NULL all count as empty; the fourth row has
  // words.
  for (const char* text : {"''", "'   '", "NULL", "'kelimeler var'"})
    must(db().execute(
        std::string("INSERT INTO moments (file_id, start_ms, end_ms, kind, text, source, model) "
                    "VALUES (?1, 0, 500, 'transcript', ") +
            text + ", 'ai', 'band-filter')",
        id));
  EXPECT_EQ(transcribe::clean_up_speech_markers(db()), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM moments WHERE model = 'band-filter'"), 1);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM moments WHERE model = 'band-filter' AND text = 'kelimeler var'"),
      1)
      << "the row with words stays";
  // The number follows the rows removed: three went, all of them from one clip.
  EXPECT_EQ(
      count_of(log_text(),
               "[bilgi] konuşma kapıları: 3 klip yeniden dinlenecek (frekans 3, sessizlik 0)\n"),
      1u);
}

TEST_F(SilenceGate, FrequencyGateRowsGoWithoutALogLine) {
  for (int i = 0; i < 2; ++i)
    must(
        db().execute("INSERT INTO moments (file_id, start_ms, end_ms, kind, text, source, model) "
                     "VALUES (?1, 0, 500, 'speech_activity', '', 'ai', 'frequency-gate')",
                     loud_));
  // A speech-activity row of another model stays.
  must(
      db().execute("INSERT INTO moments (file_id, start_ms, end_ms, kind, text, source, model) "
                   "VALUES (?1, 0, 500, 'speech_activity', '', 'ai', 'silero-vad')",
                   loud_));
  // The two rows go, but the call returns 0 because no clip was marked.
  EXPECT_EQ(transcribe::clean_up_speech_markers(db()), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM moments WHERE kind = 'speech_activity'"), 1);
  EXPECT_EQ(log_text().find("konuşma kapıları"), std::string::npos);
}

// Two thirds are rounded down, then held between 2 and 6: 8 processors give 5, 4 give 2, 1 would
// give 0 and is raised to 2, and 64 would give 42 and is cut to 6. An unknown processor count
// gives 2. The number of clips is the last limit, so one clip gets one thread and none gets zero,
// below the minimum of two.
TEST(MeasuringThreads, TwoThirdsOfTheProcessorsBetweenTwoAndSix) {
  struct Row {
    std::size_t candidates;
    std::optional<long> processors;
    std::size_t threads;
  };
  for (const Row& r :
       {Row{100, 8, 5}, Row{100, 10, 6}, Row{100, 4, 2}, Row{100, 1, 2}, Row{100, 64, 6},
        Row{100, std::nullopt, 2}, Row{1, 8, 1}, Row{3, 10, 3}, Row{0, 8, 0}})
    EXPECT_EQ(transcribe::measuring_thread_count(r.candidates, r.processors), r.threads)
        << r.candidates << " clips, " << r.processors.value_or(-1) << " processors";
}

TEST(FrontOfQueue, ListedClipsComeFirstInTheListsOrder) {
  struct Row {
    std::vector<std::int64_t> front, ids, ordered;
  };
  // In the last row 9 and 3 move to the front in the list's order, 100 is ignored because no such
  // clip waits, and 7 follows. Clips that are not listed keep their earlier order, as 3 and 9 do
  // in the first row.
  for (const Row& r : {Row{{42, 7}, {3, 7, 9, 42}, {42, 7, 3, 9}}, Row{{}, {3, 7, 9}, {3, 7, 9}},
                       Row{{5}, {3, 7, 9}, {3, 7, 9}}, Row{{9, 100, 3}, {3, 7, 9}, {9, 3, 7}}}) {
    std::vector<std::pair<std::int64_t, std::string>> candidates;
    // The path is derived from the id, so the check below notices if the reordering moved an id
    // without its path.
    for (auto id : r.ids) candidates.emplace_back(id, "/k/" + std::to_string(id));
    transcribe::put_front_of_queue_first(candidates, r.front);
    std::vector<std::int64_t> got;
    for (const auto& c : candidates) {
      EXPECT_EQ(c.second, "/k/" + std::to_string(c.first)) << "each path stays with its id";
      got.push_back(c.first);
    }
    EXPECT_EQ(got, r.ordered);
  }
}

}  // namespace
}  // namespace corvak::komut
