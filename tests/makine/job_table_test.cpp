// The job table: automatic rows, step routing, byte shares, pruning, and the
// rows of concurrent downloads.
#include <chrono>
#include <thread>

#include "machine_fixture.h"

namespace corvak::makine {
namespace {
using testing::find_row;
using testing::MachineTest;
using testing::start_transfer;

// Follows progress reports into the job table and on to the application's events. advance_job_step
// changes the table alone, while report_progress also feeds the channel counters and sends events,
// holding back those that come too close together. The table is shared state behind
// machine_state().lock(), so the tests let go of the lock before the next report. Time comes from
// the fixture's two hand-moved clocks, except in the one test that needs the module's own thread.
class JobTableTest : public MachineTest {};

TEST_F(JobTableTest, ThumbReportsCreateUpdateAndRemoveThePreviewRow) {
  advance_job_step("thumbs", 3, 10);
  {
    auto st = machine_state().lock();
    ASSERT_EQ((*st)->jobs.size(), 1u);
    const JobRow& row = (*st)->jobs[0];
    EXPECT_EQ(row.id, 1u);
    EXPECT_EQ(job_kind_name(row.tur), "onizleme");
    EXPECT_EQ(row.steps[0].name, "thumbs");
    EXPECT_EQ(row.steps[0].done, 3u);
    EXPECT_EQ(row.steps[0].total, 10u);
  }
  advance_job_step("thumbs", 10, 10);
  EXPECT_TRUE((*machine_state().lock())->jobs.empty());
  // A finishing report without a row, or one with a total of 0, must not create a row: no later
  // report would come to remove it.
  advance_job_step("thumbs", 10, 10);
  advance_job_step("thumbs", 0, 0);
  EXPECT_TRUE((*machine_state().lock())->jobs.empty());
  // A new row takes the next id: ids are never reused.
  advance_job_step("proxy", 1, 4);
  // The id is 2, so the reports ignored above used up no id.
  EXPECT_EQ((*machine_state().lock())->jobs[0].id, 2u);
}

TEST_F(JobTableTest, ReportsGoToTheNewestRunningTransferWithThatStep) {
  const auto older = start_transfer(JobKind::DiskeAlmaVeIceAktarma, "eski", now_ms());
  const auto newer = start_transfer(JobKind::DiskeAlmaVeIceAktarma, "yeni", now_ms());
  // This row is the newest of all but still queued, so reports must pass it over.
  start_transfer(JobKind::DiskeAlma, "sirada", now_ms(), /*running=*/false);
  advance_job_step("offload", 2, 4);
  // Moving on to a later step closes the ones before it, even though offload had reached only 2 of
  // 4.
  advance_job_step("scanning", 1, 5);
  auto st = machine_state().lock();
  for (const auto& row : (*st)->jobs) {
    if (row.id == older) EXPECT_FALSE(row.current_step.has_value());
    if (row.id == newer) {
      ASSERT_EQ(row.current_step, 1u);
      EXPECT_TRUE(row.steps[0].finished);
      EXPECT_EQ(row.steps[1].done, 1u);
    }
    if (row.queued) EXPECT_FALSE(row.current_step.has_value());
  }
}

TEST_F(JobTableTest, AStreamingPassOwnsItsStepsButNotTheOffload) {
  start_transfer(JobKind::DiskeAlmaVeIceAktarma, "akis", now_ms());
  (*machine_state().lock())->jobs[0].streaming = true;
  // The streaming row neither takes these two reports nor lets them open automatic rows. Only the
  // offload report below reaches it, which leaves it at step 0.
  advance_job_step("scanning", 1, 5);
  advance_job_step("thumbs", 1, 5);
  advance_job_step("offload", 1, 5);
  auto st = machine_state().lock();
  ASSERT_EQ((*st)->jobs.size(), 1u);  // no automatic preview row either
  EXPECT_EQ((*st)->jobs[0].current_step, 0u);
}

TEST_F(JobTableTest, ExportBytesCountTheFileInProgressByStage) {
  struct Case {
    const char* stage;
    std::uint64_t shown;
  };
  // With 100 bytes of finished files and a running file at 50 of 200, kopya adds the 50 and shows
  // 150, karsilastir adds 25 and shows 125, and dogrulama adds the whole 200 and shows 300.
  for (const Case& c : {Case{"kopya", 150}, Case{"karsilastir", 125}, Case{"dogrulama", 300}}) {
    reset_job_table();
    start_transfer(JobKind::DisaAktarma, "teslim", now_ms());
    // No file is finished yet, so a ratio counted in files would stay at 0; the value checked
    // below has to come from the bytes.
    advance_job_step("export", 0, 10);
    {
      auto st = machine_state().lock();
      JobRow& row = (*st)->jobs[0];
      row.yuruyen = RunningItem{"a.mov", c.stage, 50, 200};
      row.transfer_bytes = std::pair<std::uint64_t, std::uint64_t>{100, 1000};
      // The fields were set by hand, so the shares are worked out again here. The row is passed in
      // while the lock is held.
      job_step_shares(row);
      ASSERT_TRUE(row.bayt.has_value()) << c.stage;
      EXPECT_EQ(row.bayt->biten, c.shown) << c.stage;
      EXPECT_EQ(row.bayt->toplam, 1000u);
      EXPECT_DOUBLE_EQ(row.oran, c.shown / 1000.0) << c.stage;
    }
  }
}

TEST_F(JobTableTest, TheRatioNeverGoesBack) {
  start_transfer(JobKind::DiskeAlma, "kart", now_ms());
  advance_job_step("offload", 6, 10);
  advance_job_step("offload", 2, 10);
  // The second report alone would give 0.2; the row keeps the 0.6 it had shown.
  EXPECT_DOUBLE_EQ((*machine_state().lock())->jobs[0].oran, 0.6);
}

TEST_F(JobTableTest, SilentAutomaticRowsArePrunedAfterAMinute) {
  advance_job_step("plugin", 1, 5);
  start_transfer(JobKind::DiskeAlma, "kart", now_ms());
  {
    auto st = machine_state().lock();
    // The time is an argument, so the clock need not move. A row goes once it has been silent for
    // 60'000 ms exactly, not a millisecond earlier.
    prune_finished_jobs(**st, now_ms() + 59'999);
    EXPECT_EQ((*st)->jobs.size(), 2u);
    prune_finished_jobs(**st, now_ms() + 60'000);
    ASSERT_EQ((*st)->jobs.size(), 1u);
    EXPECT_EQ((*st)->jobs[0].tur, JobKind::DiskeAlma);  // transfers never go by age
  }
}

TEST_F(JobTableTest, DownloadPartsParseOnlyWithinTheirCount) {
  struct Case {
    const char* kind;
    std::pair<std::uint32_t, std::uint32_t> part;
  };
  // The part must lie between 1 and the count, so 0/5 and 6/5 give {0, 0}, just like text that is
  // no number or a kind without a part. Spaces and a plus sign are accepted.
  for (const Case& c : {Case{"model_download:2/5", {2, 5}}, Case{"model_download: +3 / 5 ", {3, 5}},
                        Case{"model_download:0/5", {0, 0}}, Case{"model_download:6/5", {0, 0}},
                        Case{"model_download:x/5", {0, 0}}, Case{"model_download", {0, 0}}}) {
    EXPECT_EQ(download_part(c.kind), c.part) << c.kind;
  }
}

// Two downloads at once used to share one row that vanished when the first
// finished and came back at the second's ratio.
TEST_F(JobTableTest, ConcurrentDownloadsShareOneRowUntilTheLastEnds) {
  report_progress(app_.get(), {"plugin:a:m", "model_download", 50, 100});
  report_progress(app_.get(), {"plugin:b:m", "model_download", 10, 300});
  {
    auto st = machine_state().lock();
    ASSERT_EQ((*st)->jobs.size(), 1u);
    // The row shows the sums: 50 + 10 done of 100 + 300, a ratio of 0.15.
    EXPECT_EQ((*st)->jobs[0].steps[0].done, 60u);
    EXPECT_EQ((*st)->jobs[0].steps[0].total, 400u);
  }
  report_progress(app_.get(), {"plugin:a:m", "model_download", 100, 100});
  {
    auto st = machine_state().lock();
    ASSERT_EQ((*st)->jobs.size(), 1u) << "the row stays while the second download runs";
    // The first download has ended, and counting the second alone would give 10 of 300, about
    // 0.03. The ratio must not fall below the 0.15 already shown.
    EXPECT_GE((*st)->jobs[0].oran, 0.15);
  }
  report_progress(app_.get(), {"plugin:b:m", "model_download", 300, 300});
  EXPECT_TRUE((*machine_state().lock())->jobs.empty());
}

TEST_F(JobTableTest, ProgressEventsAreThrottledPerKindAndTotal) {
  report_progress(app_.get(), {"a", "thumbs", 1, 10});
  advance_ms(100);
  // Comes 100 ms after an event of the same kind and total, so it is held back, although its item
  // has changed.
  report_progress(app_.get(), {"b", "thumbs", 2, 10});
  EXPECT_EQ(events("progress").size(), 1u);
  report_progress(app_.get(), {"b", "thumbs", 2, 20});  // a new total goes at once
  advance_ms(1);
  report_progress(app_.get(), {"c", "thumbs", 20, 20});  // so does the finishing one
  advance_ms(260);
  report_progress(app_.get(), {"d", "scanning", 1, 2});
  const auto sent = events("progress");
  // The four are thumbs 1/10, 2/20 and 20/20, then scanning 1/2.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].payload,
            (nlohmann::json{{"done", 1}, {"total", 10}, {"current", "a"}, {"phase", "thumbs"}}));
  auto counters = channel_counters().lock();
  ASSERT_TRUE((*counters)->atlas.has_value());
  // The counter follows the last thumbs report, whose 20 of 20 also marks the channel as no longer
  // running.
  EXPECT_EQ((*counters)->atlas->son, "c");
  EXPECT_FALSE((*counters)->atlas->calisiyor);
}

// A count held back by the throttle is sent once the interval has passed, so
// the window does not stay at "0/4" after the first file is done.
TEST_F(JobTableTest, AHeldProgressCountGoesOnceTheIntervalHasPassed) {
  report_progress(app_.get(), {"A001.mov", "offload", 0, 4});
  advance_ms(100);
  report_progress(app_.get(), {"A001.mov", "offload", 1, 4});
  advance_ms(50);
  report_progress(app_.get(), {"A002.mov", "offload", 2, 4});  // the newer count replaces it
  flush_held_progress();                                       // not due yet
  ASSERT_EQ(events("progress").size(), 1u);
  // Now 250 ms after the event that was sent, where the flush at 150 ms was still too early.
  advance_ms(100);
  flush_held_progress();
  flush_held_progress();  // sent once
  auto sent = events("progress");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(
      sent[1].payload,
      (nlohmann::json{{"done", 2}, {"total", 4}, {"current", "A002.mov"}, {"phase", "offload"}}));

  // A report that goes on its own drops what was held before it.
  advance_ms(300);
  report_progress(app_.get(), {"A003.mov", "offload", 3, 4});
  advance_ms(10);
  report_progress(app_.get(), {"A003.mov", "offload", 3, 4});  // held
  report_progress(app_.get(), {"A004.mov", "offload", 4, 4});  // the finishing one goes at once
  advance_ms(300);
  // Nothing may be left to send: a held 3 going out after the 4 would make the count run backwards
  // in the window.
  flush_held_progress();
  sent = events("progress");
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2].payload["done"], 3);
  EXPECT_EQ(sent[3].payload["done"], 4);
}

// On the real clock nobody flushes: the module's own thread sends the held count.
TEST_F(JobTableTest, TheHeldCountGoesWithoutAnotherReport) {
  // The hand-moved clock would never reach the interval by itself, so this test needs real time.
  set_mono_clock(std::make_shared<SteadyClock>());
  report_progress(app_.get(), {"A001.mov", "offload", 0, 4});
  report_progress(app_.get(), {"A001.mov", "offload", 1, 4});
  // The deadline only ends a failing run; a passing one leaves the loop as soon as the second
  // event is there.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (events("progress").size() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto sent = events("progress");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].payload["done"], 1);
}

TEST_F(JobTableTest, StopPassesStillAdvancesTheTableButSendsNothing) {
  state_->stop_passes = true;
  report_progress(app_.get(), {"x", "visual", 1, 3});
  EXPECT_TRUE(events("progress").empty());
  // The visual channel's counter stays unset as well, so a stopped pass does not appear as
  // running.
  EXPECT_FALSE((*channel_counters().lock())->gorsel.has_value());
}

}  // namespace
}  // namespace corvak::makine
