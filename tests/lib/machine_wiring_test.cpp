// The hooks of the lower modules: the product's wiring is whole, a hook left
// out is named and installs nothing, and the environments of transfers,
// folder scans and hash-list jobs, once wired, land in the machine's job
// table and snapshot.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "db/camera_clocks.h"
#include "isler/swap.h"
#include "lib/catalogue_workers.h"
#include "lib/machine_wiring.h"
#include "link/kamera_saati.h"
#include "makine/machine_fixture.h"
#include "mhl/dogrulama.h"
#include "mhl/transfer_side.h"
#include "runtime/error_text.h"
#include "scan/scan_environment.h"
#include "transfer/environment.h"
#include "transfer/phone_root.h"

namespace corvak::makine {
namespace {
using testing::MachineTest;
using testing::start_transfer;

// Works on Wiring values alone and installs nothing, so it needs no machine fixture and no
// clean-up.
TEST(WiringCheck, TheProductWiringIsWholeAndAHookLeftOutIsNamed) {
  auto app = std::make_shared<app::App>(app::EventSink{}, 1, 1);
  EXPECT_EQ(lib::missing_hooks(lib::machine_wiring(app)), std::vector<std::string>{});
  EXPECT_TRUE(lib::check_wiring(lib::machine_wiring(app)).has_value());

  // Each entry pairs the name expected in the report with the change that empties that one hook.
  // Nested hooks carry their group's name before the dot.
  const std::pair<std::string, std::function<void(lib::Wiring&)>> cases[] = {
      {"transfer_environment.app_closing",
       [](lib::Wiring& w) { w.transfer_environment.app_closing = nullptr; }},
      {"scan_environment.stop_requested",
       [](lib::Wiring& w) { w.scan_environment.stop_requested = nullptr; }},
      {"mhl_job_host.wait_turn", [](lib::Wiring& w) { w.mhl_job_host.wait_turn = nullptr; }},
      {"mhl_transfer_side.copy_verified",
       [](lib::Wiring& w) { w.mhl_transfer_side.copy_verified = nullptr; }},
      {"repair_trash", [](lib::Wiring& w) { w.repair_trash = nullptr; }},
      {"transcription_stopper", [](lib::Wiring& w) { w.transcription_stopper = nullptr; }},
      {"phone_offload_runner", [](lib::Wiring& w) { w.phone_offload_runner = nullptr; }},
      {"phone_availability", [](lib::Wiring& w) { w.phone_availability = nullptr; }},
      {"idle_release", [](lib::Wiring& w) { w.idle_release = nullptr; }},
      {"camera_clock", [](lib::Wiring& w) { w.camera_clock = nullptr; }},
      {"maintenance_steps.make_card_covers",
       [](lib::Wiring& w) { w.maintenance_steps.make_card_covers = nullptr; }},
      {"cover_picture_maker", [](lib::Wiring& w) { w.cover_picture_maker = nullptr; }},
      {"catalogue_workers", [](lib::Wiring& w) { w.catalogue_workers = nullptr; }},
      {"text_engine_control.close_idle",
       [](lib::Wiring& w) { w.text_engine_control.close_idle = nullptr; }},
  };
  for (const auto& [name, leave_out] : cases) {
    SCOPED_TRACE(name);
    // Built anew for every case, so a hook emptied earlier is not reported again.
    lib::Wiring wiring = lib::machine_wiring(app);
    leave_out(wiring);
    // Comparing the whole list shows that the other hooks are not reported along with the empty
    // one.
    EXPECT_EQ(lib::missing_hooks(wiring), std::vector<std::string>{name});
    const auto checked = lib::check_wiring(wiring);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), "başlangıç bağlantısı eksik: " + name);
  }

  // Two left out are both named, in member order.
  lib::Wiring two = lib::machine_wiring(app);
  // Emptying the whole group takes out four hooks; with the phone runner that makes the five
  // counted below. The phone runner is emptied second but listed first, so the order comes from
  // the members.
  two.text_engine_control = {};
  two.phone_offload_runner = nullptr;
  const auto missing = lib::missing_hooks(two);
  ASSERT_EQ(missing.size(), 5u);
  EXPECT_EQ(missing[0], "phone_offload_runner");
  EXPECT_EQ(missing[1], "text_engine_control.close_idle");
}

// Starts each test with no wiring installed, so what a test finds in place was put there by its
// own call.
class WiringInstall : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    lib::clear_wiring();
  }
  void TearDown() override {
    // Cleared before the base class tears down, because the wiring was built from this fixture's
    // application.
    lib::clear_wiring();
    MachineTest::TearDown();
  }
};

// The check comes before the first installation: one empty hook must leave the others out as well,
// so three unrelated hooks are looked at afterwards.
TEST_F(WiringInstall, AWiringWithAHookLeftOutInstallsNothing) {
  lib::Wiring wiring = lib::machine_wiring(app_);
  wiring.idle_release = nullptr;
  const auto installed = lib::install_wiring(std::move(wiring));
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error(), "başlangıç bağlantısı eksik: idle_release");
  EXPECT_EQ(db::installed_camera_clock(), nullptr);
  // catalogue_workers returns a reference even with nothing installed, so the type tells the cases
  // apart: the cast gives null unless the machine's own workers are in place.
  EXPECT_EQ(dynamic_cast<lib::MachineCatalogueWorkers*>(&isler::catalogue_workers()), nullptr);
  // With no runner installed the phone part fails with the disabled message before the made-up
  // device and target could matter.
  auto offload = transfer::run_phone_part(app_.get(), *state_, {{"iphone:dev-1/DCIM", {}}},
                                          "/nonexistent/hedef", std::nullopt);
  ASSERT_FALSE(offload.has_value());
  EXPECT_EQ(offload.error(), error_key_message("error.plugin.disabled"));
}

