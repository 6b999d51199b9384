// The environment hooks of transfers, folder scans and hash-list jobs, once
// wired, land in the machine's job table and snapshot.
#include <gtest/gtest.h>

#include "lib/machine_wiring.h"
#include "makine/machine_fixture.h"
#include "mhl/dogrulama.h"
#include "mhl/transfer_side.h"
#include "scan/scan_environment.h"
#include "transfer/environment.h"

namespace corvak::makine {
namespace {
using testing::MachineTest;
using testing::start_transfer;

class WiringTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    lib::wire_machine_environments(app_, state_);
  }
  void TearDown() override {
    transfer::set_environment({});
    scan::set_environment({});
    mhl::set_mhl_job_host({});
    mhl::set_transfer_side({});
    MachineTest::TearDown();
  }
};

TEST_F(WiringTest, TransferStageAndPauseComeFromTheMachine) {
  start_transfer(JobKind::DisaAktarma, "Teslim", now_ms());
  transfer::report_transfer_stage("A001.mov", transfer::kStageCopy, 50, 200);
  auto snapshot = assemble_machine_snapshot();
  ASSERT_TRUE(snapshot.has_value());
  ASSERT_EQ(snapshot->isler.size(), 1u);
  ASSERT_TRUE(snapshot->isler[0].yuruyen.has_value());
  EXPECT_EQ(snapshot->isler[0].yuruyen->ad, "A001.mov");
  EXPECT_EQ(snapshot->isler[0].yuruyen->adim, "kopya");
  EXPECT_EQ(snapshot->isler[0].yuruyen->biten, 50u);
  EXPECT_EQ(snapshot->isler[0].yuruyen->toplam, 200u);
  EXPECT_NE(write_machine_state_json(*snapshot).find(R"("ad":"A001.mov")"), std::string::npos);

  EXPECT_FALSE(transfer::is_aktarma_paused());
  set_pause_bits(kPauseAktarma);
  EXPECT_TRUE(transfer::is_aktarma_paused());
  clear_pause_bits(kPauseAktarma);
  set_pause_bits(kPauseGorsel);  // another channel's bit is not the transfers'
  EXPECT_FALSE(transfer::is_aktarma_paused());

  EXPECT_FALSE(transfer::is_app_closing());
  state_->stopping = true;
  EXPECT_TRUE(transfer::is_app_closing());
}

// The hash-list check and repair sit below the engine and reach it through
// the side the wiring installs: its stage words, its pause and the exit.
TEST_F(WiringTest, HashListWorkSeesTheEnginesStagesPauseAndExit) {
  start_transfer(JobKind::MhlDogrulama, "Teslim", now_ms());
  const std::pair<mhl::CopyStage, const char*> stages[] = {{mhl::CopyStage::Copy, "kopya"},
                                                           {mhl::CopyStage::Disk, "disk"},
                                                           {mhl::CopyStage::Verify, "dogrulama"}};
  for (const auto& [stage, word] : stages) {
    mhl::report_copy_stage("B002.mov", stage, 7, 9);
    auto snapshot = assemble_machine_snapshot();
    ASSERT_TRUE(snapshot.has_value());
    ASSERT_EQ(snapshot->isler.size(), 1u);
    ASSERT_TRUE(snapshot->isler[0].yuruyen.has_value());
    EXPECT_EQ(snapshot->isler[0].yuruyen->ad, "B002.mov");
    EXPECT_EQ(snapshot->isler[0].yuruyen->adim, word);
    EXPECT_EQ(snapshot->isler[0].yuruyen->biten, 7u);
  }

  EXPECT_FALSE(mhl::transfer_paused());
  set_pause_bits(kPauseAktarma);
  EXPECT_TRUE(mhl::transfer_paused());
  clear_pause_bits(kPauseAktarma);

  EXPECT_FALSE(mhl::app_closing());
  state_->stopping = true;
  EXPECT_TRUE(mhl::app_closing());
}

TEST_F(WiringTest, ScanProgressAdvancesTheImportRowAndStopFollowsTheFlags) {
  const auto id = start_transfer(JobKind::IceAktarma, "Kart", now_ms());
  scan::report_progress({.kind = "scanning", .current = "A002.mov", .done = 3, .total = 10});
  {
    auto st = machine_state().lock();
    ASSERT_TRUE(st.has_value());
    const auto& row = (*st)->jobs.at(0);
    ASSERT_EQ(row.id, id);
    ASSERT_TRUE(row.has_current_step());
    EXPECT_EQ(row.steps[*row.current_step].name, "scanning");
    EXPECT_EQ(row.steps[*row.current_step].done, 3u);
    EXPECT_EQ(row.steps[*row.current_step].total, 10u);
  }
  // A kind the import has no step for makes its own row.
  scan::report_progress({.kind = "plugin", .done = 1, .total = 4});
  {
    auto st = machine_state().lock();
    ASSERT_EQ((*st)->jobs.size(), 2u);
    EXPECT_EQ((*st)->jobs[1].tur, JobKind::Eklenti);
  }

  EXPECT_FALSE(scan::stop_requested());
  state_->stop_passes = true;
  EXPECT_TRUE(scan::stop_requested());
  state_->stop_passes = false;
  state_->stopping = true;
  EXPECT_TRUE(scan::stop_requested());
  EXPECT_FALSE(scan::still_exports_running());
  {
    app::CountedScope saving(state_->still_exports_running);
    EXPECT_TRUE(scan::still_exports_running()) << "a still frame being saved holds the scans back";
  }
  EXPECT_FALSE(scan::still_exports_running());
}

TEST_F(WiringTest, HashListJobRegistersItsRowAdvancesAndRemovesIt) {
  {
    auto turn = mhl::MhlTurn::wait("Kart B");
    ASSERT_TRUE(turn.has_value()) << turn.error();
    {
      auto st = machine_state().lock();
      ASSERT_EQ((*st)->jobs.size(), 1u);
      EXPECT_EQ((*st)->jobs[0].tur, JobKind::MhlDogrulama);
      EXPECT_EQ((*st)->jobs[0].ad, "Kart B");
    }
    turn->advance(2, 5);
    auto snapshot = assemble_machine_snapshot();
    ASSERT_EQ(snapshot->isler.size(), 1u);
    EXPECT_EQ(snapshot->isler[0].adim, "mhl_dogrulama");
    EXPECT_EQ(snapshot->isler[0].adim_biten, 2u);
    EXPECT_EQ(snapshot->isler[0].adim_toplam, 5u);
    EXPECT_DOUBLE_EQ(snapshot->isler[0].oran, 0.4);
  }
  auto st = machine_state().lock();
  EXPECT_TRUE((*st)->jobs.empty());
  EXPECT_FALSE((*st)->running_transfer.has_value());
}

}  // namespace
}  // namespace corvak::makine
