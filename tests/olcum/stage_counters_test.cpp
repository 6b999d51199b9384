/*
 * Checks the per-stage performance counters and the tab-separated ledger made from them. Values go
 * from the counters through a snapshot text into performans.tsv, and read_performance_ledger takes
 * such text back in as totals. The counters are shared by the whole process, so the fixture zeroes
 * them before and after each test.
 */
#include "olcum/stage_counters.h"

#include <gtest/gtest.h>

#include "runtime/files.h"
#include "support/temp_home.h"

namespace corvak {
namespace {

using testing::read_file;

class PerformanceLedger : public testing::HomeTest {
 protected:
  void SetUp() override {
    reset_perf_counters();
    ASSERT_TRUE(ensure_app_support_dir());
  }
  void TearDown() override { reset_perf_counters(); }
  std::filesystem::path file() const { return app_support_dir() / "performans.tsv"; }
};

TEST_F(PerformanceLedger, ReadsOnlyWellFormedLinesOfKnownStages) {
  // Lines of one stage add up: probe gets 3 + 2, then 0 for both x and -1, then 7 + 1. Case
  // matters, a line needs exactly four fields, an overflowing number counts as 0 without spoiling
  // its neighbours, and the last line needs no line break.
  read_performance_ledger(
      "probe\t3\tx\t7\r\n"
      "probe\t+2\t-1\t1\n"
      "Probe\t100\t100\t100\n"
      "thumb\t1\t2\t3\t4\n"
      "thumb\t1\t2\n"
      "hash\t99999999999999999999999\t5\t6");
  EXPECT_EQ(performance_ledger_totals("probe"), (LedgerTotals{5, 0, 8}));
  EXPECT_EQ(performance_ledger_totals("thumb"), LedgerTotals{});
  EXPECT_EQ(performance_ledger_totals("hash"), (LedgerTotals{0, 5, 6}));
}

TEST_F(PerformanceLedger, ReportAveragesAndKeepsTheTableOrder) {
  performance_stage("ocr").count.fetch_add(3);
  performance_stage("ocr").total_ms.fetch_add(10);
  performance_stage("atlas").duvar_ms.fetch_add(44);
  performance_stage("bilinmeyen").count.fetch_add(9);  // never reported
  const auto report = perf_report();
  ASSERT_EQ(report.size(), 17u);
  EXPECT_EQ(report.front()["op"], "probe");
  EXPECT_EQ(report.back()["op"], "link_isaret");
  // The average is whole-number division, 10 / 3 = 3; a stage with count 0 reports 0 instead of
  // dividing by it.
  EXPECT_EQ(report[6].dump(), R"({"op":"ocr","count":3,"total_ms":10,"avg_ms":3,"duvar_ms":0})");
  EXPECT_EQ(report[0].dump(), R"({"op":"probe","count":0,"total_ms":0,"avg_ms":0,"duvar_ms":0})");
  EXPECT_EQ(report[8]["duvar_ms"], 44);
}

TEST_F(PerformanceLedger, WritesOnChangeOnlyAndReadsBackWhatItWrote) {
  std::string previous = performance_snapshot_text();
  EXPECT_FALSE(performance_ledger_tick(previous));
  EXPECT_FALSE(std::filesystem::exists(file()));

  performance_stage("link_isaret").count.fetch_add(2);
  performance_stage("link_isaret").total_ms.fetch_add(30);
  // Returns true when it wrote, and moves previous on to the written text, which is why the same
  // variable gives false further down.
  EXPECT_TRUE(performance_ledger_tick(previous));
  const std::string written = read_file(file());
  EXPECT_EQ(written, performance_snapshot_text());
  EXPECT_TRUE(written.ends_with("dizin\t0\t0\t0\nlink_isaret\t2\t30\t0\n")) << written;
  EXPECT_FALSE(std::filesystem::exists(app_support_dir() / "performans.tsv.yaziliyor"));

  // Nothing changed since: the file is not written again.
  std::filesystem::remove(file());
  EXPECT_FALSE(performance_ledger_tick(previous));
  EXPECT_FALSE(std::filesystem::exists(file()));

  reset_perf_counters();
  read_performance_ledger(written);
  EXPECT_EQ(performance_ledger_totals("link_isaret"), (LedgerTotals{2, 30, 0}));
}

TEST_F(PerformanceLedger, ResetWritesSeventeenZeroLines) {
  performance_stage("probe").count.fetch_add(5);
  // Unlike reset_perf_counters, this also writes the ledger, so the zeros reach the disk at once.
  reset_perf();
  std::string want;
  for (std::string_view stage : kPerfStages) want += std::string(stage) + "\t0\t0\t0\n";
  EXPECT_EQ(read_file(file()), want);
  for (const auto& row : perf_report()) EXPECT_EQ(row["count"], 0) << row.dump();
}

}  // namespace
}  // namespace corvak