TEST_F(WiringInstall, AWholeWiringPutsTheRealHooksInPlace) {
  ASSERT_TRUE(lib::install_wiring(lib::machine_wiring(app_)).has_value());
  EXPECT_EQ(db::installed_camera_clock(), &link::link_camera_clock());
  EXPECT_NE(dynamic_cast<lib::MachineCatalogueWorkers*>(&isler::catalogue_workers()), nullptr);
  // Clearing has to bring back the state from before the installation, otherwise later tests would
  // run against this application.
  lib::clear_wiring();
  EXPECT_EQ(db::installed_camera_clock(), nullptr);
  EXPECT_EQ(dynamic_cast<lib::MachineCatalogueWorkers*>(&isler::catalogue_workers()), nullptr);
}

// Installs the whole wiring for each test, so calls into the lower modules below go through the
// same hooks as in the product.
class WiringTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_TRUE(lib::install_wiring(lib::machine_wiring(app_)).has_value());
  }
  void TearDown() override {
    lib::clear_wiring();
    MachineTest::TearDown();
  }
};

// Reports through the transfer module's own functions and reads the result from the machine's
// snapshot; both ends meet only through the installed hooks.
TEST_F(WiringTest, TransferStageAndPauseComeFromTheMachine) {
  // The stage report names no job, so a running transfer has to exist for it to land on.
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
  // The same report is looked for in the written JSON, so a field lost between snapshot and text
  // is noticed.
  EXPECT_NE(write_machine_state_json(*snapshot).find(R"("ad":"A001.mov")"), std::string::npos);

  EXPECT_FALSE(transfer::is_aktarma_paused());
  // The pause is read afresh on each call: setting or clearing the bit shows at once, with no new
  // installation.
  set_pause_bits(kPauseAktarma);
  EXPECT_TRUE(transfer::is_aktarma_paused());
  clear_pause_bits(kPauseAktarma);
  set_pause_bits(kPauseGorsel);  // another channel's bit is not the transfers'
  EXPECT_FALSE(transfer::is_aktarma_paused());

  EXPECT_FALSE(transfer::is_app_closing());
  // Set directly on the state, as the exit does; the hook reads the live flag and keeps no copy.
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
  // All three reports go to the same running job, so the snapshot keeps one row and its stage word
  // is replaced each time.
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
  // The hash-list side has no pause of its own: the transfers' bit stops it too.
  set_pause_bits(kPauseAktarma);
  EXPECT_TRUE(mhl::transfer_paused());
  clear_pause_bits(kPauseAktarma);

  EXPECT_FALSE(mhl::app_closing());
  state_->stopping = true;
  EXPECT_TRUE(mhl::app_closing());
}

// Progress from the scans is matched to a job by its kind, and the request to stop is put together
// from two separate flags.
TEST_F(WiringTest, ScanProgressAdvancesTheImportRowAndStopFollowsTheFlags) {
  const auto id = start_transfer(JobKind::IceAktarma, "Kart", now_ms());
  scan::report_progress({.kind = "scanning", .current = "A002.mov", .done = 3, .total = 10});
  {
    // The lock ends with this block, because the next report changes the same job table.
    auto st = machine_state().lock();
    ASSERT_TRUE(st.has_value());
    const auto& row = (*st)->jobs.at(0);
    ASSERT_EQ(row.id, id);
    // Checked first, since the lines below dereference current_step, which is empty for a job that
    // has no step under way.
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

  // Either flag alone is enough. stop_passes is lowered again before stopping is raised, so the
  // second answer cannot come from the first flag.
  EXPECT_FALSE(scan::stop_requested());
  state_->stop_passes = true;
  EXPECT_TRUE(scan::stop_requested());
  state_->stop_passes = false;
  state_->stopping = true;
  EXPECT_TRUE(scan::stop_requested());
  EXPECT_FALSE(scan::still_exports_running());
  {
    // Counts one running export for as long as the block lasts; the check after the block shows
    // that the count has dropped again.
    app::CountedScope saving(state_->still_exports_running);
    EXPECT_TRUE(scan::still_exports_running()) << "a still frame being saved holds the scans back";
  }
  EXPECT_FALSE(scan::still_exports_running());
}

// The row belongs to the turn object: it appears when the turn is granted, follows advance, and
// goes when the object is destroyed at the end of the block.
TEST_F(WiringTest, HashListJobRegistersItsRowAdvancesAndRemovesIt) {
  {
    auto turn = mhl::MhlTurn::wait("Kart B");
    ASSERT_TRUE(turn.has_value()) << turn.error();
    {
      // Held in a block of its own, so that the lock is free again when advance and the snapshot
      // need the table.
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
    // Two of five steps done: 2 / 5 = 0.4.
    EXPECT_DOUBLE_EQ(snapshot->isler[0].oran, 0.4);
  }
  auto st = machine_state().lock();
  EXPECT_TRUE((*st)->jobs.empty());
  // The slot has to be freed along with the row, or the next job would wait for a turn that never
  // comes.
  EXPECT_FALSE((*st)->running_transfer.has_value());
}

}  // namespace
}  // namespace corvak::makine
