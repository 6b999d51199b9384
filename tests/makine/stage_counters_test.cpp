/*
 * Checks the per-stage performance counters by adding to them directly or through the timing calls
 * and reading the result back as totals, as a JSON report or as a tab-separated ledger text. The
 * counters are reached through free functions and outlive a single test, so the fixture zeroes
 * them on both sides of each one. The ledger text is the common form: the snapshot produces it,
 * the tick writes it to disk when it has changed, and the reader turns it back into counters.
 */
#include "makine/stage_counters.h"

#include <gtest/gtest.h>

#include "runtime/files.h"
#include "support/temp_home.h"

namespace corvak {
namespace {

using testing::read_file;

class PerformanceLedger : public testing::HomeTest {
 protected:
  void SetUp() override {
    makine::reset_perf_counters();
    // The ledger is written into this directory, so it must exist first. A fatal failure in SetUp
    // makes the framework skip the test body.
    ASSERT_TRUE(ensure_app_support_dir());
  }
  void TearDown() override { makine::reset_perf_counters(); }
  std::filesystem::path file() const { return app_support_dir() / "performans.tsv"; }
};

TEST_F(PerformanceLedger, ReadsOnlyWellFormedLinesOfKnownStages) {
  // The two probe lines add up: 3 + 2 runs, 0 + 0 for the unreadable "x" and "-1", and 7 + 1,
  // which gives 5, 0, 8. A bad or overflowing field counts as 0 while its neighbours are kept, as
  // the hash line shows. A wrong number of fields drops the whole line, and stage names are
  // case-sensitive.
  makine::read_performance_ledger(
      "probe\t3\tx\t7\r\n"
      "probe\t+2\t-1\t1\n"
      "Probe\t100\t100\t100\n"
      "thumb\t1\t2\t3\t4\n"
      "thumb\t1\t2\n"
      "hash\t99999999999999999999999\t5\t6");
  EXPECT_EQ(makine::performance_ledger_totals("probe"), (makine::LedgerTotals{5, 0, 8}));
  EXPECT_EQ(makine::performance_ledger_totals("thumb"), makine::LedgerTotals{});
  EXPECT_EQ(makine::performance_ledger_totals("hash"), (makine::LedgerTotals{0, 5, 6}));
}

TEST_F(PerformanceLedger, ReportAveragesAndKeepsTheTableOrder) {
  makine::performance_stage("ocr").count.fetch_add(3);
  makine::performance_stage("ocr").total_ms.fetch_add(10);
  makine::performance_stage("atlas").duvar_ms.fetch_add(44);
  makine::performance_stage("bilinmeyen").count.fetch_add(9);  // never reported
  const auto report = makine::perf_report();
  ASSERT_EQ(report.size(), 17u);
  EXPECT_EQ(report.front()["op"], "probe");
  EXPECT_EQ(report.back()["op"], "link_isaret");
  // The average is an integer division, 10 / 3 = 3. Comparing the dumped text also pins the order
  // of the keys, which is not alphabetical.
  EXPECT_EQ(report[6].dump(), R"({"op":"ocr","count":3,"total_ms":10,"avg_ms":3,"duvar_ms":0})");
  // A stage with no runs reports an average of 0, so the division must be guarded against a zero
  // count.
  EXPECT_EQ(report[0].dump(), R"({"op":"probe","count":0,"total_ms":0,"avg_ms":0,"duvar_ms":0})");
  EXPECT_EQ(report[8]["duvar_ms"], 44);
}

TEST_F(PerformanceLedger, WritesOnChangeOnlyAndReadsBackWhatItWrote) {
  std::string previous = makine::performance_snapshot_text();
  // The tick compares the current snapshot with the caller's text. Equal texts mean no write, even
  // when no ledger exists yet.
  EXPECT_FALSE(makine::performance_ledger_tick(previous));
  EXPECT_FALSE(std::filesystem::exists(file()));

  makine::performance_stage("link_isaret").count.fetch_add(2);
  makine::performance_stage("link_isaret").total_ms.fetch_add(30);
  EXPECT_TRUE(makine::performance_ledger_tick(previous));
  const std::string written = read_file(file());
  EXPECT_EQ(written, makine::performance_snapshot_text());
  EXPECT_TRUE(written.ends_with("dizin\t0\t0\t0\nlink_isaret\t2\t30\t0\n")) << written;
  // The name with the extra suffix must not remain once the tick has returned.
  EXPECT_FALSE(std::filesystem::exists(app_support_dir() / "performans.tsv.yaziliyor"));

  // Nothing changed since: the file is not written again.
  std::filesystem::remove(file());
  // The tick has to store the new text in the caller's string, or this call would see a
  // difference. Since the ledger was just removed, it also shows that the text decides and not the
  // presence of the file.
  EXPECT_FALSE(makine::performance_ledger_tick(previous));
  EXPECT_FALSE(std::filesystem::exists(file()));

  // Zeroing first makes sure the totals checked below come from the text that is read and not from
  // the additions above.
  makine::reset_perf_counters();
  makine::read_performance_ledger(written);
  EXPECT_EQ(makine::performance_ledger_totals("link_isaret"), (makine::LedgerTotals{2, 30, 0}));
}

TEST_F(PerformanceLedger, ResetWritesSeventeenZeroLines) {
  makine::performance_stage("probe").count.fetch_add(5);
  makine::reset_perf();
  std::string want;
  // The expected text is built from the stage table itself, so it follows both the names and their
  // order.
  for (std::string_view stage : makine::kPerfStages) want += std::string(stage) + "\t0\t0\t0\n";
  EXPECT_EQ(read_file(file()), want);
  for (const auto& row : makine::perf_report()) EXPECT_EQ(row["count"], 0) << row.dump();
}

TEST_F(PerformanceLedger, StageTimesByIndexReachTheirStageAndNoOther) {
  // The lookup must stay usable at compile time. These positions are also the row numbers of the
  // report.
  static_assert(makine::perf_stage_index("probe") == 0 && makine::perf_stage_index("ocr") == 6 &&
                makine::perf_stage_index("visual") == 7 &&
                makine::perf_stage_index("visual_kodla") == 10 &&
                makine::perf_stage_index("link_isaret") == 16);
  // A start 40 ms in the past gives a measurable span without sleeping. The real span can be
  // longer, so the checks below use lower bounds: two runs give at least 80 ms.
  const auto started = std::chrono::steady_clock::now() - std::chrono::milliseconds(40);
  makine::record_stage_time(makine::perf_stage_index("visual_kodla"), started);
  makine::record_stage_time(makine::perf_stage_index("visual_kodla"), started);
  makine::record_stage_time(16, started);
  makine::record_stage_wall_time(makine::perf_stage_index("visual"), started);
  // Past the table: nothing anywhere, not even an unreported row.
  makine::record_stage_time(17, started);
  makine::record_stage_wall_time(1000, started);

  const auto kodla = makine::performance_ledger_totals("visual_kodla");
  EXPECT_EQ(kodla.a, 2u);
  EXPECT_GE(kodla.b, 80u);
  EXPECT_EQ(kodla.c, 0u);
  EXPECT_EQ(makine::performance_ledger_totals("link_isaret").a, 1u);
  // A wall-clock span adds no run and no item time.
  const auto visual = makine::performance_ledger_totals("visual");
  EXPECT_EQ(visual.a, 0u);
  EXPECT_EQ(visual.b, 0u);
  EXPECT_GE(visual.c, 40u);
  std::uint64_t runs = 0;
  for (const auto& row : makine::perf_report()) runs += row["count"].get<std::uint64_t>();
  // Two runs of one stage and one of the last stage make 3. The wall-clock call and both
  // out-of-range calls add none.
  EXPECT_EQ(runs, 3u);
}

TEST_F(PerformanceLedger, ResetAlsoClearsTheTextWorkersBusyTime) {
  makine::text_worker_busy_ms().fetch_add(1234);
  makine::reset_perf_counters();
  EXPECT_EQ(makine::text_worker_busy_ms().load(), 0u);
}

}  // namespace
}  // namespace corvak
